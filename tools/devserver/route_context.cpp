/*
 * Builds the shared route state from the server options and runs the first step of every route:
 * log the request, wait out a delay fault, then answer with a status fault if one is due.
 */
#include "tools/devserver/route_context.h"

#include <memory>

RouteContext::RouteContext(const DevServerOptions& server_options)
    : options(server_options),
      faults(server_options.faults),
      log(server_options.keep_requests, server_options.log_line) {}

bool RouteContext::Prologue(const httplib::Request& request,
                            const std::string& body,
                            bool package_file,
                            httplib::Response& response) {
  log.Record(request, body);
  const DevServerFaults now = faults.Get();
  // A stop during the delay answers 503 at once, with no body.
  if (now.delay_ms > 0 && !stop.Wait(std::chrono::milliseconds(now.delay_ms))) {
    response.status = 503;
    return false;
  }
  int retry_after = -1;
  const int status = faults.TakeStatus(package_file, &retry_after);
  // Zero from TakeStatus means no status fault is due, so the route goes on.
  if (status == 0)
    return true;
  response.status = status;
  if (retry_after >= 0)
    response.set_header("Retry-After", std::to_string(retry_after));
  sender.Send(
      request, response,
      std::make_shared<TextBody>("status " + std::to_string(status) + "\n", 0),
      "text/plain", BodyPace{now.rate, now.cut_after, -1});
  return false;
}
