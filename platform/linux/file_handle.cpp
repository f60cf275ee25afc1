#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Closes a descriptor without letting close() replace the error code the
// caller is about to report.
void CloseKeepingError(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Splits a relative path at '/' and drops empty components. "." and ".."
// are refused rather than resolved: resolving them is how a name climbs out.
bool SplitRelative(const std::string& relative,
                   std::vector<std::string>* parts) {
  if (!relative.empty() && relative.front() == '/') {
    errno = EINVAL;
    return false;
  }
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos)
      end = relative.size();
    std::string part = relative.substr(start, end - start);
    if (part == "." || part == "..") {
      errno = EINVAL;
      return false;
    }
    if (!part.empty())
      parts->push_back(std::move(part));
    start = end + 1;
  }
  return true;
}

// Opens `count` leading components of `parts` as folders below `root`,
// one at a time and each without following a link. With `create`, missing
// folders are made on the way. Returns the innermost folder's descriptor.
int OpenFolderChain(const std::string& root,
                    const std::vector<std::string>& parts,
                    size_t count,
                    bool create) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; dir >= 0 && i < count; ++i) {
    if (create && mkdirat(dir, parts[i].c_str(), 0777) != 0 &&
        errno != EEXIST) {
      CloseKeepingError(dir);
      return -1;
    }
    int next = openat(dir, parts[i].c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    CloseKeepingError(dir);
    dir = next;
  }
  return dir;
}

// The folder that holds the last component, and that component.
int OpenParent(const std::string& root,
               const std::string& relative,
               std::string* leaf) {
  std::vector<std::string> parts;
  if (!SplitRelative(relative, &parts))
    return -1;
  if (parts.empty()) {
    errno = EISDIR;
    return -1;
  }
  *leaf = parts.back();
  return OpenFolderChain(root, parts, parts.size() - 1, false);
}

bool IsRegularDescriptor(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FileHandle::~FileHandle() {
  Close();
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle FileHandle::OpenForReading(const std::string& path) {
  return FileHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

FileHandle FileHandle::CreateBeneath(const std::string& root,
                                     const std::string& relative) {
  std::string leaf;
  int dir = OpenParent(root, relative, &leaf);
  if (dir < 0)
    return FileHandle();
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it is dropped
  // again once the file proved to be regular.
  int fd = openat(
      dir, leaf.c_str(),
      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  CloseKeepingError(dir);
  if (fd < 0)
    return FileHandle();
  if (!IsRegularDescriptor(fd)) {
    close(fd);
    errno = EINVAL;
    return FileHandle();
  }
  fcntl(fd, F_SETFL, 0);
  return FileHandle(fd);
}

bool FileHandle::IsRegularFile() const {
  return fd_ >= 0 && IsRegularDescriptor(fd_);
}

int64_t FileHandle::Position() const {
  return fd_ < 0 ? -1 : static_cast<int64_t>(lseek(fd_, 0, SEEK_CUR));
}

int64_t FileHandle::Size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0)
    return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t FileHandle::ReadAt(int64_t position, void* buffer, size_t size) const {
  if (position < 0) {
    errno = EINVAL;
    return -1;
  }
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd_, out + done, size - done,
                      static_cast<off_t>(position) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool FileHandle::Write(const void* data, size_t size) {
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd_, in, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    in += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FileHandle::SetTimes(FileTime creation,
                          FileTime access,
                          FileTime modification) {
  return fd_ >= 0 && SetFileTimes(fd_, creation, access, modification);
}

bool FileHandle::SetPermissions(uint32_t attributes, uint32_t unix_mode) {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0)
    return false;
  // Set-id and sticky bits from an archive are never honoured.
  mode_t mode = unix_mode != 0 ? static_cast<mode_t>(unix_mode & 0777)
                               : static_cast<mode_t>(st.st_mode & 07777);
  if (attributes & kAttributeReadOnly)
    mode &= static_cast<mode_t>(~kAllWriteBits);
  if (mode == (st.st_mode & 07777))
    return true;
  return fchmod(fd_, mode) == 0;
}

bool FileHandle::Close() {
  if (fd_ < 0)
    return true;
  int fd = std::exchange(fd_, -1);
  return close(fd) == 0;
}

bool CreateFoldersBeneath(const std::string& root,
                          const std::string& relative) {
  std::vector<std::string> parts;
  if (!SplitRelative(relative, &parts))
    return false;
  int dir = OpenFolderChain(root, parts, parts.size(), true);
  if (dir < 0)
    return false;
  close(dir);
  return true;
}

bool CreateSecuredFileBeneath(const std::string& root,
                              const std::string& relative) {
  std::string leaf;
  int dir = OpenParent(root, relative, &leaf);
  if (dir < 0)
    return false;
  int fd = openat(dir, leaf.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool ok = false;
  if (fd >= 0) {
    // The umask has already trimmed the mode given to openat.
    ok = fchmod(fd, 0666) == 0;
    CloseKeepingError(fd);
  } else if (errno == EEXIST) {
    struct stat st {};
    ok = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
    if (!ok)
      errno = EEXIST;
  }
  CloseKeepingError(dir);
  return ok;
}

}  // namespace platform
