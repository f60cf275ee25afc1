/*
 * Tests the text helpers: printf-style formatting on both sides of the 1024-character stack
 * buffer, ReplaceAll's count and its scan past the text it inserted, trimming of all six ASCII
 * white spaces, a case-sensitive prefix test, environment reads capped at 259 characters, and size
 * text with digit grouping.
 */
#include "support/text_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(FormatTextTest, ShortAndLongResults) {
  EXPECT_EQ("a 1 b", FormatText("%s %d %c", "a", 1, 'b'));
  // 1023 characters still fit the stack buffer; 1024 and more take the heap.
  for (size_t n : {1023u, 1024u, 1025u, 5000u}) {
    std::string long_text(n, 'x');
    EXPECT_EQ(long_text, FormatText("%s", long_text.c_str()));
  }
  EXPECT_EQ("", FormatText("%s", ""));
}

TEST(ReplaceAllTest, ScansOnAfterEachReplacement) {
  std::string text = "a%b%%c";
  // Three '%' become "%%" each; scanning goes on after the inserted text, so the new signs are not
  // replaced again.
  EXPECT_EQ(3, ReplaceAll(text, "%", "%%"));
  EXPECT_EQ("a%%b%%%%c", text);
  text = "aaa";
  // "aaa" becomes six a's after 3 replacements, and the growing text never loops.
  EXPECT_EQ(3, ReplaceAll(text, "a", "aa"));
  EXPECT_EQ("aaaaaa", text);
  // An empty pattern matches nothing and leaves the text as it is.
  EXPECT_EQ(0, ReplaceAll(text, "", "x"));
  EXPECT_EQ(0, ReplaceAll(text, "b", "x"));
}

TEST(TrimTest, AllSixWhiteSpaces) {
  const std::string padded = " \t\n\v\f\rword inner\r\f\v\n\t ";
  EXPECT_EQ("word inner\r\f\v\n\t ", TrimLeft(padded));
  EXPECT_EQ(" \t\n\v\f\rword inner", TrimRight(padded));
  EXPECT_EQ("word inner", Trim(padded));
  EXPECT_EQ("", Trim(" \t "));
}

TEST(StartsWithTest, Cases) {
  EXPECT_TRUE(StartsWith("[ERROR x", "[ERROR"));
  EXPECT_TRUE(StartsWith("abc", ""));
  EXPECT_FALSE(StartsWith("[ERR", "[ERROR"));
  EXPECT_FALSE(StartsWith("[error", "[ERROR"));
}

TEST(EnvironmentVariableTest, MissingAndTooLongReadAsEmpty) {
  setenv("INSTALLER_TEST_ENV", "v", 1);
  EXPECT_EQ("v", EnvironmentVariable("INSTALLER_TEST_ENV"));
  // 259 characters come back whole; 260 read as empty, just as an unset variable does.
  setenv("INSTALLER_TEST_ENV", std::string(259, 'x').c_str(), 1);
  EXPECT_EQ(std::string(259, 'x'), EnvironmentVariable("INSTALLER_TEST_ENV"));
  setenv("INSTALLER_TEST_ENV", std::string(260, 'x').c_str(), 1);
  EXPECT_EQ("", EnvironmentVariable("INSTALLER_TEST_ENV"));
  unsetenv("INSTALLER_TEST_ENV");
  EXPECT_EQ("", EnvironmentVariable("INSTALLER_TEST_ENV"));
}

// Sizes read in the unit that suits them: a box once said "Needed: 0.1 MB /
// Free: 0.1 MB" for 127 KB and 96 KB.
TEST(SizeTextTest, KilobytesBelowAMegabyteOneDecimalAbove) {
  // Negatives show as 0 KB, any byte as at least 1 KB, and a value that would round to 1024 of a
  // unit is shown as 1.0 of the next one.
  const struct {
    double bytes;
    const char* text;
  } kCases[] = {
      {-5, "0 KB"},
      {0, "0 KB"},
      {1, "1 KB"},  // a byte is not nothing
      {127 * 1024.0 + 100, "127 KB"},
      {96 * 1024.0, "96 KB"},
      {1023.6 * 1024, "1.0 MB"},  // not "1,024 KB"
      {1.5 * 1024 * 1024, "1.5 MB"},
      {127.1 * 1024 * 1024, "127.1 MB"},
      {1023.99 * 1024 * 1024, "1.0 GB"},
      {2.34 * 1024 * 1024 * 1024, "2.3 GB"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
  // Commas go in every three digits from the right; 999 gets none.
  EXPECT_EQ(GroupedNumber(3380), "3,380");
  EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
  EXPECT_EQ(GroupedNumber(999), "999");
}

}  // namespace
