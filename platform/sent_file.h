// A file handed to the kernel to copy into a socket (sendfile on Linux), so
// a server sends package bodies without reading them through its own
// buffers and without a thread waiting on a slow reader: the socket is
// non-blocking, and a full send buffer returns at once.
//
// A SentFile is opened once and may be sent from by one thread at a time;
// several replies may each hold their own. Nothing throws.
#ifndef PLATFORM_SENT_FILE_H_
#define PLATFORM_SENT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SentFile {
 public:
  // What one Send did.
  struct Result {
    size_t sent = 0;           // bytes the socket took
    bool would_block = false;  // the socket's buffer is full: wait, then retry
    bool failed = false;       // the connection or the file failed
  };

  SentFile() = default;
  ~SentFile();
  SentFile(const SentFile&) = delete;
  SentFile& operator=(const SentFile&) = delete;

  // Opens `path` for reading; false when it is missing or no regular file.
  // Size and modification time are those of the opened file, so a file
  // replaced by a rename meanwhile is answered consistently.
  bool Open(const std::string& path);
  uint64_t Size() const { return size_; }
  // Seconds since 1970 and the nanoseconds within that second.
  int64_t ModifiedSeconds() const { return modified_seconds_; }
  int64_t ModifiedNanoseconds() const { return modified_nanoseconds_; }

  // Copies up to `count` bytes from `offset` into the non-blocking socket
  // `socket`.
  Result Send(int socket, uint64_t offset, size_t count) const;
  // Reads `count` bytes from `offset` into `out` (small files go out with
  // their reply's head in one write); false when fewer are there.
  bool Read(uint64_t offset, size_t count, std::string* out) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  int64_t modified_seconds_ = 0;
  int64_t modified_nanoseconds_ = 0;
};

// For each thread that calls SentFile::Send, once: a send to a connection
// the peer has closed then fails instead of raising SIGPIPE, which would end
// the process (the kernel's file sending has no flag to prevent it).
void KeepBrokenPipesFromThisThread();

}  // namespace platform

#endif  // PLATFORM_SENT_FILE_H_
