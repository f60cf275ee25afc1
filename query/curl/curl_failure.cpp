#include "query/curl/curl_failure.h"

#include <cstdlib>

#include "query/curl/curl_url.h"
#include "query/curl/proxy_credentials.h"

#include "platform/ca_certificates.h"

namespace {

// Where the transfer went (the URL's host and port) and how it failed.
NetworkFailure PlainFailure(CURL* handle, CURLcode code, bool connected) {
  NetworkFailure failure;
  failure.kind = KindOfCurlResult(code, connected);
  failure.detail = curl_easy_strerror(code);
  char* effective = nullptr;
  CurlUrl url;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) !=
          CURLE_OK ||
      effective == nullptr || !ReadCurlUrl(effective, 0, &url))
    return failure;
  failure.host = url.host;
  failure.port = url.port;
  return failure;
}

// The failure names the proxy ("host:port", "[v6]:port") as the place.
void PlaceAtProxy(NetworkFailure* failure) {
  failure->atProxy = true;
  std::string host = failure->proxy;
  failure->port = 0;
  const size_t colon = host.rfind(':');
  const size_t close = host.rfind(']');
  if (colon != std::string::npos &&
      (close == std::string::npos || close < colon)) {
    failure->port =
        static_cast<int>(std::strtol(host.c_str() + colon + 1, nullptr, 10));
    host.erase(colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  failure->host = host;
}

// The proxy's part in a failed request.
void NoteProxyFailure(CURL* handle,
                      CURLcode code,
                      bool connected,
                      NetworkFailure* failure) {
  using Kind = NetworkFailure::Kind;
  long tunnel = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (tunnel == 407 || status == 407) {
    failure->kind = Kind::kProxyAuth;
    failure->status = 407;
  } else if (tunnel >= 300) {
    // The proxy refused to open the tunnel; the service never answered.
    failure->kind = Kind::kHttpStatus;
    failure->status = tunnel;
  } else if (code == CURLE_COULDNT_RESOLVE_PROXY) {
    // Also a setting libcurl cannot read (a port past 65535): its own
    // words say which.
    failure->kind = Kind::kUnreachable;
  } else if (connected || code == CURLE_OK ||
             failure->kind == Kind::kCertificateRefused ||
             failure->kind == Kind::kNoCertificateAuthorities) {
    return;
  }
  PlaceAtProxy(failure);
}

}  // namespace

NetworkFailure::Kind KindOfCurlResult(CURLcode code, bool connected) {
  using Kind = NetworkFailure::Kind;
  switch (code) {
    case CURLE_OK:
      return Kind::kNone;
    case CURLE_COULDNT_CONNECT:
      return Kind::kRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Kind::kNameNotFound;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::kTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      // With nothing to check against, every certificate is refused: a
      // proxy is not the likely cause then.
      return platform::FindCaCertificateBundle().empty()
                 ? Kind::kNoCertificateAuthorities
                 : Kind::kCertificateRefused;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return connected ? Kind::kCut : Kind::kUnreachable;
    default:
      return Kind::kUnreachable;
  }
}

NetworkFailure CurlFailure(CURL* handle,
                           CURLcode code,
                           bool connected,
                           const std::string& proxy) {
  NetworkFailure failure = PlainFailure(handle, code, connected);
  failure.proxy = proxy;
  if (!proxy.empty())
    NoteProxyFailure(handle, code, connected, &failure);
  return failure;
}

std::string CurlErrorText(CURLcode code, const char* error_buffer) {
  const bool has_text = error_buffer != nullptr && error_buffer[0] != '\0';
  return WithoutProxyCredentials(has_text ? std::string(error_buffer)
                                          : curl_easy_strerror(code));
}
