// The dashboard over HTTP: who gets in, what it shows, and that uploaded
// text stays text.
#include "service/admin_pages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/service/service_fixture.h"

namespace {

class AdminPagesTest : public ServiceFixture {
 protected:
  // Posts a log as the form fields of an upload and requires a 200 reply.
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
  // Writes each byte as two lower-case hex digits, high half first, so "A" becomes "41". It builds
  // cookies that carry the token in hex.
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
  // Only exact equality passes. A prefix, an extension, another case or a trailing newline is
  // refused.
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
      // The cookie holds a session, never the token itself.
      {"/admin/", "Cookie", std::string(kAdminCookie) + "=" + kTestToken, 303},
      {"/admin/", "Cookie",
       std::string("a=b; ") + kAdminCookie + "=" + Hex(kTestToken), 303},
      {"/admin/", "Cookie",
       std::string(kAdminCookie) + "=" + Hex(kTestToken).substr(2), 303},
      {"/admin/login", "", "", 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    // An empty header name means the request is sent without credentials.
    if (!c.header.empty())
      headers.emplace(c.header, c.value);
    auto reply = Client().Get(c.path, headers);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path << " " << c.value;
    if (c.status == 303) {
      EXPECT_EQ(reply->get_header_value("Location"), "/admin/login");
    }
    if (c.status == 401) {
      // A refused API reply carries no listing.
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
    // A wrong token gets 401 and no cookie.
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
    auto right =
        Client().Post("/admin/login", httplib::Params{{"token", token}});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 303) << token;
    EXPECT_EQ(right->get_header_value("Location"), "/admin/");
    const std::string cookie = right->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    // Only the name=value part before the first ';' is sent back. Reading the page with it proves
    // the cookie itself signs in.
    const std::string pair = cookie.substr(0, cookie.find(';'));
    auto page = Client().Get("/admin/", {{"Cookie", pair}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << token;
  }
}

TEST_F(AdminPagesTest, TheDashboardShowsReleasesChartAndEscapedFailures) {
  Publish(1);
  Publish(2);
  // Two versions are published before the server starts, so the page can list both.
  StartServer();
  const std::string hostile =
      "[t] Start Download: /packages/demo/2/Lumenfield-2.zip, a, b, 1, 0\n"
      "[t] ERROR: Could not open \"<script>alert(1)</script>\" at "
      "/tmp/x/y\n<img src=x onerror=alert(2)>\n"
      "<script>document.title='owned'</script>\n";
  // Two equal uploads fall into one group; the third upload makes a group of its own.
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
  // A single quote is escaped as &#39;.
  EXPECT_NE(html.find("&lt;script&gt;document.title=&#39;owned&#39;"),
            std::string::npos);
  // The policy header forbids any source by default.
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
  // The size is read from the published file, and the time is the fixture's clock at publishing.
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

// Signing in makes a session of its own: a random id, not the token; it
// opens the pages until signing out deletes it. A token in the query is
// never read.
TEST_F(AdminPagesTest, SessionsAreRandomAndEndWithSigningOut) {
  StartServer();
  // The token is sent only in the query string, with an empty form body, and is refused.
  auto query = Client().Post(std::string("/admin/login?token=") + kTestToken,
                             "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, 401);
  EXPECT_FALSE(query->has_header("Set-Cookie"));
  std::vector<std::string> pairs;
  for (int session = 0; session < 2; ++session) {
    auto right =
        Client().Post("/admin/login", httplib::Params{{"token", kTestToken}});
    ASSERT_TRUE(right);
    ASSERT_EQ(right->status, 303);
    const std::string cookie = right->get_header_value("Set-Cookie");
    const std::string pair = cookie.substr(0, cookie.find(';'));
    const std::string id = pair.substr(pair.find('=') + 1);
    // The id is hex, two characters per session byte, and does not hold the hex token.
    EXPECT_EQ(id.size(), 2 * kSessionBytes) << cookie;
    EXPECT_EQ(id.find(Hex(kTestToken)), std::string::npos);
    // 43200 seconds is twelve hours.
    EXPECT_NE(cookie.find("Max-Age=43200"), std::string::npos) << cookie;
    pairs.push_back(pair);
  }
  // Two sign-ins with the same token get different sessions.
  EXPECT_NE(pairs[0], pairs[1]);
  for (const std::string& pair : pairs)
    EXPECT_EQ(Client().Get("/admin/", {{"Cookie", pair}})->status, 200);
  auto out = Client().Post("/admin/logout", {{"Cookie", pairs[0]}}, "",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  // Signing out ends only the session it was sent with; the other still opens the page.
  EXPECT_EQ(Client().Get("/admin/", {{"Cookie", pairs[0]}})->status, 303);
  EXPECT_EQ(Client().Get("/admin/", {{"Cookie", pairs[1]}})->status, 200);
  // Past its expiry a session opens nothing.
  now_ += kSessionSeconds;
  // The clock moves exactly kSessionSeconds past sign-in, and that already counts as expired.
  EXPECT_EQ(Client().Get("/admin/", {{"Cookie", pairs[1]}})->status, 303);
}

// Guessing is slowed per network after ten failures a minute, even for
// the right token, and every failure is logged.
TEST_F(AdminPagesTest, FailedSignInsAreSlowedAndLogged) {
  StartServer();
  // Each free attempt within the minute still gets a plain 401.
  for (int at = 0; at < kFreeFailedLogins; ++at) {
    auto wrong =
        Client().Post("/admin/login", httplib::Params{{"token", "guess"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401) << at;
  }
  auto held =
      Client().Post("/admin/login", httplib::Params{{"token", kTestToken}});
  ASSERT_TRUE(held);
  // Once the free attempts are used up, even the right token is held back with 429, no cookie and
  // a Retry-After header.
  EXPECT_EQ(held->status, 429);
  EXPECT_FALSE(held->has_header("Set-Cookie"));
  EXPECT_FALSE(held->get_header_value("Retry-After").empty());
  const auto lines = Lines();
  // The address is logged as its /24 network together with the number of failures.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "failed admin sign-in from 127.0.0.0/24 (10 in the "
                      "last minute)"),
            lines.end());
}

// Fifty logs of 2 MiB: the dashboard shows the ends of each (a few KB),
// the log's own page the whole text, escaped; the API's pages stay small
// and lead on to the next.
TEST_F(AdminPagesTest, LargeLogsAreShownAsExcerptsAndWholeOnTheirPage) {
  StartServer();
  std::string line = "[t] a line of the log <b>&amp; \xc3\xa9</b>\n";
  std::string text;
  // Repeats the line until the text reaches 2 MiB, that is 2u << 20 bytes.
  while (text.size() < (2u << 20))
    text += line;
  std::string error;
  // Stored directly, without going through HTTP. Each upload has its own numbered first and last
  // lines so the excerpts can be found.
  for (int at = 0; at < 50; ++at) {
    LogUpload upload;
    upload.time = now_;
    upload.address = "192.0.2.0/24";
    upload.signature = "s";
    upload.text = "[t] ERROR: first line " + std::to_string(at) + "\n" + text +
                  "[t] last line " + std::to_string(at) + "\n";
    upload.size = static_cast<int64_t>(upload.text.size());
    ASSERT_TRUE(storage_->AddUpload(&upload, &error)) << error;
  }
  const httplib::Headers auth = {{"Authorization", Bearer(kTestToken)}};
  auto page = Client().Get("/admin/", auth);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  // Fifty texts of over 2 MiB each give a page under 1 MiB, so the page shows only excerpts.
  EXPECT_LT(page->body.size(), 1u << 20);
  for (int at : {0, 49}) {
    EXPECT_NE(page->body.find("first line " + std::to_string(at)),
              std::string::npos);
    EXPECT_NE(page->body.find("[t] last line " + std::to_string(at)),
              std::string::npos);
  }
  EXPECT_EQ(page->body.find("<b>"), std::string::npos);
  // Ids run from 1, so the fiftieth upload is id 50 and id 51 answers 404.
  EXPECT_NE(page->body.find("href=\"/admin/log?id=50\""), std::string::npos);

  auto log = Client().Get("/admin/log?id=50", auth);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->status, 200);
  EXPECT_GT(log->body.size(), 2u << 20);
  // The whole text is escaped once more, so the stored "&amp;" reads "&amp;amp;".
  EXPECT_NE(log->body.find("first line 49\n[t] a line of the log "
                           "&lt;b&gt;&amp;amp; \xc3\xa9&lt;/b&gt;"),
            std::string::npos);
  EXPECT_NE(log->body.find("[t] last line 49\n</pre>"), std::string::npos);
  EXPECT_EQ(log->body.find("<b>"), std::string::npos);
  EXPECT_EQ(Client().Get("/admin/log?id=51", auth)->status, 404);

  std::string before;
  int listed = 0;
  for (int pages = 0; pages < 10; ++pages) {
    auto api =
        Client().Get("/admin/api/failures?limit=20" +
                         (before.empty() ? std::string() : "&before=" + before),
                     auth);
    ASSERT_TRUE(api);
    EXPECT_LT(api->body.size(), kMaxApiReplyBytes);
    // Counts the listed uploads by their "id": keys.
    for (size_t at = api->body.find("\"id\":"); at != std::string::npos;
         at = api->body.find("\"id\":", at + 1)) {
      ++listed;
    }
    const size_t next = api->body.find("\"next_before\":");
    // Skips the 14 characters of "next_before": and reads up to the closing brace. It ends at the
    // literal null.
    before = api->body.substr(next + 14, api->body.find('}', next) - next - 14);
    if (before == "null")
      break;
  }
  // At 20 per page, the three pages list all fifty uploads.
  EXPECT_EQ(listed, 50);
  EXPECT_EQ(before, "null");
  auto whole = Client().Get("/admin/api/log?id=1&offset=0", auth);
  ASSERT_TRUE(whole);
  // next_offset equal to kApiLogBytes shows that the first chunk covered that many bytes of the
  // log.
  EXPECT_LE(whole->body.size(), 2 * kApiLogBytes);
  EXPECT_NE(whole->body.find("\"next_offset\":" + std::to_string(kApiLogBytes)),
            std::string::npos);
}

}  // namespace
