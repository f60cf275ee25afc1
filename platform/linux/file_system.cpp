/*
 * Linux implementations of the portable file operations: setting and reading attributes, making a
 * file executable, file times, creating a new file, moves that also work across file systems, and
 * reading a file's identity. On failure each returns false and leaves errno describing the cause;
 * errno is saved and restored around cleanup calls. Read-only is the absence of the owner's write
 * bit. FileTime values are converted to Unix seconds and nanoseconds before reaching the system,
 * and creation times are accepted but not applied.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {

// Fails the build if the portable path limit and this system's PATH_MAX ever differ.
static_assert(kMaxPathBytes == PATH_MAX,
              "the portable path limit is this system's PATH_MAX");

namespace {

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

timespec ToTimespec(FileTime time) {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  FileTimeToUnix(time, &seconds, &nanoseconds);
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(nanoseconds);
  return result;
}

// Keeps writing until every byte is out, retrying after a signal; after a short write it carries
// on from where that write stopped.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies a regular file with its permission bits; the target is written
// under a temporary name and renamed so that a crash never leaves half of it.
bool CopyFileSynced(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  struct stat st {};
  if (fstat(in, &st) != 0) {
    int saved = errno;
    close(in);
    errno = saved;
    return false;
  }
  // The temporary file sits beside the target, so the final rename stays within one file system.
  std::string temp = to + ".part";
  // The umask may trim the mode passed here; the fchmod after copying sets it exactly.
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 st.st_mode & 07777);
  bool ok = out >= 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    // A read of 0 is the end of the source and counts as success; any other error ends the copy as
    // a failure.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, buffer, static_cast<size_t>(n));
  }
  int saved = errno;
  if (out >= 0) {
    // The data is synced before the rename, so it is on disk before the new name appears.
    ok = ok && fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
    saved = ok ? saved : errno;
    // A failed close also fails the copy, because close can report an earlier write error.
    ok = close(out) == 0 && ok;
  }
  close(in);
  if (ok && rename(temp.c_str(), to.c_str()) == 0)
    return true;
  // The latest error is kept for the caller; then the partial temporary file is removed.
  saved = errno != 0 ? errno : saved;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

}  // namespace

bool SetFileAttributes(const std::string& path, uint32_t attributes) {
  struct stat st {};
  // lstat is used so that a symbolic link is refused with ELOOP instead of changing the file it
  // points to.
  if (lstat(path.c_str(), &st) != 0)
    return false;
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttributeReadOnly)
    mode &= static_cast<mode_t>(~kAllWriteBits);
  else
    mode |= S_IWUSR;
  if (mode == (st.st_mode & 07777))
    return true;
  return chmod(path.c_str(), mode) == 0;
}

bool SetExecutable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return false;
  mode_t mode = st.st_mode & 07777;
  // Each read bit gains the matching execute bit: 0644 becomes 0755 and 0600 becomes 0700.
  mode |= (mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2;
  return mode == (st.st_mode & 07777) || chmod(path.c_str(), mode) == 0;
}

bool GetFileAttributes(const std::string& path, uint32_t* attributes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return false;
  uint32_t result = 0;
  if (S_ISDIR(st.st_mode))
    result |= kAttributeDirectory;
  if ((st.st_mode & S_IWUSR) == 0)
    result |= kAttributeReadOnly;
  *attributes = result == 0 ? kAttributeNormal : result;
  return true;
}

bool SetFileTimes(const std::string& path,
                  FileTime /*creation*/,
                  FileTime access,
                  FileTime modification) {
  timespec times[2] = {ToTimespec(access), ToTimespec(modification)};
  // AT_SYMLINK_NOFOLLOW sets the times of a link itself, not those of its target.
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetFileTimes(int fd,
                  FileTime /*creation*/,
                  FileTime access,
                  FileTime modification) {
  timespec times[2] = {ToTimespec(access), ToTimespec(modification)};
  return futimens(fd, times) == 0;
}

bool GetModificationTime(const std::string& path, FileTime* modification) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return false;
  *modification = FileTimeFromUnix(st.st_mtim.tv_sec,
                                   static_cast<uint32_t>(st.st_mtim.tv_nsec));
  return true;
}

bool CreateSecuredFile(const std::string& path) {
  // With O_EXCL the call fails when anything, even a dangling link, already exists at the path.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  // The umask has already trimmed the mode given to open; set it explicitly.
  bool ok = fchmod(fd, 0666) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool MoveFileReplace(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0)
    return true;
  // Only a move across file systems (EXDEV) falls back to copying; any other rename error is
  // returned as it is.
  if (errno != EXDEV)
    return false;
  if (!CopyFileSynced(from, to))
    return false;
  // The source is removed only after its copy has been synced and renamed into place.
  return unlink(from.c_str()) == 0;
}

bool GetFileIdentity(const std::string& path, FileIdentity* identity) {
  struct stat info {};
  // lstat makes a link report its own identity, with isLink set, rather than its target's.
  if (lstat(path.c_str(), &info) != 0)
    return false;
  identity->device = static_cast<uint64_t>(info.st_dev);
  identity->inode = static_cast<uint64_t>(info.st_ino);
  identity->size = static_cast<int64_t>(info.st_size);
  // Example: 5 seconds and 250 nanoseconds give 5000000250.
  identity->modifiedNs =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000LL +
      info.st_mtim.tv_nsec;
  identity->isFolder = S_ISDIR(info.st_mode);
  identity->isLink = S_ISLNK(info.st_mode);
  identity->isFile = S_ISREG(info.st_mode);
  return true;
}

}  // namespace platform
