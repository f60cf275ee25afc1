#include "tools/devserver/header_deadline_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "tools/devserver/byte_range.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long waits are taken in slices, so a stopping server is noticed soon.
constexpr int kSliceMs = 100;
// A head line longer than this goes to the library as it is (which refuses
// it): the filter keeps no more of a line in memory.
constexpr size_t kMaxHeadLine = 64 * 1024;

// One line of a request's head as the library may see it: a Range header
// it would refuse by itself is dropped or made readable (byte_range.h).
std::string ForLibrary(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon != 5)
    return line;
  std::string name = line.substr(0, colon);
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name != "range")
    return line;
  const size_t end = line.find_last_not_of("\r\n");
  const std::optional<std::string> kept =
      RangeForLibrary(line.substr(colon + 1, end - colon));
  return kept ? "Range: " + *kept + "\r\n" : std::string();
}

int MillisecondsUntil(Clock::time_point end) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(
      0, std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
}

int Milliseconds(time_t seconds, time_t microseconds) {
  return static_cast<int>(seconds * 1000 + microseconds / 1000);
}

// Whether `events` came up on `sock` within `timeout_ms`.
bool Await(int sock, short events, int timeout_ms) {
  pollfd watch{sock, events, 0};
  int ready = 0;
  do {
    ready = poll(&watch, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void AddressOf(const sockaddr_storage& address, std::string* ip, int* port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    *port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    *port = ntohs(v6.sin6_port);
  }
  *ip = text;
}

// The connection as the library's request code reads and writes it. While
// a request's head is being read, every wait for bytes ends at the head's
// deadline as well as at the read time-out.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int sock, int read_timeout_ms, int write_timeout_ms)
      : sock_(sock),
        read_timeout_ms_(read_timeout_ms),
        write_timeout_ms_(write_timeout_ms) {}

  void StartHead(Clock::time_point deadline) {
    head_deadline_ = deadline;
    in_head_ = true;
    filtering_ = true;
  }
  void EndHead() { in_head_ = false; }
  bool HasBufferedBytes() const {
    return head_taken_ < head_.size() || taken_ < filled_;
  }

  bool is_readable() const override {
    if (HasBufferedBytes())
      return true;
    int wait = read_timeout_ms_;
    if (in_head_)
      wait = std::min(wait, MillisecondsUntil(head_deadline_));
    return wait > 0 && Await(sock_, POLLIN, wait);
  }

  bool is_writable() const override {
    return Await(sock_, POLLOUT, write_timeout_ms_) && PeerStillThere();
  }

  ssize_t read(char* ptr, size_t size) override {
    while (!HasBufferedBytes()) {
      if (!is_readable())
        return -1;
      ssize_t got = 0;
      do {
        got = recv(sock_, buffer_, sizeof(buffer_), 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0)
        return got;
      taken_ = 0;
      filled_ = static_cast<size_t>(got);
      if (filtering_)
        FilterHead();
    }
    // The filtered head (and what came with it) first, then the socket's
    // bytes as they come: a body passes without a copy of its own.
    if (head_taken_ < head_.size()) {
      const size_t count = std::min(size, head_.size() - head_taken_);
      std::memcpy(ptr, head_.data() + head_taken_, count);
      head_taken_ += count;
      if (head_taken_ == head_.size()) {
        head_.clear();
        head_.shrink_to_fit();
        head_taken_ = 0;
      }
      return static_cast<ssize_t>(count);
    }
    const size_t count = std::min(size, filled_ - taken_);
    std::memcpy(ptr, buffer_ + taken_, count);
    taken_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable())
      return -1;
    ssize_t sent = 0;
    do {
      sent = send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      AddressOf(address, &ip, &port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      AddressOf(address, &ip, &port);
  }

  socket_t socket() const override { return sock_; }

 private:
  // The bytes just received belong to a request's head: they go through
  // ForLibrary line by line up to its empty line, into `head_`, with
  // whatever followed in the same bytes.
  void FilterHead() {
    line_.append(buffer_, filled_);
    taken_ = filled_ = 0;
    size_t end = 0;
    while (filtering_ && (end = line_.find('\n')) != std::string::npos) {
      const std::string line = line_.substr(0, end + 1);
      line_.erase(0, end + 1);
      filtering_ = line != "\r\n" && line != "\n";
      head_ += ForLibrary(line);
    }
    if (!filtering_ || line_.size() > kMaxHeadLine) {
      filtering_ = false;
      head_ += line_;
      line_.clear();
      line_.shrink_to_fit();
    }
  }

  // A peer that closed its side leaves the socket writable; only a look at
  // what it sent tells (end of stream).
  bool PeerStillThere() const {
    if (!Await(sock_, POLLIN, 0))
      return true;
    char byte = 0;
    return recv(sock_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  const int sock_;
  const int read_timeout_ms_;
  const int write_timeout_ms_;
  Clock::time_point head_deadline_;
  bool in_head_ = false;
  // The head's lines are still being filtered; `line_` holds the start of
  // one not yet whole, `head_` the filtered lines for the library (from
  // `head_taken_` on).
  bool filtering_ = false;
  std::string line_;
  std::string head_;
  size_t head_taken_ = 0;
  // The socket's bytes, from `taken_` to `filled_`.
  char buffer_[4096];
  size_t taken_ = 0;
  size_t filled_ = 0;
};

}  // namespace

HeaderDeadlineServer::HeaderDeadlineServer(
    std::chrono::milliseconds header_deadline)
    : header_deadline_(header_deadline) {}

bool HeaderDeadlineServer::process_and_close_socket(socket_t sock) {
  DeadlineStream stream(sock,
                        Milliseconds(read_timeout_sec_, read_timeout_usec_),
                        Milliseconds(write_timeout_sec_, write_timeout_usec_));
  // The next request's first byte, within the keep-alive time-out; a
  // stopping server ends the wait.
  auto next_request = [this, sock, &stream] {
    if (stream.HasBufferedBytes())
      return true;
    const Clock::time_point end =
        Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
      const int left = MillisecondsUntil(end);
      if (left == 0)
        return false;
      if (Await(sock, POLLIN, std::min(left, kSliceMs)))
        return true;
    }
    return false;
  };
  bool result = false;
  for (size_t left = keep_alive_max_count_;
       left > 0 && svr_sock_ != INVALID_SOCKET && next_request(); --left) {
    stream.StartHead(Clock::now() + header_deadline_);
    bool connection_closed = false;
    // The library calls this once the request line and headers are read,
    // before the body and the handler.
    result = process_request(stream, left == 1, connection_closed,
                             [this, &stream](httplib::Request& request) {
                               stream.EndHead();
                               if (head_hook_)
                                 head_hook_(request);
                             });
    if (!result || connection_closed)
      break;
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return result;
}
