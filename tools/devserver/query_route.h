// "/query.php?": the version query and the log upload, with the reply
// faults (offline, error, no marker, only comments, garbage, padded or cut
// replies). Every reply starts with the marker line unless a fault says
// otherwise.
#ifndef TOOLS_DEVSERVER_QUERY_ROUTE_H_
#define TOOLS_DEVSERVER_QUERY_ROUTE_H_

#include <httplib.h>

#include <string>

#include "tools/devserver/route_context.h"

// Runs on the server's worker threads; `context` outlives it.
class QueryRoute {
 public:
  explicit QueryRoute(RouteContext* context) : context_(context) {}

  void Get(const httplib::Request& request, httplib::Response& response);
  // Reads the body itself: the library refuses form bodies over 8 KB on
  // its own.
  void Post(const httplib::Request& request,
            httplib::Response& response,
            const httplib::ContentReader& reader);

 private:
  void Answer(const httplib::Request& request,
              const std::string& body,
              httplib::Response& response);
  std::string Reply(const httplib::Request& request,
                    const std::string& body,
                    const DevServerFaults& faults);
  // Reads a POST body of at most kDevServerMaxBody bytes. False when it
  // answered already (too large, or the client failed to send it).
  bool ReadBody(const httplib::Request& request,
                const httplib::ContentReader& reader,
                httplib::Response& response,
                std::string* body);

  RouteContext* context_;
};

#endif  // TOOLS_DEVSERVER_QUERY_ROUTE_H_
