// The byte source under the zip reader: one archive file, read at absolute
// positions. Small reads (records, names, extra fields, small items) are
// served from two cached windows, one that follows the central directory
// and one that follows the local headers, so walking a large archive costs
// few system calls; large item data bypasses them.
//
// Owned by one ZipArchive and used by one thread at a time. Blocking file
// reads; no exceptions.
#ifndef SUPPORT_ZIP_SOURCE_H_
#define SUPPORT_ZIP_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_handle.h"

class ZipSource {
 public:
  ZipSource() = default;
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;

  // Opens the archive file; false when it cannot be opened. A regular file
  // is seekable and its base offset is the position it was opened at.
  bool Open(const std::string& path);
  void Close();

  bool IsOpen() const { return file_.IsOpen(); }
  bool seekable() const { return seekable_; }
  int64_t base_offset() const { return base_offset_; }
  void set_base_offset(int64_t offset) { base_offset_ = offset; }
  // Set once any read failed or came back short.
  bool error() const { return error_; }
  // Size of the file behind the source, -1 when it has none.
  int64_t Size() const;

  // Reads exactly `size` bytes at `position` + base offset. False (and the
  // error flag set) on a read failure, a short read or a source that cannot
  // be positioned.
  bool ReadExact(int64_t position, void* buffer, size_t size);
  // Reads up to `size` bytes at `position` + base offset straight from the
  // file. Returns the count (short only at the end) or -1.
  int64_t ReadSome(int64_t position, void* buffer, size_t size);

 private:
  struct Window {
    std::vector<unsigned char> bytes;
    int64_t start = 0;
    uint64_t last_use = 0;
  };
  Window* WindowFor(int64_t position);

  platform::FileHandle file_;
  bool seekable_ = false;
  int64_t base_offset_ = 0;
  bool error_ = false;
  Window windows_[2];
  uint64_t uses_ = 0;
};

// Little-endian readers over bytes already in memory.
inline uint16_t ZipLoad16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ZipLoad32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

#endif  // SUPPORT_ZIP_SOURCE_H_
