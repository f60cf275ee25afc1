#include "query/curl/curl_failure.h"

#include <cstdlib>
#include <memory>

#include "platform/ca_certificates.h"

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
    return std::string();
  std::string value = text;
  curl_free(text);
  return value;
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

NetworkFailure CurlFailure(CURL* handle, CURLcode code, bool connected) {
  NetworkFailure failure;
  failure.kind = KindOfCurlResult(code, connected);
  failure.detail = curl_easy_strerror(code);
  char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) !=
          CURLE_OK ||
      effective == nullptr)
    return failure;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK)
    return failure;
  failure.host = UrlPart(url.get(), CURLUPART_HOST, 0);
  const std::string port =
      UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port.empty())
    failure.port = static_cast<int>(std::strtol(port.c_str(), nullptr, 10));
  return failure;
}
