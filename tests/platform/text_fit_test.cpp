#include "platform/linux/text_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::FittedText;
using platform::FitText;
using platform::WrapText;
using Lines = std::vector<std::string>;

// Ten pixels a character (a UTF-8 sequence is one character).
int32_t Measure(const std::string& text) {
  int32_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      width += 10;
  }
  return width;
}

std::string Note(int hidden) {
  return "(" + std::to_string(hidden) + " more lines in the log: /l/log.txt)";
}

TEST(TextFitTest, WrapsAtSpacesAndLongPathsAtSlashes) {
  const struct {
    std::string text;
    int32_t width;
    Lines lines;
  } kCases[] = {
      {"short", 100, {"short"}},
      {"one two three", 70, {"one two", "three"}},
      {"a\n\nb", 100, {"a", "", "b"}},
      {"/home/user/.local/share/Tarnwick/P_Quillon_01",
       120,
       {"/home/user/", ".local/", "share/", "Tarnwick/", "P_Quillon_01"}},
      {"see /a/very/long/path here",
       100,
       {"see", "/a/very/", "long/path", "here"}},
      // No slash to break at: between characters, never inside one.
      {"abcdefghij", 40, {"abcd", "efgh", "ij"}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       20,
       {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
      // Narrower than one character: one a line, not an endless loop.
      {"abc", 5, {"a", "b", "c"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const Lines lines = WrapText(c.text, c.width, Measure);
    EXPECT_EQ(lines, c.lines);
    for (const std::string& line : lines)
      EXPECT_TRUE(Measure(line) <= c.width || line.size() <= 2) << line;
  }
}

TEST(TextFitTest, TextThatFitsIsKeptWhole) {
  const FittedText fitted = FitText("one\ntwo\n\nthree", 100, 4, Measure, Note);
  EXPECT_EQ(fitted.lines, (Lines{"one", "two", "", "three"}));
  EXPECT_EQ(fitted.hiddenLines, 0);
}

TEST(TextFitTest, LongTextIsCutAtALineAndSaysHowMuchIsLeft) {
  std::string text;
  for (int i = 1; i <= 200; ++i)
    text += "line " + std::to_string(i) + (i < 200 ? "\n" : "");
  // The note wraps over two lines at this width.
  const FittedText fitted = FitText(text, 250, 30, Measure, Note);
  ASSERT_LE(fitted.lines.size(), 30u);
  const Lines note = WrapText(Note(fitted.hiddenLines), 250, Measure);
  ASSERT_EQ(note.size(), 2u);
  const size_t shown = fitted.lines.size() - note.size() - 1;
  EXPECT_EQ(fitted.hiddenLines, static_cast<int>(200 - shown));
  EXPECT_EQ(fitted.lines.size(), 30u);
  for (size_t i = 0; i < shown; ++i)
    EXPECT_EQ(fitted.lines[i], "line " + std::to_string(i + 1));
  EXPECT_EQ(fitted.lines[shown], "");
  EXPECT_EQ(Lines(fitted.lines.end() - 2, fitted.lines.end()), note);
}

TEST(TextFitTest, OneHugeLineShowsItsStartAndCountsAsLeftOut) {
  std::string text = "head\n";
  for (int i = 0; i < 100; ++i)
    text += "word ";
  text += "\ntail";
  // "head" alone fits; the long line does not, so the cut comes after it.
  FittedText fitted = FitText(text, 100, 10, Measure, Note);
  EXPECT_EQ(fitted.hiddenLines, 2);
  EXPECT_EQ(fitted.lines.front(), "head");
  EXPECT_LE(fitted.lines.size(), 10u);
  // Without a line before it, as much of it as fits.
  fitted = FitText(text.substr(5), 100, 10, Measure, Note);
  EXPECT_EQ(fitted.hiddenLines, 2);
  EXPECT_EQ(fitted.lines.front(), "word word");
  EXPECT_EQ(fitted.lines.size(), 10u);
  EXPECT_EQ(fitted.lines.back(), WrapText(Note(2), 100, Measure).back());
}

}  // namespace
