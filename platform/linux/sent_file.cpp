/*
 * Holds a read-only descriptor of a regular file and records its size and modification time when
 * it is opened. Byte ranges of the file are sent straight to a socket with sendfile or read into a
 * string with pread.
 */
#include "platform/sent_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SentFile::~SentFile() {
  if (fd_ >= 0)
    close(fd_);
}

// The new file is fully checked before the old descriptor is closed, so a failed Open leaves the
// previous file in place.
bool SentFile::Open(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  if (fd_ >= 0)
    close(fd_);
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  modified_seconds_ = static_cast<int64_t>(st.st_mtim.tv_sec);
  modified_nanoseconds_ = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return true;
}

SentFile::Result SentFile::Send(int socket,
                                uint64_t offset,
                                size_t count) const {
  Result result;
  // A copy of the offset is given to sendfile, so the descriptor's own file position is never
  // moved.
  off_t position = static_cast<off_t>(offset);
  const ssize_t sent = sendfile(socket, fd_, &position, count);
  if (sent > 0) {
    result.sent = static_cast<size_t>(sent);
  } else if (sent < 0 &&
             (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    // EINTR sets none of sent, would_block or failed, so the caller just tries again.
    result.would_block = errno != EINTR;
  } else {
    // Nothing sent without an error: the file is shorter than it was.
    result.failed = true;
  }
  return result;
}

// Short reads are continued; an end of file before count bytes gives false, with out still resized
// to count.
bool SentFile::Read(uint64_t offset, size_t count, std::string* out) const {
  out->resize(count);
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd_, &(*out)[done], count - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void KeepBrokenPipesFromThisThread() {
  // A SIGPIPE raised by a call of this thread stays pending while blocked
  // here, and the call fails with EPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace platform
