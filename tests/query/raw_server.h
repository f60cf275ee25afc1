// A loopback HTTP server that does exactly what a test scripts, byte for
// byte: the misbehaviour no real server library would produce (a body
// shorter than its Content-Length, an endless reply, a header trickling in
// forever, silence). Connections are served one after another on one
// thread; each script runs after the request's header block was read (a
// HeadScript is given that block) and must return once `stopping` is set
// or a write fails.
#ifndef TESTS_QUERY_RAW_SERVER_H_
#define TESTS_QUERY_RAW_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

class RawServer {
 public:
  using Script = std::function<void(int fd, const std::atomic<bool>& stopping)>;
  using HeadScript = std::function<
      void(int fd, const std::string& head, const std::atomic<bool>& stopping)>;

  explicit RawServer(Script script)
      : RawServer(HeadScript(
            [script](int fd, const std::string&,
                     const std::atomic<bool>& stopping) {
              script(fd, stopping);
            })) {}
  explicit RawServer(HeadScript script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
      throw std::runtime_error("RawServer: cannot listen on the loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

  // Writes all of `text`; false once the peer is gone.
  static bool Write(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      const ssize_t sent =
          send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (sent <= 0)
        return false;
      at += static_cast<size_t>(sent);
    }
    return true;
  }

  // Waits up to `ms` for the peer to close or stop; true while it is there.
  static bool PeerStays(int fd, int ms) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, ms) <= 0)
      return true;
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

 private:
  void Serve() {
    while (!stopping_) {
      pollfd watch{listener_, POLLIN, 0};
      if (poll(&watch, 1, 50) <= 0)
        continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0)
        continue;
      std::string head;
      if (ReadHeaderBlock(fd, &head))
        script_(fd, head, stopping_);
      close(fd);
    }
  }

  // Reads up to the empty line that ends the request's header block (a
  // body, if any, is left unread: no script needs it).
  bool ReadHeaderBlock(int fd, std::string* head) {
    std::string& seen = *head;
    while (!stopping_ && seen.find("\r\n\r\n") == std::string::npos) {
      pollfd watch{fd, POLLIN, 0};
      if (poll(&watch, 1, 50) <= 0)
        continue;
      char buffer[4096];
      const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0)
        return false;
      seen.append(buffer, static_cast<size_t>(got));
    }
    return !stopping_;
  }

  HeadScript script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

#endif  // TESTS_QUERY_RAW_SERVER_H_
