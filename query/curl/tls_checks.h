// What the query transport asks of the TLS library that libcurl is built
// on: OpenSSL on Linux (tls_checks_openssl.cpp), Schannel on Windows
// (tls_checks_schannel.cpp); the build links the one that matches.
//
// Any thread, on a handle that thread owns; nothing throws.
#ifndef QUERY_CURL_TLS_CHECKS_H_
#define QUERY_CURL_TLS_CHECKS_H_

#include <curl/curl.h>

#include <string>

// With security 1 a peer's certificate dates go unchecked, like its name.
// Where the TLS library offers no such switch the dates are checked.
void IgnoreCertificateDates(CURL* handle);

// Whether the transfer on `handle`, ended with `code` and `error_text`,
// failed only because its peer's certificate authority is not trusted (the
// one failure a second attempt without that check may overcome).
bool FailedForUnknownAuthority(CURL* handle,
                               CURLcode code,
                               const std::string& error_text);

#endif  // QUERY_CURL_TLS_CHECKS_H_
