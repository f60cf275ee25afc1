#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// A holder word is short; anything longer is not one.
constexpr size_t kMostHolderBytes = 64;

// A holder removes the file when it lets go, so a lock taken on a file that
// was removed (or replaced) meanwhile guards nothing: only a lock on the
// file the path names now counts.
bool StillNamedBy(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Only a courtesy for refused runs (HolderOf): the lock works without it,
// so a failed write is not an error.
void WriteHolder(int fd, const std::string& holder) {
  if (ftruncate(fd, 0) != 0 || holder.empty())
    return;
  const ssize_t written = pwrite(fd, holder.data(), holder.size(), 0);
  (void)written;
}

}  // namespace

RunLock::~RunLock() {
  Release();
}

RunLock::Result RunLock::Acquire(const std::string& path,
                                 const std::string& holder) {
  if (fd_ >= 0)
    return Result::kAcquired;
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      return Result::kError;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return error == EWOULDBLOCK ? Result::kBusy : Result::kError;
    }
    if (StillNamedBy(fd, path)) {
      fd_ = fd;
      path_ = path;
      WriteHolder(fd, holder);
      return Result::kAcquired;
    }
    close(fd);  // its holder ended and removed it; take the new one
  }
}

std::string RunLock::HolderOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return std::string();
  char text[kMostHolderBytes];
  const ssize_t read_bytes = pread(fd, text, sizeof(text), 0);
  close(fd);
  return read_bytes > 0 ? std::string(text, static_cast<size_t>(read_bytes))
                        : std::string();
}

void RunLock::Release() {
  if (fd_ < 0)
    return;
  // Removed while still held, so nobody can lock the old file and believe
  // to hold the new one.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

}  // namespace platform
