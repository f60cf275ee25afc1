// The package server as the run sequence sees it: a size request, a body
// request that hands the body to a sink, the fetch of a small text beside
// the package (its signature), and a cancel. Every outcome is a value
// (TransferResult); the run sequence turns it into the words of the
// failure box. The transport behind it (engine/curl/ on this platform)
// keeps the rules every transfer of a package follows:
//   - http and https only, also after redirects; the configured user agent
//     and "Cache-control: no-cache" on every request;
//   - a connection must be made within the connect time-out, and a
//     transfer that receives no byte for the stall time fails;
//   - the first block of an error page (HTTP status 400 and above) ends
//     the body request: nothing of it reaches the sink;
//   - a body longer than BodyRequest::limit ends before its first extra
//     byte reaches the sink;
//   - a body request that averages less than the minimum rate over the
//     pace window fails as too slow (transfer_limits.h, TransferPace);
//   - a transient failure is tried again after a back-off
//     (transfer_retry.h); a body request then asks for the rest only
//     (Range from the bytes the sink took, If-Range with the first
//     answer's validator) and appends what a matching 206 brings; a 200, a
//     416 or a Content-Range that starts elsewhere, or names another total
//     than the announced size, makes the sink start over
//     (TransferSink::StartOver), so bytes of another version of the file
//     are never appended;
//   - a 206 that ends before the file's end (a short range, or one sent to
//     a request that asked for no range) is a cut: the next attempt asks
//     for the rest;
//   - a web page where the package or its signature must be (a body that
//     is not a zip and opens with '<', engine/body_start.h, whatever its
//     Content-Type; or HTTP 511) is a sign-in page of the network:
//     kSignInPage, not retried;
//   - through a proxy that asks for a user name and password (407), a
//     request fails as kNetwork with NetworkFailure::kProxyAuth, not
//     retried.
//
// The back-off's base delay is 1 s. The environment variable
// INSTALLER_RETRY_BASE_MS sets another (in milliseconds) for tests, which
// would otherwise wait 31 s for five retries; the engine reads it into
// TransferSettings::retryBaseMs.
//
// Threads: Init and SetUrl on the window thread while no request runs; one
// request at a time, on the engine's worker; Cancel from any thread, at any
// time: the running request (and every later one) ends as kStopped at its
// next callback, within about a second. Nothing throws.
#ifndef ENGINE_PACKAGE_TRANSFER_H_
#define ENGINE_PACKAGE_TRANSFER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/transfer_limits.h"
#include "query/network_failure.h"

// The most a detached signature may weigh.
inline constexpr size_t kMaxSignatureBytes = 4096;

// Where the signature of the file at `file_url` lies: beside it, ".minisig"
// appended to its path (before any query or fragment).
inline std::string SignatureUrlFor(const std::string& file_url) {
  std::string url = file_url;
  const size_t end = url.find_first_of("?#");
  url.insert(end == std::string::npos ? url.size() : end, ".minisig");
  return url;
}

struct TransferSettings {
  std::string userAgent;
  int32_t connectTimeoutSeconds = 30;
  // A request that receives no byte for this long fails.
  int32_t stallSeconds = 30;
  // The first retry's back-off; each further one doubles it.
  int64_t retryBaseMs = 1000;
  // Told on the request's thread, once a second while a retry waits:
  // `seconds` until the next attempt (0 when it starts), which retry it is
  // (1 for the first) and how many there may be.
  std::function<void(int32_t seconds, int32_t retry, int32_t retries)>
      onRetryWait;
};

struct TransferResult {
  enum class Kind {
    kOk,
    // Cancel ended it: no fault of the network's.
    kStopped,
    // The server answered with `status` (400 and above).
    kHttpStatus,
    // No answer, or the answer broke off: `failure` says how.
    kNetwork,
    // The body went beyond BodyRequest::limit (or the announced length).
    kTooLong,
    // The body arrived slower than BodyRequest's minimum rate.
    kTooSlow,
    // The sink refused a block (a short write: the disk is full).
    kWriteFailed,
    // A web page came where the package or its signature must be: the
    // network wants its users to sign in first.
    kSignInPage,
  };
  Kind kind = Kind::kOk;
  long status = 0;
  // Where the request went (host, port) and, for kNetwork, what broke.
  NetworkFailure failure;
  // A request went out on a connection (a time-out is then silence, not
  // an unreachable server).
  bool requestSent = false;
  // The transport's own words for the log: its error text and code.
  std::string detail;
  // The size request: the length the server announced, -1 for none.
  int64_t size = -1;
  // The body request: the body bytes the sink holds.
  int64_t received = 0;
  // How many times the request was tried again.
  int32_t retries = 0;

  bool ok() const { return kind == Kind::kOk; }
};

// Takes the body of a request as it arrives, in order.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // The next `size` bytes of the body. False ends the request as
  // kWriteFailed.
  virtual bool Take(const char* data, size_t size) = 0;
  // The bytes taken so far are not the start of the body that comes now
  // (the server sends the whole file again, or another version of it):
  // forget them; the next Take is the body's first byte. False ends the
  // request as kWriteFailed.
  virtual bool StartOver() = 0;
  // The server named the file whose bytes come now (its ETag, else its
  // Last-Modified; empty for none): told before the first Take of a body
  // from its start.
  virtual void Validated(const std::string& validator) { (void)validator; }
};

struct BodyRequest {
  // The most body bytes to take; kNoLimit for no bound.
  int64_t limit = kNoLimit;
  // The size the size request announced; -1: none. A 206 must name it as
  // its total, and the body is whole only at its end.
  int64_t size = -1;
  // Too slow: below `minimumBytesPerSecond` over `paceWindowSeconds`.
  int64_t paceWindowSeconds = 60;
  int64_t minimumBytesPerSecond = 1024;
  // The sink holds the first `resumeFrom` bytes of the file named by
  // `validator` already (kept by an earlier run): the first request asks
  // for the rest only, with If-Range, and starts over as a retry would.
  int64_t resumeFrom = 0;
  std::string validator;
};

class PackageTransfer {
 public:
  virtual ~PackageTransfer() = default;

  // Sets up the transport. False (logged) when it cannot be used.
  virtual bool Init(const TransferSettings& settings) = 0;
  // The absolute URL of the package the next requests ask for.
  virtual void SetUrl(const std::string& url) = 0;
  // Asks for the headers only; the announced length is in `size`.
  virtual TransferResult RequestSize() = 0;
  // GETs the body into `sink`.
  virtual TransferResult RequestBody(const BodyRequest& request,
                                     TransferSink* sink) = 0;
  // GETs the detached signature beside `package_url` (".minisig" added
  // to its path): at most `max_bytes`, whole within `deadline_seconds` of the
  // start, and only a 2xx answer; the text lands in `text`. kTooLong for a
  // larger one; `detail` names the URL and what failed.
  virtual TransferResult FetchSignature(const std::string& package_url,
                                        size_t max_bytes,
                                        int32_t deadline_seconds,
                                        std::string* text) = 0;
  virtual void Cancel() = 0;
};

// This platform's transfer (engine/curl/), not set up yet.
std::unique_ptr<PackageTransfer> MakePackageTransfer();

#endif  // ENGINE_PACKAGE_TRANSFER_H_
