// "/control": shows the fault switches, or changes them at run time
// ("/control?fault=none&fault=cut=100", or the shorter "?none&cut=100").
#ifndef TOOLS_DEVSERVER_CONTROL_ROUTE_H_
#define TOOLS_DEVSERVER_CONTROL_ROUTE_H_

#include <httplib.h>

#include "tools/devserver/route_context.h"

// Runs on the server's worker threads; `context` outlives it.
class ControlRoute {
 public:
  explicit ControlRoute(RouteContext* context) : context_(context) {}

  // GET, or POST (some clients need a body to send a length). Answers
  // "faults: <switches>"; an unknown word leaves every switch as it was
  // and answers 400.
  void Serve(const httplib::Request& request, httplib::Response& response);

 private:
  RouteContext* context_;
};

#endif  // TOOLS_DEVSERVER_CONTROL_ROUTE_H_
