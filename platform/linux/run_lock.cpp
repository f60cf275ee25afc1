#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

RunLock::~RunLock() {
  Release();
}

RunLock::Result RunLock::Acquire(const std::string& path) {
  if (fd_ >= 0)
    return Result::kAcquired;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return Result::kError;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? Result::kBusy : Result::kError;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void RunLock::Release() {
  if (fd_ < 0)
    return;
  close(fd_);  // ends the lock
  fd_ = -1;
}

}  // namespace platform
