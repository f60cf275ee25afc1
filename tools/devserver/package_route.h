// "/packages/<topic>/<version>/<file>": the files of the packages folder,
// HEAD from their size alone and GET streamed from disk, a single byte
// range of them when asked (206, or 416 past the end; If-Range with the
// ETag or Last-Modified), with the transfer faults.
#ifndef TOOLS_DEVSERVER_PACKAGE_ROUTE_H_
#define TOOLS_DEVSERVER_PACKAGE_ROUTE_H_

#include <httplib.h>

#include <string>

#include "tools/devserver/byte_range.h"
#include "tools/devserver/file_validator.h"
#include "tools/devserver/route_context.h"

inline constexpr char kPackagesPrefix[] = "/packages/";

// Runs on the server's worker threads; `context` outlives it.
class PackageRoute {
 public:
  explicit PackageRoute(RouteContext* context) : context_(context) {}

  // HEAD and GET. Range is read here: the server must keep the HTTP
  // library from applying it on its own.
  void Serve(const httplib::Request& request, httplib::Response& response);

 private:
  // The range a GET gets, after the noranges fault and If-Range.
  ByteRange RangeOf(const httplib::Request& request,
                    const DevServerFaults& faults,
                    const FileValidator& validator,
                    uint64_t size) const;
  void Answer(const httplib::Request& request,
              httplib::Response& response,
              int status,
              const std::string& text,
              const DevServerFaults& faults) const;

  RouteContext* context_;
};

#endif  // TOOLS_DEVSERVER_PACKAGE_ROUTE_H_
