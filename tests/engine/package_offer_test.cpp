// The checks on the values of a version reply, one table per value.
#include "engine/package_offer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A plain name is 1 to 255 bytes, with no slash or backslash and no control byte or DEL, and is
// neither "." nor ".."; dots elsewhere are allowed.
TEST(PackageOfferTest, FileNames) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"app.zip", true},
      {"app (2).zip", true},
      {"..app.zip", true},
      {"app..zip", true},
      {"\xc3\xa4pp.zip", true},  // UTF-8 is bytes like any other
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../../../../../.bashrc", false},
      {"/etc/passwd", false},
      {"a/b.zip", false},
      {"a/", false},
      {"..\\..\\x.zip", false},
      {std::string("app\0.zip", 8), false},
      {"app.zip\r", false},
      {"app\n.zip", false},
      {"app\x7f.zip", false},
  };
  // Names are quoted in the message so control bytes stay readable.
  for (const auto& c : cases)
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << QuoteForLog(c.name);
}

// Only canonical decimal from 0 to 2147483647 passes: no sign, blank, leading zero, exponent, hex
// prefix or trailing byte; 2147483648 is one past the limit.
TEST(PackageOfferTest, Versions) {
  const struct {
    std::string text;
    bool valid;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"99999999999999999999999", false, 0},
      {"-7", false, 0},
      {"+7", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"007", false, 0},
      {"00", false, 0},
      {"abc", false, 0},
      {"12abc", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1 so the else branch can tell that a refused text left the value unwritten.
    int32_t value = -1;
    EXPECT_EQ(ParseOfferVersion(c.text, &value), c.valid) << c.text;
    if (c.valid)
      EXPECT_EQ(value, c.value) << c.text;
    else
      EXPECT_EQ(value, -1) << c.text;  // untouched
  }
}

TEST(PackageOfferTest, Urls) {
  const struct {
    std::string url;
    bool accepted;
    bool absolute;
  } cases[] = {
      {"http://example.test/a.zip", true, true},
      {"https://example.test/a.zip", true, true},
      {"/packages/demo/12/demo-12.zip", true, false},
      {"packages/demo/12/demo-12.zip", true, false},
      {"packages/a.zip?from=host:80", true, false},
      {"httpdocs/a.zip", true, false},  // a path that starts with "http"
      {"", true, false},
      {"file:///etc/passwd", false, false},
      {"ftp://example.test/a.zip", false, false},
      {"gopher://example.test/", false, false},
      {"HTTP://example.test/a.zip", false, false},
      {"http:a.zip", false, false},
      {"javascript:x", false, false},
      {"http://example.test/a.zip\r\nX-Evil: 1", false, true},
      {std::string("http://example.test/\0.zip", 25), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAcceptedPackageUrl(c.url), c.accepted) << QuoteForLog(c.url);
    EXPECT_EQ(IsAbsolutePackageUrl(c.url), c.absolute) << QuoteForLog(c.url);
  }
}

// Quote and backslash get a backslash, and control bytes become \x and two lower-case hex digits.
// With a limit of 200, the 1000-byte text keeps 200 bytes and reports the other 800.
TEST(PackageOfferTest, QuotesAreBoundedAndOneLine) {
  EXPECT_EQ(QuoteForLog("app.zip"), "\"app.zip\"");
  EXPECT_EQ(QuoteForLog(std::string("a\"b\\c\n\r\0", 8)),
            "\"a\\\"b\\\\c\\x0a\\x0d\\x00\"");
  EXPECT_EQ(QuoteForLog(std::string(1000, 'x'), 200),
            "\"" + std::string(200, 'x') + "\" (800 more bytes)");
}

TEST(PackageOfferTest, ReadsTheReplyValues) {
  PackageOffer offer;
  std::string refusal;
  ASSERT_TRUE(ReadPackageOffer({{"package_version", "12"},
                                {"package_url", "/packages/d/12/d.zip"},
                                {"package_filename", "d.zip"}},
                               &offer, &refusal));
  EXPECT_EQ(offer.version, 12);
  EXPECT_EQ(offer.url, "/packages/d/12/d.zip");
  EXPECT_EQ(offer.fileName, "d.zip");

  // An absent version is 0 and an absent URL empty, as they always were;
  // without a file name there is nowhere to put the package.
  ASSERT_TRUE(
      ReadPackageOffer({{"package_filename", "d.zip"}}, &offer, &refusal));
  EXPECT_EQ(offer.version, 0);
  EXPECT_EQ(offer.url, "");
  // Only the file name is required; its absence is the one refusal here.
  EXPECT_FALSE(ReadPackageOffer({{"package_version", "12"}}, &offer, &refusal));
  EXPECT_EQ(refusal, "package_filename is missing");

  const struct {
    const char* name;
    std::string value;
    std::string refusal;
  } refused[] = {
      {"package_filename", "../x.zip",
       "package_filename \"../x.zip\" is not one plain file name"},
      {"package_version", "-7",
       "package_version \"-7\" is not a number from 0 to 2147483647"},
      {"package_url", "file:///etc/passwd",
       "package_url \"file:///etc/passwd\" is neither http, https nor a path "
       "on the web service"},
  };
  // Each round starts from a good map and spoils one value, so the refusal can come only from that
  // value; the messages quote it as QuoteForLog does.
  for (const auto& r : refused) {
    std::map<std::string, std::string> values = {{"package_version", "12"},
                                                 {"package_url", "/p.zip"},
                                                 {"package_filename", "d.zip"}};
    values[r.name] = r.value;
    EXPECT_FALSE(ReadPackageOffer(values, &offer, &refusal)) << r.name;
    EXPECT_EQ(refusal, r.refusal);
  }
}

}  // namespace
