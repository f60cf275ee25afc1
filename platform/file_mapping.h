// A whole disk file mapped read-only into memory, so that several threads
// can read any part of it without copying it through read buffers.
//
// Pages of the mapping that have been read stay resident, and count as the
// process's memory, until they are released: a reader that walks a large
// file releases what it has consumed as it goes. The file must not shrink
// while it is mapped (reading a page past its new end would end the
// process); archives that are being written to are not mapped.
//
// Reading the bytes is safe from any number of threads; opening and
// closing are not. Nothing throws; a file that cannot be mapped gives a
// closed mapping and leaves the platform's last error code set.
#ifndef PLATFORM_FILE_MAPPING_H_
#define PLATFORM_FILE_MAPPING_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps the regular file `path` (a link there is followed) in whole. An
  // empty file, or anything that is not a regular file, is not mapped.
  static FileMapping OpenForReading(const std::string& path);

  bool IsOpen() const { return data_ != nullptr; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

  // Gives back the memory of the pages that [offset, offset + size)
  // touches; their bytes stay readable and are fetched from the file's
  // cache again on the next access, so releasing a page another thread
  // still reads costs it a page fault, nothing more. Safe while other
  // threads read.
  void Release(size_t offset, size_t size) const;

  // True when the file system object (device, inode) is the mapped file.
  bool Maps(uint64_t device, uint64_t inode) const {
    return IsOpen() && device == device_ && inode == inode_;
  }

  void Close();

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_FILE_MAPPING_H_
