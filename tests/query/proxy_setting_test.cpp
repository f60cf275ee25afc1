#include "query/curl/proxy_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* what;
  std::string url;
  ProxyEnvironment env;
  std::string proxy;  // empty: direct
  bool excluded;
};

const std::string kP = "http://127.0.0.1:3128";

std::vector<Case> Cases() {
  return {
      {"nothing set", "http://example.com/", {}, "", false},
      {"http_proxy for http",
       "http://example.com/q",
       {{"http_proxy", "http://127.0.0.1:3128"}},
       kP,
       false},
      {"upper-case HTTP_PROXY alone counts",
       "http://example.com/",
       {{"HTTP_PROXY", "http://127.0.0.1:3128"}},
       kP,
       false},
      {"lower case wins over upper case",
       "http://example.com/",
       {{"http_proxy", kP}, {"HTTP_PROXY", "http://other:1"}},
       kP,
       false},
      {"empty lower case counts as unset",
       "http://example.com/",
       {{"http_proxy", ""}, {"HTTP_PROXY", kP}},
       kP,
       false},
      {"http_proxy does not serve https",
       "https://example.com/",
       {{"http_proxy", "http://other:1"}},
       "",
       false},
      {"https_proxy for https",
       "https://example.com/",
       {{"http_proxy", "http://other:1"}, {"HTTPS_PROXY", kP}},
       kP,
       false},
      {"all_proxy when the scheme has none",
       "https://example.com/",
       {{"ALL_PROXY", kP}},
       kP,
       false},
      {"the scheme's own before all_proxy",
       "http://example.com/",
       {{"all_proxy", "http://other:1"}, {"http_proxy", kP}},
       kP,
       false},
      {"no scheme means http",
       "http://example.com/",
       {{"http_proxy", " 127.0.0.1:3128/ "}},
       kP,
       false},
      {"socks kept as given",
       "http://example.com/",
       {{"all_proxy", "socks5h://127.0.0.1:1080"}},
       "socks5h://127.0.0.1:1080",
       false},
      {"scheme of the URL without case",
       "HTTP://Example.COM/",
       {{"http_proxy", kP}},
       kP,
       false},

      {"no_proxy star",
       "http://example.com/",
       {{"http_proxy", kP}, {"no_proxy", "*"}},
       "",
       true},
      {"no_proxy star inside a list is a name",
       "http://example.com/",
       {{"http_proxy", kP}, {"no_proxy", "a.org,*x"}},
       kP,
       false},
      {"no_proxy exact host",
       "http://example.com:8080/",
       {{"http_proxy", kP}, {"no_proxy", "other.org, example.com"}},
       "",
       true},
      {"no_proxy host covers subdomains",
       "http://www.example.com/",
       {{"http_proxy", kP}, {"no_proxy", "example.com"}},
       "",
       true},
      {"no_proxy leading dot covers the domain",
       "http://example.com/",
       {{"http_proxy", kP}, {"no_proxy", ".example.com"}},
       "",
       true},
      {"no_proxy star-dot covers subdomains",
       "http://a.b.example.com/",
       {{"http_proxy", kP}, {"no_proxy", "*.example.com"}},
       "",
       true},
      {"no_proxy is no bare suffix",
       "http://badexample.com/",
       {{"http_proxy", kP}, {"no_proxy", "example.com"}},
       kP,
       false},
      {"no_proxy without case, trailing dots",
       "http://WWW.Example.com./",
       {{"http_proxy", kP}, {"NO_PROXY", "EXAMPLE.COM."}},
       "",
       true},
      {"lower-case no_proxy wins",
       "http://example.com/",
       {{"http_proxy", kP},
        {"no_proxy", "other.org"},
        {"NO_PROXY", "example.com"}},
       kP,
       false},
      {"no_proxy spaces separate too",
       "http://b.org/",
       {{"http_proxy", kP}, {"no_proxy", "a.org  b.org"}},
       "",
       true},
      {"no_proxy with the URL's port",
       "http://example.com:8080/",
       {{"http_proxy", kP}, {"no_proxy", "example.com:8080"}},
       "",
       true},
      {"no_proxy with another port",
       "http://example.com/",
       {{"http_proxy", kP}, {"no_proxy", "example.com:8080"}},
       kP,
       false},
      {"no_proxy https default port",
       "https://example.com/",
       {{"https_proxy", kP}, {"no_proxy", "example.com:443"}},
       "",
       true},

      {"no_proxy IPv4 address",
       "http://127.0.0.1:18765/query.php?a=1",
       {{"http_proxy", kP}, {"no_proxy", "127.0.0.1"}},
       "",
       true},
      {"no_proxy other IPv4 address",
       "http://127.0.0.2/",
       {{"http_proxy", kP}, {"no_proxy", "127.0.0.1"}},
       kP,
       false},
      {"no_proxy IPv4 block",
       "http://10.1.2.3/",
       {{"http_proxy", kP}, {"no_proxy", "10.0.0.0/8"}},
       "",
       true},
      {"no_proxy IPv4 block miss",
       "http://11.1.2.3/",
       {{"http_proxy", kP}, {"no_proxy", "10.0.0.0/8"}},
       kP,
       false},
      {"no_proxy address is no name suffix",
       "http://10.0.0.1/",
       {{"http_proxy", kP}, {"no_proxy", "0.0.1"}},
       kP,
       false},
      {"no_proxy IPv6 address",
       "http://[::1]:8080/",
       {{"http_proxy", kP}, {"no_proxy", "::1"}},
       "",
       true},
      {"no_proxy bracketed IPv6",
       "http://[0:0::1]/",
       {{"http_proxy", kP}, {"no_proxy", "[::1]"}},
       "",
       true},
      {"no_proxy IPv6 block",
       "http://[fd12:3456::7]/",
       {{"http_proxy", kP}, {"no_proxy", "fd00::/8"}},
       "",
       true},
      {"no_proxy IPv6 block miss",
       "http://[fe80::1]/",
       {{"http_proxy", kP}, {"no_proxy", "fd00::/8"}},
       kP,
       false},
      {"no_proxy IPv4 never matches IPv6",
       "http://[::ffff:127.0.0.1]/",
       {{"http_proxy", kP}, {"no_proxy", "127.0.0.1"}},
       kP,
       false},
      {"credentials in the URL are no host",
       "http://me:pw@example.com/",
       {{"http_proxy", kP}, {"no_proxy", "example.com"}},
       "",
       true},
  };
}

