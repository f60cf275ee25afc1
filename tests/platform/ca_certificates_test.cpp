// Which CA bundle the transfers use: SSL_CERT_FILE first when it names a
// readable file, else the first of the distributions' usual places.
#include "platform/ca_certificates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/common/temp_folder.h"

namespace {

class CertFileVariable {
 public:
  explicit CertFileVariable(const std::string& value) {
    const char* old = getenv("SSL_CERT_FILE");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("SSL_CERT_FILE", value.c_str(), 1);
  }
  ~CertFileVariable() {
    if (had_)
      setenv("SSL_CERT_FILE", old_.c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(CaCertificatesTest, ReadableFileNamedBySslCertFileComesFirst) {
  TempFolder folder;
  const std::string bundle = folder.Join("bundle.pem");
  std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n";
  CertFileVariable variable(bundle);
  EXPECT_EQ(platform::FindCaCertificateBundle(), bundle);
  EXPECT_EQ(platform::CaCertificateCandidates().front(), bundle);
}

TEST(CaCertificatesTest, UnusableSslCertFileIsPassedOver) {
  TempFolder folder;
  for (const std::string& named :
       {folder.path(), folder.Join("missing.pem"), std::string()}) {
    CertFileVariable variable(named);
    const std::string found = platform::FindCaCertificateBundle();
    EXPECT_TRUE(found.empty() || found[0] == '/') << found;
    EXPECT_NE(found, named);
    if (!found.empty()) {
      EXPECT_TRUE(std::ifstream(found).good()) << found;
    }
  }
}

// A variable that names one of the usual places lists it once: the list
// is what a user reads as "where the installer looked".
TEST(CaCertificatesTest, EachPlaceIsListedOnce) {
  CertFileVariable variable("/etc/pki/tls/certs/ca-bundle.crt");
  const std::vector<std::string> places = platform::CaCertificateCandidates();
  EXPECT_EQ(places.front(), "/etc/pki/tls/certs/ca-bundle.crt");
  EXPECT_EQ(std::count(places.begin(), places.end(), places.front()), 1);
  EXPECT_EQ(places.size(), 5u);
}

}  // namespace
