#include "query/network_failure.h"

#include <gtest/gtest.h>

#include <string>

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
       "check its TLS certificate against (the installer looked in "
       "/etc/ssl/certs/ca-certificates.crt, "},
      {Failure(Kind::kNoCertificateAuthorities),
       "). Install the system's CA certificates package (ca-certificates on "
       "Debian and Ubuntu) and try again."},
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
  };
  for (const auto& c : kCases) {
    const std::string text =
        ExplainNetworkFailure(c.failure, "the web service");
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
  EXPECT_EQ(ExplainNetworkFailure(NetworkFailure(), "the web service"), "");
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
