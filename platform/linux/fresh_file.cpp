/*
 * Creates, empties, trims and syncs files that are written from scratch inside one folder. Each
 * name must be a single path component, and the folder is opened once so that the check, the
 * removal and the creation all act on that same directory. O_NOFOLLOW keeps a symbolic link at the
 * name from being written through. On failure these return null or false, with errno set by the
 * call that failed.
 */
#include "platform/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Closing on an error path would otherwise overwrite the errno that the caller is about to read.
void CloseKeepingError(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

}  // namespace

std::FILE* CreateFreshFile(const std::string& folder,
                           const std::string& name,
                           bool* removed_leftover) {
  if (removed_leftover != nullptr)
    *removed_leftover = false;
  // A slash, "." or ".." would reach outside the folder, so only a single path component is
  // accepted.
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return nullptr;
  struct stat status;
  // AT_SYMLINK_NOFOLLOW examines a link itself rather than its target, so a link is never mistaken
  // for a plain file and removed.
  if (fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    // Only a plain file is ours to remove; the exclusive create below
    // refuses whatever else is there.
    if (S_ISREG(status.st_mode) && unlinkat(dir, name.c_str(), 0) == 0 &&
        removed_leftover != nullptr)
      *removed_leftover = true;
  }
  // O_EXCL fails with EEXIST if anything is still at the name, including a link or a folder, so
  // only a file that this call created is returned. The umask narrows the 0666 mode.
  const int fd =
      openat(dir, name.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  CloseKeepingError(dir);
  if (fd < 0)
    return nullptr;
  // On success the stream owns fd, and fdopen leaves the file's contents as they are.
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr)
    CloseKeepingError(fd);
  return file;
}

bool EmptyFreshFile(std::FILE* file) {
  if (file == nullptr) {
    errno = EINVAL;
    return false;
  }
  // Flushing first stops buffered bytes from being written after the truncation.
  if (std::fflush(file) != 0)
    return false;
  if (ftruncate(fileno(file), 0) != 0)
    return false;
  // rewind also clears the stream's error flag, so writing starts again at offset 0.
  std::rewind(file);
  return true;
}

std::FILE* ReopenKeptFile(const std::string& folder,
                          const std::string& name,
                          int64_t keep) {
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos || keep < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return nullptr;
  // Non-blocking, so that a pipe put at the name fails instead of waiting
  // for a reader; for a plain file the flag changes nothing.
  const int fd =
      openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  CloseKeepingError(dir);
  if (fd < 0)
    return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    CloseKeepingError(fd);
    return nullptr;
  }
  // Example: keep 100 on a 250-byte file leaves the first 100 bytes, and the next write lands at
  // offset 100. A 50-byte file is refused, because truncating it would make it longer.
  if (!S_ISREG(status.st_mode) || status.st_size < keep) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  if (ftruncate(fd, static_cast<off_t>(keep)) != 0 ||
      lseek(fd, static_cast<off_t>(keep), SEEK_SET) < 0) {
    CloseKeepingError(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr)
    CloseKeepingError(fd);
  return file;
}

bool SyncFileData(std::FILE* file) {
  if (file == nullptr) {
    errno = EINVAL;
    return false;
  }
  if (std::fflush(file) != 0)
    return false;
  // fflush moves the stream buffer into the kernel, and fdatasync then waits until the data
  // reaches storage.
  return fdatasync(fileno(file)) == 0;
}

}  // namespace platform
