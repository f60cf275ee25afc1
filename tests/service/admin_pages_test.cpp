// The dashboard over HTTP: who gets in, what it shows, and that uploaded
// text stays text.
#include "service/admin_pages.h"

#include <gtest/gtest.h>

#include "tests/service/service_fixture.h"

namespace {

class AdminPagesTest : public ServiceFixture {
 protected:
  void Upload(const std::string& log) {
    auto reply = Client().Post(
        "/query.php?upload_metrics=1",
        httplib::Params{{"dest_pathname", "Logs/x - demo - C.txt"},
                        {"data", log}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }
  static std::string Bearer(const std::string& token) {
    return "Bearer " + token;
  }
  static std::string Hex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
  }
};

TEST(SameTokenTest, OnlyTheWholeTokenIsTheToken) {
  EXPECT_TRUE(SameToken("secret-token", "secret-token"));
  for (const char* other :
       {"", "secret-toke", "secret-tokenX", "Secret-token", "secret-token\n"}) {
    EXPECT_FALSE(SameToken(other, "secret-token")) << other;
  }
}

TEST_F(AdminPagesTest, OnlyTheTokenOpensPagesAndApi) {
  StartServer();
  struct Case {
    std::string path;
    std::string header;
    std::string value;
    int status;
  } cases[] = {
      {"/admin/", "", "", 303},
      {"/admin/api/releases", "", "", 401},
      {"/admin/api/failures", "", "", 401},
      {"/admin/api/releases", "Authorization", Bearer("wrong"), 401},
      {"/admin/api/releases", "Authorization",
       Bearer(std::string(kTestToken) + "x"), 401},
      {"/admin/api/releases", "Authorization", "Basic abc", 401},
      {"/admin/api/releases", "Authorization", Bearer(kTestToken), 200},
      {"/admin/api/failures", "Authorization", Bearer(kTestToken), 200},
      {"/admin/", "Authorization", Bearer(kTestToken), 200},
      {"/admin/", "Cookie", std::string(kAdminCookie) + "=wrong", 303},
      // The cookie holds the token in hexadecimal.
      {"/admin/", "Cookie", std::string(kAdminCookie) + "=" + kTestToken, 303},
      {"/admin/", "Cookie",
       std::string("a=b; ") + kAdminCookie + "=" + Hex(kTestToken), 200},
      {"/admin/", "Cookie",
       std::string(kAdminCookie) + "=" + Hex(kTestToken).substr(2), 303},
      {"/admin/login", "", "", 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (!c.header.empty())
      headers.emplace(c.header, c.value);
    auto reply = Client().Get(c.path, headers);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path << " " << c.value;
    if (c.status == 303) {
      EXPECT_EQ(reply->get_header_value("Location"), "/admin/login");
    }
    if (c.status == 401) {
      EXPECT_EQ(reply->body.find("releases"), std::string::npos);
    }
  }
}

// Tokens made with base64 hold '+', '/' and '='; the HTTP library decodes
// percent escapes in header values, so such a token once failed to sign in.
TEST_F(AdminPagesTest, TheLoginFormSetsAStrictHttpOnlyCookie) {
  for (const std::string& token :
       {std::string(kTestToken), std::string("ab+/cd==ef%2B gh;ij\"kl,mn")}) {
    if (server_)
      server_->Stop();
    ReleaseServerOptions options;
    options.admin_token = token;
    StartServer(options);
    auto wrong =
        Client().Post("/admin/login", httplib::Params{{"token", "no"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
    auto right =
        Client().Post("/admin/login", httplib::Params{{"token", token}});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 303) << token;
    EXPECT_EQ(right->get_header_value("Location"), "/admin/");
    const std::string cookie = right->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    const std::string pair = cookie.substr(0, cookie.find(';'));
    auto page = Client().Get("/admin/", {{"Cookie", pair}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << token;
  }
}

TEST_F(AdminPagesTest, TheDashboardShowsReleasesChartAndEscapedFailures) {
  Publish(1);
  Publish(2);
  StartServer();
  const std::string hostile =
      "[t] Start Download: /packages/demo/2/Lumenfield-2.zip, a, b, 1, 0\n"
      "[t] ERROR: Could not open \"<script>alert(1)</script>\" at "
      "/tmp/x/y\n<img src=x onerror=alert(2)>\n"
      "<script>document.title='owned'</script>\n";
  Upload(hostile);
  Upload(hostile);
  Upload("[t] ERROR: Another failure 12\n");
  auto page = Client().Get("/admin/", {{"Authorization", Bearer(kTestToken)}});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  EXPECT_NE(html.find("Releases of demo"), std::string::npos);
  EXPECT_NE(html.find("Lumenfield-2.zip"), std::string::npos);
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("version 2"), std::string::npos);
  // The group of the two equal failures, with its count.
  EXPECT_NE(html.find("<td class=\"signature\">Could not open "
                      "&quot;*&quot; at &lt;path&gt;</td><td "
                      "class=\"count\">2</td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("Another failure N</td><td class=\"count\">1</td>"),
            std::string::npos);
  // Uploaded markup is shown as text, never as markup.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;document.title=&#39;owned&#39;"),
            std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy")
                .find("default-src 'none'"),
            std::string::npos);
}

TEST_F(AdminPagesTest, TheApiListsReleasesAndFailuresAsJson) {
  Publish(1);
  StartServer();
  Upload("[t] ERROR: quote \" backslash \\ tab \t end\nnext line");
  const httplib::Headers auth = {{"Authorization", Bearer(kTestToken)}};
  auto releases = Client().Get("/admin/api/releases", auth);
  ASSERT_TRUE(releases);
  EXPECT_EQ(releases->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(
      releases->body,
      "{\"releases\":[{\"topic\":\"demo\",\"version\":1,\"file\":"
      "\"Lumenfield-1.zip\",\"size\":" +
          std::to_string(ReadFile(DemoFolder(1) + "/Lumenfield-1.zip").size()) +
          ",\"published\":" + std::to_string(now_) + ",\"has_index\":" +
          // The demo build publishes with its item index.
          (boost::filesystem::exists(DemoFolder(1) + "/Lumenfield-1.zip.index")
               ? "true"
               : "false") +
          "}]}\n");
  auto failures = Client().Get("/admin/api/failures?limit=5", auth);
  ASSERT_TRUE(failures);
  EXPECT_NE(failures->body.find(
                "{\"groups\":[{\"signature\":\"quote \\\" backslash <path> "
                "tab \\u0009 end\""),
            std::string::npos)
      << failures->body;
  EXPECT_NE(
      failures->body.find("\"count\":1,\"first_seen\":" + std::to_string(now_)),
      std::string::npos);
  EXPECT_NE(failures->body.find(
                "\"text\":\"[t] ERROR: quote \\\" backslash \\\\ tab \\u0009 "
                "end\\nnext line\""),
            std::string::npos)
      << failures->body;
}

}  // namespace
