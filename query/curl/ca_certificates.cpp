/*
 * Points a libcurl handle at the system's certificate authorities, or reports every place it
 * looked when there are none.
 */
#include "query/curl/ca_certificates.h"

#include "platform/ca_certificates.h"

bool UseSystemCertificateAuthorities(CURL* handle, std::string* error) {
  // When TLS uses the system store, nothing is set on the handle.
  if (platform::TlsUsesSystemStore())
    return true;
  const std::string bundle = platform::FindCaCertificateBundle();
  if (!bundle.empty())
    return curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str()) == CURLE_OK;
  std::string looked_in;
  // The candidates are joined with ", " for the message.
  for (const std::string& path : platform::CaCertificateCandidates())
    looked_in += (looked_in.empty() ? "" : ", ") + path;
  *error =
      "No certificate authorities were found on this system, so no secure "
      "(https) server can be verified; looked in " +
      looked_in;
  return false;
}
