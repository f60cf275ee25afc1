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

// However narrow or short the box, the note that says where the rest is
// stays whole: the text gives way to it.
TEST(TextFitTest, TheNoteIsNeverCut) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "Line " + std::to_string(i) + " of a failure box's text\n";
  const auto note = [](int hidden) {
    return "(" + std::to_string(hidden) +
           " more lines in the log: /home/user/.local/share/Tarnwick/"
           "InstallLog.txt)";
  };
  for (int32_t width = 80; width <= 400; width += 20) {
    for (int limit = 2; limit <= 40; ++limit) {
      const FittedText fitted = FitText(text, width, limit, Measure, note);
      const Lines whole = WrapText(note(fitted.hiddenLines), width, Measure);
      if (static_cast<int>(whole.size()) > limit)
        continue;  // a note longer than the box: nothing to keep whole
      SCOPED_TRACE("width " + std::to_string(width) + ", " +
                   std::to_string(limit) + " lines");
      ASSERT_GE(fitted.lines.size(), whole.size());
      EXPECT_LE(fitted.lines.size(), static_cast<size_t>(limit));
      EXPECT_EQ(Lines(fitted.lines.end() - static_cast<long>(whole.size()),
                      fitted.lines.end()),
                whole);
    }
  }
}

TEST(TextFitTest, ALineTooWideEndsInAnEllipsisAfterAWord) {
  const struct {
    const char* text;
    int32_t width;
    const char* fitted;
  } kCases[] = {
      {"Uninstall Lumenfield", 200, "Uninstall Lumenfield"},
      // Cut after a word, never inside one, with no stop before the dots.
      {"Uninstall Lumenfield Professional Edition", 210,
       "Uninstall Lumenfield\u2026"},
      {"Are you sure, really", 140, "Are you sure\u2026"},
      // One word wider than the line: between characters.
      {"Supercalifragilistic", 100, "Supercali\u2026"},
  };
  for (const auto& c : kCases) {
    const std::string fitted = platform::FitLine(c.text, c.width, Measure);
    EXPECT_EQ(fitted, c.fitted) << c.text;
    EXPECT_LE(Measure(fitted), c.width) << c.text;
  }
}

}  // namespace
