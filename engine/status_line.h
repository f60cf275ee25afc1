// The status line of the progress window: one text drawn centred and
// word-wrapped inside a fixed rectangle, and under it the detail line (the
// facts of the step: shares, sizes, time left), in a smaller type of the
// same face, placed right below the lines the status text takes.
//
// Window thread only. The window is borrowed, never owned; it must outlive
// the object or be reset with SetWindow(nullptr). Nothing here throws.
#ifndef ENGINE_STATUS_LINE_H_
#define ENGINE_STATUS_LINE_H_

#include <cstdint>
#include <string>

#include "platform/canvas.h"
#include "platform/window.h"

class StatusLine {
 public:
  StatusLine() = default;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  void SetWindow(platform::Window* window) { window_ = window; }
  void SetRect(const platform::Rect& rect);
  const platform::Rect& Rect() const { return rect_; }

  // Stores the text and invalidates the rectangle; the caller decides when
  // the window repaints (Window::Update for an immediate one).
  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  // The same for the detail line; only its own rectangle is invalidated.
  void SetDetail(const std::string& text);
  const std::string& Detail() const { return detail_; }
  // Where the detail line is drawn: from just below the status text's
  // lines to the height of one line of its type, as wide as the status
  // rectangle; empty before the rectangle is set.
  platform::Rect DetailRect() const;
  const platform::FontSpec& DetailFont() const { return detail_font_; }

  // The detail line's type follows: seven eighths of the height.
  void SetFontHeight(int32_t height);
  void SetFontWeight(int32_t weight) {
    font_.weight = detail_font_.weight = weight;
  }
  void SetFontFace(const std::string& face) {
    font_.face = detail_font_.face = face;
  }
  const platform::FontSpec& Font() const { return font_; }
  // platform::kTextCenter | platform::kTextWordBreak, or 0 for one plain
  // left-aligned line.
  void SetFormat(uint32_t format) {
    format_ = format;
    PlaceDetail();
  }
  uint32_t Format() const { return format_; }
  void SetColour(platform::Colour colour) { colour_ = colour; }
  platform::Colour Colour() const { return colour_; }

  // Marks the rectangle for the next paint; does nothing without a window.
  void Invalidate();
  // Draws the text and the detail line on a transparent background.
  void Paint(platform::Canvas& canvas) const;

 private:
  // Measures the status text again; invalidates the detail line where it
  // was and where it goes when that moved.
  void PlaceDetail();

  platform::Window* window_ = nullptr;
  platform::Rect rect_;
  std::string text_;
  uint32_t format_ = 0;
  platform::Colour colour_ = 0;
  // Face "Arial", height 16, weight 100 until configured.
  platform::FontSpec font_{"Arial", 16, 100};
  std::string detail_;
  platform::FontSpec detail_font_{"Arial", 14, 100};
  // The status text's height as drawn (0: no text).
  int32_t text_height_ = 0;
};

#endif  // ENGINE_STATUS_LINE_H_
