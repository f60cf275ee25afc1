// What a libcurl result means to a user (query/network_failure.h). Shared
// by the query transport and the package transfers.
//
// Any thread; nothing throws.
#ifndef QUERY_CURL_CURL_FAILURE_H_
#define QUERY_CURL_CURL_FAILURE_H_

#include <curl/curl.h>

#include "query/network_failure.h"

// `connected`: the connection was made, so a broken one was cut rather
// than never made. kNone for CURLE_OK.
NetworkFailure::Kind KindOfCurlResult(CURLcode code, bool connected);

// The host and port of the transfer's URL (the effective one after
// redirects), with `kind` and libcurl's words in `detail`.
NetworkFailure CurlFailure(CURL* handle, CURLcode code, bool connected);

#endif  // QUERY_CURL_CURL_FAILURE_H_
