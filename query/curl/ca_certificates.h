// The certificate authorities a libcurl handle checks TLS peers against:
// those of the running system (platform/ca_certificates.h), not the path
// libcurl was built with, which the shipped, statically linked installer
// carries from its build system to machines that may keep them elsewhere.
//
// Any thread, on a handle that thread owns; nothing throws.
#ifndef QUERY_CURL_CA_CERTIFICATES_H_
#define QUERY_CURL_CA_CERTIFICATES_H_

#include <curl/curl.h>

#include <string>

// Sets the handle's CA bundle. Returns false when the system has none, with
// `error` saying so and naming every place looked at; the handle is left
// as it was, so plain HTTP still works.
bool UseSystemCertificateAuthorities(CURL* handle, std::string* error);

#endif  // QUERY_CURL_CA_CERTIFICATES_H_
