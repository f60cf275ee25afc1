// Why an exchange with a web service failed, in terms a user can check for
// himself: is the service there at all, did it answer with an error, is the
// package missing, was the transfer cut. Transports classify what they saw
// (query/curl/curl_failure.h); the failure box tells it in plain words.
//
// Plain values and pure functions: any thread, nothing throws.
#ifndef QUERY_NETWORK_FAILURE_H_
#define QUERY_NETWORK_FAILURE_H_

#include <string>

struct NetworkFailure {
  enum class Kind {
    kNone,
    // The service cannot be reached at `host`:`port`.
    kRefused,
    kTimedOut,
    kNameNotFound,
    kCertificateRefused,
    // The system has no certificate authorities to check one against.
    kNoCertificateAuthorities,
    kUnreachable,  // any other failure before an answer; `detail` says which
    // It answered, but not with what was asked for.
    kErrorReply,    // `message`: its own words
    kOfflineReply,  // `message`: its own words
    kNotAReply,     // no reply of the service's protocol
    kHttpStatus,    // `status`
    kCut,           // the answer ended early; `detail` may say where
    // A whole reply did not come within the exchange's time limit
    // (`seconds`), however the service kept the connection alive.
    kDeadline,
    // The proxy (`proxy`) wants a user name and password (HTTP 407).
    kProxyAuth,
  };

  Kind kind = Kind::kNone;
  std::string host;
  int port = 0;
  long status = 0;
  // Received from the service; quoted (bounded and escaped) when shown.
  std::string message;
  // The transport's own words for an unusual failure.
  std::string detail;
  // kDeadline: the time limit that ran out.
  long seconds = 0;
  // The proxy the request went through ("host:port"); empty: none.
  std::string proxy;
  // The failure is the proxy's (it could not be reached, or refused the
  // request): `host` and `port` are then the proxy's.
  bool atProxy = false;
};

// Service text as a box may show it: at most `limit` characters of it, with
// control characters (and backslashes) escaped as \n, \t, \xNN, and "..."
// where it was cut.
std::string QuoteServiceText(const std::string& text, size_t limit = 200);

// What went wrong, without a "What happened:" prefix and without advice;
// `what` names the asked-for thing ("the web service", "the package
// server"). Empty for Kind::kNone.
std::string ExplainNetworkFailure(const NetworkFailure& failure,
                                  const std::string& what);

// The one step a person can take about the failure ("Check your network
// connection and try again."); empty for Kind::kNone.
std::string NetworkFailureAdvice(const NetworkFailure& failure);

#endif  // QUERY_NETWORK_FAILURE_H_
