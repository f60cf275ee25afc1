// An HTTP server (cpp-httplib's) whose requests must bring their request
// line and headers within one deadline in all.
//
// The library bounds each read of a request by its read time-out alone, so
// a client that sends a byte of its head now and then, never silent for
// that long, holds a worker for as long as it likes; a few dozen such
// clients hold every worker and nobody else is answered. Here the deadline
// runs from the first byte of a request (for the first request of a
// connection: from the moment a worker takes it) until its headers are
// read; a request that misses it is dropped with its connection, which
// frees the worker for the connections waiting in line. Bodies and replies
// keep the read and write time-outs of the library.
//
// Threads, ownership and errors are the library's: handlers run on the
// task queue's workers; nothing here throws.
#ifndef TOOLS_DEVSERVER_HEADER_DEADLINE_SERVER_H_
#define TOOLS_DEVSERVER_HEADER_DEADLINE_SERVER_H_

#include <httplib.h>

#include <chrono>
#include <functional>

class HeaderDeadlineServer : public httplib::Server {
 public:
  explicit HeaderDeadlineServer(std::chrono::milliseconds header_deadline);

  // Called with each request once its head is read and parsed, before its
  // body and its handler: the place to change what the library made of
  // the head. Set before listening.
  void set_head_hook(std::function<void(httplib::Request&)> hook) {
    head_hook_ = std::move(hook);
  }

 private:
  // The library's connection loop (keep-alive, its count and idle time-out,
  // the stop), over a stream that holds each request's head to the
  // deadline.
  bool process_and_close_socket(socket_t sock) override;

  const std::chrono::milliseconds header_deadline_;
  std::function<void(httplib::Request&)> head_hook_;
};

#endif  // TOOLS_DEVSERVER_HEADER_DEADLINE_SERVER_H_
