/*
 * Reads a URL with libcurl's URL API and copies out its scheme, host and port. The CURLU handle
 * lives only inside ReadCurlUrl and UrlDeleter frees it on every return, while UrlPart copies each
 * string libcurl allocates into a std::string before handing it back through curl_free.
 */
#include "query/curl/curl_url.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  // A part libcurl cannot supply comes back as an empty string.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
    return std::string();
  std::string value = text;
  curl_free(text);
  return value;
}

}  // namespace

bool ReadCurlUrl(const std::string& url, unsigned flags, CurlUrl* parts) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), flags) !=
          CURLUE_OK)
    return false;
  parts->scheme = UrlPart(parsed.get(), CURLUPART_SCHEME, 0);
  parts->host = UrlPart(parsed.get(), CURLUPART_HOST, 0);
  const std::string port =
      UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts->port =
      port.empty() ? 0 : static_cast<int>(std::strtol(port.c_str(), nullptr, 10));
  return true;
}
