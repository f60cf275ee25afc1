#include "query/network_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ca_certificates.h"

namespace {

using Kind = NetworkFailure::Kind;

NetworkFailure Failure(Kind kind,
                       long status = 0,
                       const std::string& message = std::string()) {
  NetworkFailure failure;
  failure.kind = kind;
  failure.host = "updates.example.test";
  failure.port = 8443;
  failure.status = status;
  failure.message = message;
  return failure;
}

NetworkFailure Deadline(long seconds) {
  NetworkFailure failure = Failure(Kind::kDeadline);
  failure.seconds = seconds;
  return failure;
}

NetworkFailure Through(Kind kind, long status = 0) {
  NetworkFailure failure = Failure(kind, status);
  failure.proxy = "127.0.0.1:3128";
  return failure;
}

NetworkFailure AtProxy(Kind kind, long status = 0) {
  NetworkFailure failure = Through(kind, status);
  failure.atProxy = true;
  failure.host = "127.0.0.1";
  failure.port = 3128;
  return failure;
}

TEST(NetworkFailureTest, EachKindSaysWhatTheUserCanCheck) {
  const struct {
    NetworkFailure failure;
    const char* expected;
  } kCases[] = {
      {Failure(Kind::kRefused),
       "The web service at updates.example.test:8443 could not be reached: "
       "the connection was refused."},
      {Failure(Kind::kTimedOut),
       "The web service at updates.example.test:8443 did not answer in time"},
      {Failure(Kind::kNameNotFound),
       "could not be reached: the name updates.example.test was not found."},
      {Failure(Kind::kCertificateRefused),
       "could not be reached: its TLS certificate was refused."},
      {Failure(Kind::kNoCertificateAuthorities),
       "could not be reached: this system has no certificate authorities to "
       "check its TLS certificate against"},
      {Failure(Kind::kErrorReply, 0, "unknown topic X"),
       "The web service answered with an error: \"unknown topic X\"."},
      {Failure(Kind::kOfflineReply, 0, "maintenance until 9"),
       "The web service answered that it is offline: \"maintenance until "
       "9\"."},
      {Failure(Kind::kHttpStatus, 404),
       "The package is not on the server (HTTP status 404)"},
      {Failure(Kind::kHttpStatus, 502), "The server failed (HTTP status 502)"},
      {Failure(Kind::kHttpStatus, 403),
       "The web service refused the request (HTTP status 403)."},
      {Failure(Kind::kCut), "The transfer from the web service was cut."},
      {Failure(Kind::kHttpStatus, 511),
       "The network wants you to sign in before it lets the installer "
       "through (HTTP status 511)."},
      {Deadline(60),
       "The web service did not answer in time: no whole reply came within "
       "60 seconds."},
      // The proxy's own failures name the proxy, not the service.
      {AtProxy(Kind::kRefused),
       "The proxy at 127.0.0.1:3128 could not be reached: the connection was "
       "refused."},
      {AtProxy(Kind::kNameNotFound),
       "The proxy at 127.0.0.1:3128 could not be reached: the name 127.0.0.1 "
       "was not found."},
      {AtProxy(Kind::kTimedOut),
       "The proxy at 127.0.0.1:3128 did not answer in time"},
      {AtProxy(Kind::kHttpStatus, 403),
       "The proxy at 127.0.0.1:3128 refused the request (HTTP status 403)."},
      {AtProxy(Kind::kProxyAuth),
       "The proxy at 127.0.0.1:3128 asks for a user name and password (HTTP "
       "status 407)."},
      // Through a proxy that works, the service is still the subject.
      {Through(Kind::kHttpStatus, 502), "The server failed (HTTP status 502)"},
  };
  for (const auto& c : kCases) {
    const std::string text =
        ExplainNetworkFailure(c.failure, "the web service");
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
  EXPECT_EQ(ExplainNetworkFailure(NetworkFailure(), "the web service"), "");
}

// What happened and what to do are two paragraphs of a box: the step is
// never inside the explanation, and each kind gets the step that helps.
TEST(NetworkFailureTest, EachKindHasOneStepApartFromItsExplanation) {
  const struct {
    NetworkFailure failure;
    const char* step;
  } kCases[] = {
      {Failure(Kind::kRefused), "Check that you are online"},
      {Failure(Kind::kHttpStatus, 503), "Try again later."},
      {Failure(Kind::kHttpStatus, 511), "Sign in to the network and try again."},
      {Deadline(60), "Check your network connection and try again later."},
      {AtProxy(Kind::kRefused), "Check the proxy setting (http_proxy"},
      {AtProxy(Kind::kHttpStatus, 403), "Check the proxy setting"},
      {AtProxy(Kind::kProxyAuth), "(http://user:password@host:port)"},
      {Through(Kind::kHttpStatus, 502), "Try again later."},
      {Failure(Kind::kNoCertificateAuthorities),
       "Install the system's CA certificates package (ca-certificates on "
       "Debian and Ubuntu) and try again."},
  };
  for (const auto& c : kCases) {
    const std::string step = NetworkFailureAdvice(c.failure);
    EXPECT_NE(step.find(c.step), std::string::npos) << step;
    const std::string text =
        ExplainNetworkFailure(c.failure, "the web service");
    EXPECT_EQ(text.find(step), std::string::npos) << text;
    EXPECT_EQ(text.find("try again"), std::string::npos) << text;
    EXPECT_EQ(text.find("Check "), std::string::npos) << text;
  }
  EXPECT_EQ(NetworkFailureAdvice(NetworkFailure()), "");
}

TEST(NetworkFailureTest, NoCertificateAuthoritiesNamesWhereTheyWereLookedFor) {
  const std::string text = ExplainNetworkFailure(
      Failure(Kind::kNoCertificateAuthorities), "the web service");
  const std::vector<std::string> places = platform::CaCertificateCandidates();
  if (platform::TlsUsesSystemStore()) {
    // No file was looked for: nothing to name.
    EXPECT_TRUE(places.empty());
    EXPECT_EQ(text.find("looked in"), std::string::npos) << text;
  } else {
    ASSERT_GE(places.size(), 2u);
    EXPECT_NE(text.find("certificate against (the installer looked in " +
                        places.front() + ", "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(", " + places.back() + ")."),
              std::string::npos)
        << text;
  }
}

TEST(NetworkFailureTest, ServiceWordsAreBoundedAndEscaped) {
  const struct {
    std::string text;
    std::string quoted;
  } kCases[] = {
      {"plain words", "plain words"},
      {"two\nlines\tand\r\x1b[2J\x7f", "two\\nlines\\tand\\r\\x1B[2J\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {std::string(250, 'a'), std::string(200, 'a') + "..."},
      // A two-byte character across the limit is left out whole.
      {std::string(199, 'a') + "\xC3\xA9" + "b", std::string(199, 'a') + "..."},
      {std::string(198, 'a') + "\xC3\xA9" + "b",
       std::string(198, 'a') + "\xC3\xA9..."},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(QuoteServiceText(c.text), c.quoted);
  // The service's own words reach the box quoted that way, and only so.
  const std::string text = ExplainNetworkFailure(
      Failure(Kind::kErrorReply, 0, std::string(300, 'x') + "\n"),
      "the web service");
  EXPECT_NE(text.find("\"" + std::string(200, 'x') + "...\""),
            std::string::npos);
  EXPECT_EQ(text.find(std::string(201, 'x')), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
