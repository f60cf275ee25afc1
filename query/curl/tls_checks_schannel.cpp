#include "query/curl/tls_checks.h"

void IgnoreCertificateDates(CURL* /*handle*/) {
  // Schannel checks dates as part of its chain check and libcurl has no
  // switch for it; only the name check is left out on Windows.
}

bool FailedForUnknownAuthority(CURL* /*handle*/,
                               CURLcode code,
                               const std::string& error_text) {
  // libcurl's Schannel layer names the chain's failure in its error text:
  // SEC_E_UNTRUSTED_ROOT (0x80090325) when the root is not trusted.
  return code == CURLE_PEER_FAILED_VERIFICATION &&
         (error_text.find("SEC_E_UNTRUSTED_ROOT") != std::string::npos ||
          error_text.find("0x80090325") != std::string::npos);
}
