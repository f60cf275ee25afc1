#include "engine/status_line.h"

void StatusLine::SetText(const std::string& text) {
  // Speed samples repeat the same words often: an unchanged line is not
  // painted again.
  if (text == text_)
    return;
  text_ = text;
  Invalidate();
}

void StatusLine::Invalidate() {
  if (window_)
    window_->Invalidate(rect_);
}

void StatusLine::Paint(platform::Canvas& canvas) const {
  canvas.DrawText(text_, rect_, font_, colour_, format_);
}
