/*
 * Serves package files from the packages folder for HEAD and GET. The request path is joined below
 * that folder, and the file's stat stamp gives the ETag and Last-Modified. A Range header is
 * resolved into a 206 part or a 416, and the body goes to the reply sender with the pacing faults.
 * The faults are copied once per request, so a change made mid-request only affects later
 * requests. The drop fault is the one count spent here, once per GET body.
 */
#include "tools/devserver/package_route.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <memory>

#include "tools/devserver/file_validator.h"
#include "tools/devserver/safe_path.h"

namespace {

bool IsSignature(const std::string& relative) {
  static constexpr char kSuffix[] = ".minisig";
  // sizeof counts the terminating null, hence the minus one.
  constexpr size_t kLength = sizeof(kSuffix) - 1;
  return relative.size() >= kLength &&
         relative.compare(relative.size() - kLength, kLength, kSuffix) == 0;
}

// The regular file's stamp; false for anything else.
bool StampOf(const boost::filesystem::path& path, FileStamp* stamp) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  stamp->size = static_cast<uint64_t>(status.st_size);
  stamp->inode = static_cast<uint64_t>(status.st_ino);
  stamp->modified = status.st_mtim.tv_sec;
  stamp->modified_ns = status.st_mtim.tv_nsec;
  return true;
}

}  // namespace

void PackageRoute::Serve(const httplib::Request& request,
                         httplib::Response& response) {
  // When Prologue returns false it has already dealt with the request, and nothing more is done
  // here.
  if (!context_->Prologue(request, request.body, true, response))
    return;
  const DevServerFaults faults = context_->faults.Get();
  // Removes the prefix's length from the front: "/packages/a/1/f.zip" gives "a/1/f.zip".
  const std::string relative = request.path.substr(sizeof(kPackagesPrefix) - 1);
  boost::filesystem::path path;
  FileStamp stamp;
  // The missing fault, a path that leaves the folder, and anything but a regular file all get the
  // same 404.
  if (faults.missing ||
      !SafeJoin(context_->options.packages, relative, &path) ||
      !StampOf(path, &stamp)) {
    Answer(request, response, 404, "no such package\n", faults);
    return;
  }
  const FileValidator validator =
      FileValidator::Of(stamp, faults.set_etag ? faults.etag : "");
  // A .minisig file uses the signature rate when that fault is set, and other files use the
  // general rate. Cut, stall and the shared link rate apply to both.
  const BodyPace pace{IsSignature(relative) && faults.signature_rate > 0
                          ? faults.signature_rate
                          : faults.rate,
                      faults.cut_after, faults.stall_after, faults.link_rate};
  const auto add_validators = [&] {
    response.set_header("ETag", validator.etag);
    response.set_header("Last-Modified", validator.last_modified);
    if (!faults.no_ranges)
      response.set_header("Accept-Ranges", "bytes");
  };
  // A HEAD reply needs the size only, and ignores Range as servers must.
  if (request.method == "HEAD") {
    response.status = 200;
    add_validators();
    // The headsize fault replaces the announced size, so a HEAD can disagree with what a GET then
    // sends.
    context_->sender.Send(
        request, response,
        std::make_shared<SizeOnlyBody>(static_cast<size_t>(
            faults.head_size >= 0 ? static_cast<uint64_t>(faults.head_size)
                                  : stamp.size)),
        "application/zip", pace);
    return;
  }
  const ByteRange range = RangeOf(request, faults, validator, stamp.size);
  if (range.answer == ByteRange::Answer::kUnsatisfiable) {
    response.set_header("Content-Range",
                        "bytes */" + std::to_string(stamp.size));
    Answer(request, response, 416, "range not satisfiable\n", faults);
    return;
  }
  const bool part = range.answer == ByteRange::Answer::kPart;
  // For a part, the offset and length come from the range; otherwise the body is the whole file
  // from offset 0.
  const uint64_t first = part ? range.first : 0;
  const uint64_t length = part ? range.length() : stamp.size;
  auto file = std::make_shared<FileBody>(
      path.string(), static_cast<size_t>(first), static_cast<size_t>(length));
  // A body that cannot be read from the file is answered like a missing package.
  if (!file->ok()) {
    Answer(request, response, 404, "no such package\n", faults);
    return;
  }
  response.status = part ? 206 : 200;
  add_validators();
  if (part) {
    response.set_header("Content-Range", "bytes " +
                                             std::to_string(range.first) + "-" +
                                             std::to_string(range.last) + "/" +
                                             std::to_string(stamp.size));
  }
  BodyPace file_pace = pace;
  // Spends one drop only for a body longer than the drop offset. The offset counts from the body's
  // first byte, so for a 206 it lies within the range. With cut 1000 and drop 500, the connection
  // closes at 500.
  const long drop = context_->faults.TakeDrop(length);
  if (drop >= 0)
    file_pace.cut = file_pace.cut < 0 ? drop : std::min(file_pace.cut, drop);
  context_->sender.Send(request, response, file, "application/zip", file_pace);
}

ByteRange PackageRoute::RangeOf(const httplib::Request& request,
                                const DevServerFaults& faults,
                                const FileValidator& validator,
                                uint64_t size) const {
  // With noranges, Range is ignored and Accept-Ranges is left out, so the client gets 200 with the
  // whole file.
  if (faults.no_ranges || !request.has_header("Range"))
    return ByteRange();
  // A range of another version of the file would corrupt the client's:
  // then it gets the whole file.
  if (request.has_header("If-Range") &&
      !validator.Matches(request.get_header_value("If-Range"))) {
    return ByteRange();
  }
  return ResolveByteRange(request.get_header_value("Range"), size);
}

void PackageRoute::Answer(const httplib::Request& request,
                          httplib::Response& response,
                          int status,
                          const std::string& text,
                          const DevServerFaults& faults) const {
  response.status = status;
  // Error texts are paced by rate and cut only; stall and the link rate keep their defaults.
  context_->sender.Send(request, response, std::make_shared<TextBody>(text, 0),
                        "text/plain", BodyPace{faults.rate, faults.cut_after});
}
