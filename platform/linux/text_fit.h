// Lays a box's text out in lines no wider than the box and cuts it, at the
// end of one of its own lines, to the number of lines the screen has room
// for. The cut text ends with a note saying how many lines are left out
// and where they can be read.
//
// Widths come from `measure` (the font's, in pixels), so the layout is the
// one that will be drawn. Lines break at spaces; a word wider than a line
// (a long path) breaks after a '/' where one fits, and only between
// characters where none does, never inside a UTF-8 sequence.
//
// Pure functions: any thread; nothing throws but std::bad_alloc.
#ifndef PLATFORM_LINUX_TEXT_FIT_H_
#define PLATFORM_LINUX_TEXT_FIT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

using TextMeasure = std::function<int32_t(const std::string& text)>;

// The lines of `text` ('\n' ends a line) wrapped to `width`.
std::vector<std::string> WrapText(const std::string& text,
                                  int32_t width,
                                  const TextMeasure& measure);

struct FittedText {
  std::vector<std::string> lines;
  // Lines of the given text ('\n'-separated) not shown whole; 0 when all
  // of it fits.
  int hiddenLines = 0;
};

// At most `max_lines` wrapped lines (at least one). When the text has
// more, it is cut after its last paragraph that fits whole (or, when not
// even its first one does, after as much of that as fits), and a blank
// line and `note(hiddenLines)` follow within the same limit. The note is
// never cut: the text gives way to it, all of it if need be (only a note
// longer than the limit itself goes past it).
FittedText FitText(const std::string& text,
                   int32_t width,
                   int max_lines,
                   const TextMeasure& measure,
                   const std::function<std::string(int hidden)>& note);

// `text` as one line no wider than `width`: itself when it fits, else
// cut after its last word that fits with an ellipsis ("…") after it (or,
// when not even its first word does, between characters).
std::string FitLine(const std::string& text,
                    int32_t width,
                    const TextMeasure& measure);

}  // namespace platform

#endif  // PLATFORM_LINUX_TEXT_FIT_H_
