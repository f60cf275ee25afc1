// The status line of the progress window: one text drawn centred and
// word-wrapped inside a fixed rectangle.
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
  void SetRect(const platform::Rect& rect) { rect_ = rect; }
  const platform::Rect& Rect() const { return rect_; }

  // Stores the text and invalidates the rectangle; the caller decides when
  // the window repaints (Window::Update for an immediate one).
  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }

  void SetFontHeight(int32_t height) { font_.height = height; }
  void SetFontWeight(int32_t weight) { font_.weight = weight; }
  void SetFontFace(const std::string& face) { font_.face = face; }
  const platform::FontSpec& Font() const { return font_; }
  // platform::kTextCenter | platform::kTextWordBreak, or 0 for one plain
  // left-aligned line.
  void SetFormat(uint32_t format) { format_ = format; }
  uint32_t Format() const { return format_; }
  void SetColour(platform::Colour colour) { colour_ = colour; }
  platform::Colour Colour() const { return colour_; }

  // Marks the rectangle for the next paint; does nothing without a window.
  void Invalidate();
  // Draws the text on a transparent background.
  void Paint(platform::Canvas& canvas) const;

 private:
  platform::Window* window_ = nullptr;
  platform::Rect rect_;
  std::string text_;
  uint32_t format_ = 0;
  platform::Colour colour_ = 0;
  // Face "Arial", height 16, weight 100 until configured.
  platform::FontSpec font_{"Arial", 16, 100};
};

#endif  // ENGINE_STATUS_LINE_H_
