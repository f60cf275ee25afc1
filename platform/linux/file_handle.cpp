/*
 * Implements FileHandle on Linux as the owner of one file descriptor, where -1 means no file.
 * Moves hand the descriptor over and leave -1 behind, and Close, which the destructor calls, gives
 * it up once. ReadAt uses pread at explicit positions and so never moves the file offset, while
 * Write continues from the current offset; both retry after EINTR and after short transfers.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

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
    // The old descriptor is closed before the new one is taken, so it is not left open.
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle FileHandle::OpenForReading(const std::string& path) {
  return FileHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

// Returns the number of bytes read, fewer than `size` only at end of file, or -1 with errno set.
// Example: reading 100 bytes at 950 of a 1000-byte file gives 50.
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
    // A write that returns 0 counts as a failure, so the loop cannot spin without progress.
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

// Applies the archive's permission bits, or keeps the file's current ones when unix_mode is 0,
// then clears every write bit for a read-only entry. Example: 0755 with the read-only attribute
// gives 0555.
bool FileHandle::SetPermissions(uint32_t attributes, uint32_t unix_mode) {
  if (fd_ < 0)
    return false;
  // Set-id and sticky bits from an archive are never honoured.
  mode_t mode = static_cast<mode_t>(unix_mode & 0777);
  struct stat st {};
  if (unix_mode == 0) {
    if (fstat(fd_, &st) != 0)
      return false;
    mode = st.st_mode & 07777;
  }
  if (attributes & kAttributeReadOnly)
    mode &= static_cast<mode_t>(~kAllWriteBits);
  // fchmod is skipped only when no mode was given and nothing changed; a given mode is always
  // applied.
  if (unix_mode == 0 && mode == (st.st_mode & 07777))
    return true;
  return fchmod(fd_, mode) == 0;
}

void FileHandle::StartWriteback() {
  // Starts writeback of dirty pages without waiting for it; a length of 0 covers everything from
  // offset 0 to the end.
  if (fd_ >= 0)
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool FileHandle::Close() {
  if (fd_ < 0)
    return true;
  // The member is cleared before close, so a failed close is never retried on a number that may
  // since have been reused.
  int fd = std::exchange(fd_, -1);
  return close(fd) == 0;
}

}  // namespace platform
