// Fetches the detached signature that lies next to a package: the package
// URL with ".minisig" appended. The text is small and comes from the same
// untrusted server as the package, so the transfer is held to tight rules
// (and a proxy's user part never reaches `error`):
//   - at most kMaxSignatureBytes (4 KB); a larger reply (by its
//     Content-Length or by what arrives) is refused;
//   - http and https only, for the URL and for every redirect;
//   - the connection must be made within the connect time-out, and the
//     transfer fails when no byte arrives for the stall time (30 s each).
//     libcurl measures this as less than one byte a second over the stall
//     time, with a moving window of a few seconds: a server that stops
//     after some bytes is given up up to about 5 s later than one that
//     sends nothing, and one that trickles slower than a byte a second
//     fails as well;
//   - the whole transfer, connection included, must end within the
//     deadline (30 s): a server that drips a few bytes a second stays
//     above the stall limit, yet would hold the run for minutes;
//   - a reply whose HTTP status is not 2xx (after redirects) is refused,
//     so a 404 page never passes for a signature;
//   - the configured user agent and "Cache-control: no-cache", like the
//     package transfer.
// Whether the text is a valid signature is PackageVerifier's question.
//
// Blocking: runs on the calling thread (the engine's worker) until the
// transfer ends; `cancelled` is polled about once a second and whenever
// data moves. Uses a libcurl easy handle of its own, so it may run while no
// other transfer uses the engine's handle; the process must have called
// curl_global_init. Nothing throws.
#ifndef ENGINE_CURL_SIGNATURE_FETCH_H_
#define ENGINE_CURL_SIGNATURE_FETCH_H_

#include <cstddef>
#include <functional>
#include <string>

#include "engine/package_transfer.h"
#include "query/network_failure.h"

struct SignatureFetchOptions {
  std::string user_agent;
  long connect_timeout_seconds = 30;
  // The transfer fails when (about) no byte arrived for this long.
  long stall_seconds = 30;
  // The transfer fails when it has not ended this long after it began.
  long deadline_seconds = 30;
  size_t max_bytes = kMaxSignatureBytes;
  // True ends the transfer as cancelled; null never cancels.
  std::function<bool()> cancelled;
};

// Why a fetch failed, for a caller that decides whether to try again.
struct SignatureFetchFailure {
  // A web page came instead (a body that opens as a page,
  // engine/body_start.h, or HTTP 511): a sign-in page of the network.
  bool webPage = false;
  bool tooLarge = false;
  // The HTTP status of a reply that is not 2xx; 0 otherwise.
  long status = 0;
  // Where the request went and what broke on the network (kind kNone when
  // the server answered), the proxy's part included.
  NetworkFailure network;
  // The request went out on a connection (a time-out is then the server's
  // silence or its deadline, not an unreachable server).
  bool requestSent = false;
};

// GETs SignatureUrlFor(package_url). True with the body in `text`; false
// with a short reason in `error` (naming the URL, the HTTP status or the
// transfer error, "larger than 4096 bytes", "cancelled", a web page) and,
// when `failure` is given, what failed in it.
bool FetchSignature(const std::string& package_url,
                    const SignatureFetchOptions& options,
                    std::string* text,
                    std::string* error,
                    SignatureFetchFailure* failure = nullptr);

#endif  // ENGINE_CURL_SIGNATURE_FETCH_H_
