// The TLS path of the curl transport against a real loopback server whose
// certificate fails every check security 1 relaxes: an unknown authority
// (self-signed), a name that is not the host, and dates long past.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <thread>

#include "query/curl/curl_failure.h"
#include "query/curl/server_query_curl_impl.h"
#include "query_fixture.h"

namespace {

struct X509Deleter {
  // Lets unique_ptr release the certificate with X509_free.
  void operator()(X509* cert) const { X509_free(cert); }
};

// Self-signed for "elsewhere.invalid", valid for one day two days ago.
std::unique_ptr<X509, X509Deleter> MakeExpiredCertificate(EVP_PKEY* key) {
  std::unique_ptr<X509, X509Deleter> cert(X509_new());
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  // Start and end are two days and one day before the current time, so the certificate has already
  // expired.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -2 * 24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), -1 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>("elsewhere.invalid"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key, EVP_sha256());
  return cert;
}

class TlsTransportTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // Takes away the fixture's transport factory so queries reach the loopback server rather than
    // the fake network.
    SetServerQueryTransportFactory(nullptr);
    // curl reads these proxy variables, and a set one would carry the loopback connection away
    // from the local server.
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");
    // Key generation is slow; one key serves every test.
    static EVP_PKEY* const key = EVP_RSA_gen(2048);
    ASSERT_NE(nullptr, key);
    cert_ = MakeExpiredCertificate(key);
    server_ = std::make_unique<httplib::SSLServer>(cert_.get(), key);
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/query.php", [this](const httplib::Request&,
                                      httplib::Response& response) {
      // Counts requests that got through the handshake, so a refused certificate leaves it at 0.
      ++requests_;
      response.set_content("#56A7DFD7\n[VALUES]\nsecure=1\n", "text/plain");
    });
    // The OS picks a free port; a failure returns a value that is not positive.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Points queries at the local server on its chosen port.
    SetInetHost("127.0.0.1:" + std::to_string(port_));
  }
  void TearDown() override {
    if (thread_.joinable()) {
      // Waits until the listen loop runs, so stop() reaches a running server and join() returns.
      while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      server_->stop();
      thread_.join();
    }
    QueryTest::TearDown();
  }

  std::unique_ptr<X509, X509Deleter> cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<int> requests_{0};
  int port_ = 0;
};

// A package transfer verifies the certificate; the user is told that it
// was refused, and where, rather than that something failed.
TEST_F(TlsTransportTest, RefusedCertificateIsToldAsSuch) {
  CURL* handle = curl_easy_init();
  ASSERT_NE(nullptr, handle);
  const std::string url =
      "https://127.0.0.1:" + std::to_string(port_) + "/query.php";
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals, which matters while the server thread runs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A plain handle keeps curl's default certificate checks, so the handshake fails.
  const CURLcode code = curl_easy_perform(handle);
  const NetworkFailure failure = CurlFailure(handle, code, false, "");
  curl_easy_cleanup(handle);
  EXPECT_EQ(NetworkFailure::Kind::kCertificateRefused, failure.kind);
  EXPECT_EQ("127.0.0.1", failure.host);
  EXPECT_EQ(port_, failure.port);
  EXPECT_EQ("The package server at 127.0.0.1:" + std::to_string(port_) +
                " could not be reached: its TLS certificate was refused. A "
                "proxy or firewall may be intercepting the connection.",
            ExplainNetworkFailure(failure, "the package server"));
  // The handshake failed before any HTTP request was sent.
  EXPECT_EQ(0, requests_.load());
}

TEST_F(TlsTransportTest, UntrustedCertificateIsAcceptedOnTheOneRetry) {
  ServerQuery owner;
  owner.request = "/query.php?x=1";
  ServerQueryCurlImpl transport(&owner);
  // Security 1 relaxes the checks that the certificate fails.
  transport.SetSecurity(1);
  ASSERT_TRUE(transport.Connect());
  ASSERT_TRUE(transport.OpenRequest(false));
  // The URL is the https scheme, the host set in SetUp and the owner's request path.
  EXPECT_EQ("https://127.0.0.1:" + std::to_string(port_) + "/query.php?x=1",
            transport.url());
  ASSERT_TRUE(transport.SendRequest("", 0)) << transport.GetLastErrorText();
  std::string reply;
  transport.ReadResponse(reply);
  EXPECT_EQ("#56A7DFD7\n[VALUES]\nsecure=1\n", reply);
  // The first attempt was refused, and the retry reached the server once.
  EXPECT_EQ(1, requests_.load());
  // One print line, so exactly one retry was made.
  EXPECT_EQ(std::vector<std::string>{"HttpFile::SendRequest(): HttpSendRequest "
                                     "failed due to invalid CA; retrying..."},
            Recorded().prints);
}

TEST_F(TlsTransportTest, PlainHttpToATlsServerIsAFailedSend) {
  ServerQuery query;
  EXPECT_FALSE(SendPlain(query));
  // The query goes to a TLS server over plain HTTP, as the test name says, and fails as a send
  // with code 3. No retry line is printed.
  EXPECT_EQ(3, query.errorCode);
  EXPECT_TRUE(Recorded().prints.empty());
}

}  // namespace
