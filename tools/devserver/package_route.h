// "/packages/<topic>/<version>/<file>": the files of the packages folder,
// HEAD from their size alone and GET streamed from disk, with the
// transfer faults.
#ifndef TOOLS_DEVSERVER_PACKAGE_ROUTE_H_
#define TOOLS_DEVSERVER_PACKAGE_ROUTE_H_

#include <httplib.h>

#include "tools/devserver/route_context.h"

inline constexpr char kPackagesPrefix[] = "/packages/";

// Runs on the server's worker threads; `context` outlives it.
class PackageRoute {
 public:
  explicit PackageRoute(RouteContext* context) : context_(context) {}

  // HEAD and GET.
  void Serve(const httplib::Request& request, httplib::Response& response);

 private:
  RouteContext* context_;
};

#endif  // TOOLS_DEVSERVER_PACKAGE_ROUTE_H_
