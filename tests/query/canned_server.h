// A local HTTP server that answers every GET with one fixed body, for replies
// the development service never gives (CRLF line ends, NUL bytes, texts far
// too long). Listens on 127.0.0.1 at a free port for the object's lifetime.
#ifndef TESTS_QUERY_CANNED_SERVER_H_
#define TESTS_QUERY_CANNED_SERVER_H_

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

class CannedServer {
 public:
  explicit CannedServer(std::string body) : body_(std::move(body)) {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(body_, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CannedServer() {
    // stop() before the listener runs would be lost, and join would wait
    // for ever.
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    thread_.join();
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;
  int port() const { return port_; }

 private:
  std::string body_;
  httplib::Server server_;
  std::thread thread_;
  int port_;
};

#endif  // TESTS_QUERY_CANNED_SERVER_H_
