#include "query/curl/tls_checks.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {

CURLcode ClearTimeCheck(CURL*, void* ssl_context, void*) {
  X509_STORE* store =
      SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  X509_STORE_set_flags(store, X509_V_FLAG_NO_CHECK_TIME);
  return CURLE_OK;
}

}  // namespace

void IgnoreCertificateDates(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &ClearTimeCheck);
}

bool FailedForUnknownAuthority(CURL* handle,
                               CURLcode code,
                               const std::string& /*error_text*/) {
  if (code != CURLE_PEER_FAILED_VERIFICATION)
    return false;
  long verify_result = 0;
  curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return true;
    default:
      return false;
  }
}
