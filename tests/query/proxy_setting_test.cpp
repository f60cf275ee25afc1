#include "query/curl/proxy_setting.h"

#include <gtest/gtest.h>

#include "query/curl/ip_address.h"
#include "query/curl/proxy_credentials.h"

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

      // The host and port libcurl connects to, as its URL parser reads
      // them, and addresses compared as numbers.
      {"octal IPv4 is 8.0.0.1, outside 10/8",
       "http://010.0.0.1/",
       {{"http_proxy", kP}, {"no_proxy", "10.0.0.0/8"}},
       kP,
       false},
      {"octal IPv4 is 8.0.0.1",
       "http://010.0.0.1/",
       {{"http_proxy", kP}, {"no_proxy", "8.0.0.1"}},
       "",
       true},
      {"hex and short IPv4 forms",
       "http://0x7f.1/",
       {{"http_proxy", kP}, {"no_proxy", "127.0.0.1"}},
       "",
       true},
      {"IPv4 as one number",
       "http://2130706433/",
       {{"http_proxy", kP}, {"no_proxy", "127.0.0.1"}},
       "",
       true},
      {"an entry in another IPv4 form",
       "http://127.0.0.1/",
       {{"http_proxy", kP}, {"no_proxy", "0177.0.0.01"}},
       "",
       true},
      {"percent-escapes in the host are decoded",
       "http://h%41/",
       {{"http_proxy", kP}, {"no_proxy", "ha"}},
       "",
       true},
      {"one slash after the scheme still names a host",
       "https:/h/://",
       {{"https_proxy", kP}, {"no_proxy", "h"}},
       "",
       true},
      {"a port with leading zeros",
       "http://h:008080/",
       {{"http_proxy", kP}, {"no_proxy", "h:8080"}},
       "",
       true},
      {"an address entry with a trailing dot",
       "http://1.2.3.4/",
       {{"http_proxy", kP}, {"no_proxy", "1.2.3.4."}},
       "",
       true},
      {"an IPv6 entry",
       "http://[2001:db8::1]/",
       {{"http_proxy", kP}, {"no_proxy", "2001:db8::1"}},
       "",
       true},
      {"an IPv6 entry is no other address",
       "http://[2001:db8::c800:1]/",
       {{"http_proxy", kP}, {"no_proxy", "2001:db8::1"}},
       kP,
       false},
      {"an IPv6 block with an IPv4 tail",
       "http://[::ffff:10.1.2.3]/",
       {{"http_proxy", kP}, {"no_proxy", "::ffff:10.0.0.0/104"}},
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
  const struct {
    const char* proxy;
    const char* note;
    const char* address;
  } cases[] = {
      {"http://user:secret@proxy.lan:3128",
       "Using proxy http://***@proxy.lan:3128 for example.com",
       "proxy.lan:3128"},
      {"http://alice:pa/ssW4x@127.0.0.1:3128",
       "Using proxy http://***@127.0.0.1:3128 for example.com",
       "127.0.0.1:3128"},
      {"http://alice:p@ss@w0rd@127.0.0.1:3128/",
       "Using proxy http://***@127.0.0.1:3128 for example.com",
       "127.0.0.1:3128"},
      {"bob:s3cr3t@[::1]:3128",
       "Using proxy http://***@[::1]:3128 for example.com", "[::1]:3128"},
  };
  for (const auto& c : cases) {
    const ProxyChoice choice =
        ChooseProxy("http://example.com/", {{"http_proxy", c.proxy}});
    EXPECT_EQ(c.note, choice.Describe()) << c.proxy;
    EXPECT_EQ(c.address, choice.Address()) << c.proxy;
  }
}

// libcurl's error texts quote the proxy setting as it was given.
TEST(ProxySettingTest, TextsThatQuoteAProxyLoseItsUserPart) {
  const ProxyEnvironment env = {
      {"http_proxy", "http://alice:S3cretPw5@127.0.0.1:99999"},
      {"HTTPS_PROXY", "http://bob:tw o@proxy.lan:1"},
      {"no_proxy", "localhost"}};
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"Unsupported proxy syntax in 'http://alice:S3cretPw5@127.0.0.1:99999'",
       "Unsupported proxy syntax in 'http://***@127.0.0.1:99999'"},
      {"Unsupported proxy syntax in 'http://carol:pa/ss@w@10.0.0.1:3'",
       "Unsupported proxy syntax in 'http://***@10.0.0.1:3'"},
      {"a password with a space: http://bob:tw o@proxy.lan:1 failed",
       "a password with a space: http://***@proxy.lan:1 failed"},
      {"alice:S3cretPw5 alone", "*** alone"},
      {"http://localhost/no/user@here", "http://***@here"},
      {"Could not resolve proxy: 127.0.0.1", "Could not resolve proxy: 127.0.0.1"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.masked, WithoutProxyCredentials(c.text, env)) << c.text;
}

TEST(IpAddressTest, ReadsAddressesAsLibcurlDoes) {
  const struct {
    const char* text;
    const char* same_as;  // nullptr: no address
  } cases[] = {
      {"127.1", "127.0.0.1"},
      {"0x7F.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"010.0.0.1", "8.0.0.1"},
      {"1.0x10000", "1.1.0.0"},
      {"0xFFFFFFFF", "255.255.255.255"},
      {"0x100000000", nullptr},
      {"1.2.3.256", nullptr},
      {"1.256.3", nullptr},
      {"08.1.1.1", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.4.", nullptr},
      {"1..2", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
      {"2001:db8::1", "2001:0db8:0:0:0:0:0:1"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},
      {"1::2::3", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"::1.2.3.4.5", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<IpAddress> read = ParseIpAddress(c.text);
    ASSERT_EQ(c.same_as != nullptr, read.has_value()) << c.text;
    if (read) {
      const std::optional<IpAddress> expected = ParseIpAddress(c.same_as);
      ASSERT_TRUE(expected) << c.same_as;
      EXPECT_EQ(expected->v6, read->v6) << c.text;
      EXPECT_EQ(expected->bytes, read->bytes) << c.text;
    }
  }
}

}  // namespace
