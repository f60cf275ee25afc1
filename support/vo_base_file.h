// A read-only view of a whole file's bytes, handed out by FileLookup as a
// shared pointer. The bytes stay valid and unchanged for the view's lifetime;
// a view may be read from any thread. Views never fail: one that could not be
// opened is empty (Size 0, Data pointing at a single zero byte).
#ifndef SUPPORT_VO_BASE_FILE_H_
#define SUPPORT_VO_BASE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

class VoBaseFile {
 public:
  virtual ~VoBaseFile() = default;

  // First byte of the view; never null.
  virtual const uint8_t* Data() const = 0;
  virtual size_t Size() const = 0;
  // The name the view was opened with.
  virtual const std::string& Name() const = 0;

 protected:
  VoBaseFile() = default;
  VoBaseFile(const VoBaseFile&) = delete;
  VoBaseFile& operator=(const VoBaseFile&) = delete;
};

#endif  // SUPPORT_VO_BASE_FILE_H_
