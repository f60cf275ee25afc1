#include "platform/ca_certificates.h"

namespace platform {

bool TlsUsesSystemStore() {
  // libcurl is built on Schannel, which asks Windows' certificate store.
  return true;
}

std::vector<std::string> CaCertificateCandidates() {
  return {};
}

std::string FindCaCertificateBundle() {
  return std::string();
}

}  // namespace platform
