// What the routes of the development web service share: its options, the
// faults in force, the request log, the stop, and the body sender.
#ifndef TOOLS_DEVSERVER_ROUTE_CONTEXT_H_
#define TOOLS_DEVSERVER_ROUTE_CONTEXT_H_

#include <httplib.h>

#include <string>

#include "tools/devserver/dev_server.h"
#include "tools/devserver/live_faults.h"
#include "tools/devserver/reply_sender.h"
#include "tools/devserver/request_log.h"
#include "tools/devserver/stop_signal.h"

struct RouteContext {
  explicit RouteContext(const DevServerOptions& server_options);
  RouteContext(const RouteContext&) = delete;
  RouteContext& operator=(const RouteContext&) = delete;

  // Records the request before it is answered, so a test sees it as soon
  // as its client has the reply; then applies the delay and status faults
  // (a counted status to `package_file` requests only). False when a fault
  // already answered.
  bool Prologue(const httplib::Request& request,
                const std::string& body,
                bool package_file,
                httplib::Response& response);

  const DevServerOptions options;
  LiveFaults faults;
  RequestLog log;
  StopSignal stop;
  const ReplySender sender{&stop};
};

#endif  // TOOLS_DEVSERVER_ROUTE_CONTEXT_H_
