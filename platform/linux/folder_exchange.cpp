#include "platform/folder_exchange.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace platform {
namespace {

thread_local bool last_exchange_unsupported = false;

}  // namespace

bool ExchangeFolders(const std::string& a, const std::string& b) {
  last_exchange_unsupported = false;
  // Through syscall(): glibc's renameat2 wrapper is newer than some of the
  // systems this runs on.
  if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
              RENAME_EXCHANGE) == 0)
    return true;
  const int error = errno;
  // EINVAL: the file system has no exchange (some network and FUSE ones);
  // ENOSYS: the kernel predates it.
  last_exchange_unsupported =
      error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
  errno = error;
  return false;
}

bool ExchangeUnsupported() {
  return last_exchange_unsupported;
}

bool SyncFileSystemOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool synced = syncfs(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

long long FreeBytesOf(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0)
    return -1;
  return static_cast<long long>(info.f_bavail) *
         static_cast<long long>(info.f_frsize);
}

long long FreeInodesOf(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0 || info.f_files == 0)
    return -1;
  return static_cast<long long>(info.f_favail);
}

}  // namespace platform
