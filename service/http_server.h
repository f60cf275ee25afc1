// The release service's HTTP/1.1 server: event-driven (Boost.Beast over
// Boost.Asio), so a connection costs a socket and a few KB, never a thread,
// however slowly its client sends or reads.
//
// Each connection is held to deadlines:
//   - the request head must arrive whole within `head_ms` of the
//     connection's opening, or of the first byte of a later request;
//   - a body must bring at least `body_window_bytes` in each `body_window_ms`
//     (a minimum rate) until it is complete;
//   - a kept-alive connection may wait `idle_ms` for its next request, but
//     only `idle_under_pressure_ms` while more than `pressure_connections`
//     are open (idle ones are then closed first);
//   - a reply must make progress within `send_idle_ms`.
// At most `max_connections` are open and `connections_per_address` from one
// client address (not counted for `uncapped_address`, a proxy in front); a
// connection past either cap is closed at once. A missed deadline closes
// the connection (deadlines are checked four times a second, so none costs
// a timer of its own); a head that does not parse gets 400.
//
// Handlers (HttpHandler): Plan runs on an I/O thread as soon as the head is
// in; Answer runs there too for requests the plan calls quick, else on one
// of `blocking_threads` threads that may wait on the database. File replies
// are sent by the kernel from the file (platform/sent_file.h).
//
// Threads: Start runs `io_threads` I/O threads. Stop stops accepting,
// closes connections that wait for a request, lets every request whose
// head has arrived be answered, and returns when all connections are
// closed. The handler is borrowed and must outlive the server.
#ifndef SERVICE_HTTP_SERVER_H_
#define SERVICE_HTTP_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "service/byte_budget.h"
#include "service/http_exchange.h"

struct HttpServerLimits {
  int64_t head_ms = 10000;
  int64_t body_window_ms = 30000;
  int64_t body_window_bytes = 30 * 1024;
  int64_t idle_ms = 15000;
  int64_t idle_under_pressure_ms = 2000;
  int64_t send_idle_ms = 60000;
  int pressure_connections = 500;
  int max_connections = 1000;
  int connections_per_address = 32;
  std::string uncapped_address;
  int io_threads = 0;  // 0: one per core, at least two
  int blocking_threads = 8;
};

// How the server takes a request whose head has arrived.
struct RequestPlan {
  // Answer on the I/O thread (it must not block); else on a blocking thread.
  bool quick = true;
  // A body longer than this gets `too_large`; 0 refuses any body.
  uint64_t max_body = 0;
  // Counts the body's bytes while it arrives; past its limit the request
  // gets `busy`.
  ByteBudget* budget = nullptr;
  // Set: answered at once, the body unread, the connection closed.
  std::shared_ptr<HttpResponse> refusal;
  std::shared_ptr<HttpResponse> too_large;
  std::shared_ptr<HttpResponse> busy;
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // I/O thread; must not block.
  virtual RequestPlan Plan(const HttpRequest& head) = 0;
  // Where the plan says.
  virtual void Answer(HttpRequest& request, HttpResponse& response) = 0;
  // After the reply went out (or was cut): `body_in` bytes of body were
  // received, `body_out` sent. I/O thread.
  virtual void Served(const HttpRequest& request,
                      const HttpResponse& response,
                      uint64_t body_in,
                      uint64_t body_out) = 0;
};

class HttpServer {
 public:
  HttpServer(HttpHandler* handler, HttpServerLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `host`:`port` (0 picks a free port), listens and starts the
  // threads. The port, or -1 when it cannot bind.
  int Start(const std::string& host, int port);
  void Stop();
  // Open connections now.
  int Connections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // SERVICE_HTTP_SERVER_H_
