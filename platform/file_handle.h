// An open file as the portable code sees it. Files to write are made
// through RootFolder (platform/root_folder.h).
//
// A FileHandle is owned by one thread at a time; it closes itself when it
// goes away. Every call blocks on the file system. Nothing throws; failures
// return false or -1 and leave the platform's last error code set.
#ifndef PLATFORM_FILE_HANDLE_H_
#define PLATFORM_FILE_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace platform {

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an existing file for reading. The caller names the file it wants,
  // so a link at `path` is followed.
  static FileHandle OpenForReading(const std::string& path);

  bool IsOpen() const { return fd_ >= 0; }
  // True for a regular disk file, where positions and sizes mean something.
  bool IsRegularFile() const;
  // The current file position, -1 when it cannot be told (a pipe).
  int64_t Position() const;
  // The file size, -1 on failure.
  int64_t Size() const;

  // Reads up to `size` bytes at `position` without moving the file
  // position; fewer only at the end of the file. Returns the count, -1 on
  // failure.
  int64_t ReadAt(int64_t position, void* buffer, size_t size) const;
  // Writes all bytes at the current position.
  bool Write(const void* data, size_t size);

  // The creation time has no settable counterpart here and is ignored.
  bool SetTimes(FileTime creation, FileTime access, FileTime modification);
  // Gives the file the permission bits `unix_mode & 0777` when `unix_mode`
  // is not zero, then applies the read-only attribute bit (removing every
  // write bit) when it is set in `attributes`.
  bool SetPermissions(uint32_t attributes, uint32_t unix_mode);

  // Asks the system to start writing the file's data to the disk now,
  // without waiting for it: a later flush of the whole file system then
  // finds little left to do. A hint; nothing is reported.
  void StartWriteback();
  // Closes the file; false when the system reports a late write error.
  bool Close();

 private:
  friend class RootFolder;
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform

#endif  // PLATFORM_FILE_HANDLE_H_
