#include "engine/curl/transfer_rules.h"

#include <curl/curl.h>

namespace {

constexpr long kMaxRedirects = 15;

// A reply must not make a transfer read a local file or talk to another
// kind of server.
bool RestrictToHttp(CURL* handle) {
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85.0 has the text forms
  return curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") ==
             CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") ==
             CURLE_OK;
#else
  const long protocols = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  return curl_easy_setopt(handle, CURLOPT_PROTOCOLS, protocols) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, protocols) ==
             CURLE_OK;
#endif
}

}  // namespace

bool ApplyTransferRules(CURL* handle, const TransferRules& rules) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, rules.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                   rules.connect_timeout_seconds);
  // Below one byte a second over the whole stall time: the server holds
  // the connection without sending, and the run would wait for ever.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, rules.stall_seconds);
  return RestrictToHttp(handle);
}

long ResponseStatus(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool IsSuccessStatus(long status) {
  return status >= 200 && status < 300;
}