TEST(ProxySettingTest, ChoosesAsOtherProgramsDo) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const ProxyChoice choice = ChooseProxy(c.url, c.env);
    EXPECT_EQ(c.proxy, choice.proxy);
    EXPECT_EQ(c.excluded, choice.excluded);
  }
}

TEST(ProxySettingTest, DescribesTheChoiceForTheLog) {
  const ProxyEnvironment env = {{"http_proxy", "127.0.0.1:3128"},
                                {"no_proxy", "localhost"}};
  EXPECT_EQ("Using proxy http://127.0.0.1:3128 for example.com",
            ChooseProxy("http://example.com/query.php?x", env).Describe());
  EXPECT_EQ("Using no proxy for localhost",
            ChooseProxy("http://localhost/", env).Describe());
  EXPECT_EQ("", ChooseProxy("http://example.com/", {}).Describe());
  EXPECT_EQ("fe80::1", ChooseProxy("http://[fe80::1]:80/", {}).host);
}

TEST(ProxySettingTest, TheLogNeverShowsProxyCredentials) {
  const std::string note =
      ChooseProxy("http://example.com/",
                  {{"http_proxy", "http://user:secret@proxy.lan:3128"}})
          .Describe();
  EXPECT_EQ("Using proxy http://***@proxy.lan:3128 for example.com", note);
}

}  // namespace
