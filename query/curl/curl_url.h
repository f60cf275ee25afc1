// A URL as libcurl's own URL parser reads it, so that what the transport
// judges (the proxy to use, the place to name in a failure) is the host
// and port libcurl really connects to: percent-escapes decoded, IPv4 in
// any of its forms written as four decimal numbers ("http://0x7f.1/" is
// 127.0.0.1), a port with leading zeros read as its number.
//
// Pure; any thread; nothing throws.
#ifndef QUERY_CURL_CURL_URL_H_
#define QUERY_CURL_CURL_URL_H_

#include <string>

struct CurlUrl {
  // Lower case, as libcurl keeps it.
  std::string scheme;
  // As libcurl gives it: an IPv6 address in brackets.
  std::string host;
  // The URL's own, else the scheme's; 0 when neither is known.
  int port = 0;
};

// `flags` are libcurl's CURLU_* flags for reading it. False when libcurl
// cannot read `url`.
bool ReadCurlUrl(const std::string& url, unsigned flags, CurlUrl* parts);

#endif  // QUERY_CURL_CURL_URL_H_
