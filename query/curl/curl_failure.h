// What a libcurl result means to a user (query/network_failure.h). Shared
// by the query transport and the package transfers.
//
// Any thread; nothing throws.
#ifndef QUERY_CURL_CURL_FAILURE_H_
#define QUERY_CURL_CURL_FAILURE_H_

#include <curl/curl.h>

#include <string>

#include "query/network_failure.h"

// `connected`: the connection was made, so a broken one was cut rather
// than never made. kNone for CURLE_OK.
NetworkFailure::Kind KindOfCurlResult(CURLcode code, bool connected);

// The host and port of the transfer's URL (the effective one after
// redirects), with `kind` and libcurl's words in `detail`. With a proxy
// (`proxy`, its "host:port"; empty for none) a connection that was never
// made is the proxy's failure, and so is a refused tunnel: a 407 (from
// the proxy, to CONNECT or to a plain request) is kProxyAuth, which no
// retry mends.
NetworkFailure CurlFailure(CURL* handle,
                           CURLcode code,
                           bool connected,
                           const std::string& proxy);

// libcurl's words for a failed transfer: the error buffer's text when it
// holds one, else the code's own; never with a proxy's user part (it may
// quote the proxy setting, proxy_credentials.h).
std::string CurlErrorText(CURLcode code, const char* error_buffer);

#endif  // QUERY_CURL_CURL_FAILURE_H_
