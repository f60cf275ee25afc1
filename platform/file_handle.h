// An open file as the portable code sees it, and the creation of files and
// folders strictly below a root folder. Creation below a root never follows
// a symbolic link in any component of the relative path, so an archive or a
// hostile earlier content of the folder cannot steer a write outside it.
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

  // Opens `relative` below the folder `root` for writing, truncating an
  // existing regular file or creating a new one (permissions as an ordinary
  // new file). `relative` uses '/' separators and must not be absolute or
  // hold "." or ".." components; its folders must exist already. Fails
  // (ELOOP, ENOTDIR, EINVAL...) on a link in any component, and on anything
  // that is not a regular file.
  static FileHandle CreateBeneath(const std::string& root,
                                  const std::string& relative);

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

  // Closes the file; false when the system reports a late write error.
  bool Close();

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates every missing folder of `relative` (rules as for CreateBeneath)
// below `root`, outermost first. True when all of them are folders now; a
// link or a file in the way fails.
bool CreateFoldersBeneath(const std::string& root, const std::string& relative);

// Creates `relative` below `root` as a new empty file that every local user
// may replace (mode 0666 whatever the umask), without creating folders. An
// existing regular file is left alone and counts as success. False when a
// folder is missing or any component is a link.
bool CreateSecuredFileBeneath(const std::string& root,
                              const std::string& relative);

}  // namespace platform

#endif  // PLATFORM_FILE_HANDLE_H_
