#include "tools/devserver/package_route.h"

#include <boost/filesystem.hpp>
#include <memory>

#include "tools/devserver/safe_path.h"

namespace fs = boost::filesystem;

void PackageRoute::Serve(const httplib::Request& request,
                         httplib::Response& response) {
  if (!context_->Prologue(request, request.body, response))
    return;
  const DevServerFaults faults = context_->faults.Get();
  fs::path path;
  const std::string relative = request.path.substr(sizeof(kPackagesPrefix) - 1);
  boost::system::error_code error;
  const bool found = !faults.missing &&
                     SafeJoin(context_->options.packages, relative, &path) &&
                     fs::is_regular_file(path, error);
  const uintmax_t size = found ? fs::file_size(path, error) : 0;
  std::shared_ptr<FileBody> file;
  // A HEAD reply needs the size only; the file is opened for GET.
  if (found && !error && request.method != "HEAD")
    file = std::make_shared<FileBody>(path.string(), 0, size);
  if (!found || error || (file && !file->ok())) {
    response.status = 404;
    context_->sender.Send(request, response,
                          std::make_shared<TextBody>("no such package\n", 0),
                          "text/plain", BodyPace{faults.rate, faults.cut_after});
    return;
  }
  std::shared_ptr<BodySource> body = file;
  if (!body) {
    body = std::make_shared<SizeOnlyBody>(static_cast<size_t>(
        faults.head_size >= 0 ? static_cast<uintmax_t>(faults.head_size)
                              : size));
  }
  const bool signature =
      relative.size() >= 8 &&
      relative.compare(relative.size() - 8, 8, ".minisig") == 0;
  const long rate = signature && faults.signature_rate > 0
                        ? faults.signature_rate
                        : faults.rate;
  context_->sender.Send(request, response, body, "application/zip",
                        BodyPace{rate, faults.cut_after, faults.stall_after});
}
