// Where the running system keeps the certificate authorities that TLS
// peers are checked against. A program built for many distributions cannot
// rely on the path its TLS library was built with: each family keeps its
// bundle elsewhere.
//
// Any thread; blocking (a few file checks); nothing throws.
#ifndef PLATFORM_CA_CERTIFICATES_H_
#define PLATFORM_CA_CERTIFICATES_H_

#include <string>
#include <vector>

namespace platform {

// True where the TLS library checks peers against the system's own
// certificate store (Windows' Schannel): no bundle file is needed, and the
// two calls below are not asked.
bool TlsUsesSystemStore();

// The places looked at, in order: the file SSL_CERT_FILE names when it is
// set, then the bundles of Debian and Ubuntu (also Arch), Fedora, openSUSE
// and a few others.
std::vector<std::string> CaCertificateCandidates();

// The first candidate that is a readable file, or "" when there is none.
std::string FindCaCertificateBundle();

}  // namespace platform

#endif  // PLATFORM_CA_CERTIFICATES_H_
