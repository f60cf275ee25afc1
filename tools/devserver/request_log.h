// What arrived: the records tests read through DevServer::Requests() (with
// their bodies bounded in total), and the one line per request the program
// prints.
#ifndef TOOLS_DEVSERVER_REQUEST_LOG_H_
#define TOOLS_DEVSERVER_REQUEST_LOG_H_

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/devserver/dev_server.h"

// Every operation may be called from any thread.
class RequestLog {
 public:
  RequestLog(bool keep_requests,
             std::function<void(const std::string&)> log_line);

  // Keeps a record of the request with `body` (the one the handler read),
  // releasing the oldest bodies beyond kDevServerKeptBodies.
  void Record(const httplib::Request& request, const std::string& body);
  std::vector<DevServerRequest> Requests() const;
  void Clear();

  // A handler that reads its body itself leaves Request::body empty; it
  // tells the size for the log line here, on the thread that serves it.
  static void NoteBodySize(long size);
  // "METHOD TARGET STATUS in BYTES out BYTES", to the log line callback or
  // standard output.
  void WriteLine(const httplib::Request& request,
                 const httplib::Response& response);

 private:
  const bool keep_requests_;
  const std::function<void(const std::string&)> log_line_;
  mutable std::mutex lock_;
  std::vector<DevServerRequest> requests_;
  long kept_body_bytes_ = 0;
};

#endif  // TOOLS_DEVSERVER_REQUEST_LOG_H_
