/*
 * Lists the places a CA bundle may be: SSL_CERT_FILE first, when it is set and not empty, then
 * well-known distribution paths. It picks the first readable regular file among them.
 */
#include "platform/ca_certificates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

constexpr const char* kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu, Arch, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, Arch
};

bool IsReadableFile(const std::string& path) {
  struct stat info;
  // stat follows links, so a link to a bundle counts.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), R_OK) == 0;
}

}  // namespace

bool TlsUsesSystemStore() {
  return false;
}

std::vector<std::string> CaCertificateCandidates() {
  std::vector<std::string> candidates;
  const char* chosen = std::getenv("SSL_CERT_FILE");
  if (chosen && *chosen)
    candidates.emplace_back(chosen);
  // Each place once: a message lists them.
  for (const char* bundle : kBundles) {
    // Only the front entry can repeat a bundle path: when the variable names one of them, that
    // path stays first and is not listed again.
    if (candidates.empty() || candidates.front() != bundle)
      candidates.emplace_back(bundle);
  }
  return candidates;
}

std::string FindCaCertificateBundle() {
  for (const std::string& path : CaCertificateCandidates()) {
    if (IsReadableFile(path))
      return path;
  }
  // Empty when no candidate is a readable regular file.
  return std::string();
}

}  // namespace platform
