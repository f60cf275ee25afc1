#include "engine/close_control.h"

#include <algorithm>

void CloseControl::SetShown(bool shown) {
  if (shown == shown_)
    return;
  shown_ = shown;
  hovered_ = false;
  Invalidate();
}

bool CloseControl::Contains(int32_t x, int32_t y) const {
  return shown_ && x >= rect_.left && x < rect_.right && y >= rect_.top &&
         y < rect_.bottom;
}

void CloseControl::FollowPointer(int32_t x, int32_t y) {
  const bool over = Contains(x, y);
  if (over == hovered_)
    return;
  hovered_ = over;
  Invalidate();
}

void CloseControl::Invalidate() {
  if (window_)
    window_->Invalidate(rect_);
}

void CloseControl::Paint(platform::Canvas& canvas) const {
  if (!shown_ || rect_.Width() <= 0)
    return;
  canvas.Rectangle(rect_, hovered_ ? colours_.hoverFrame : colours_.frame,
                   hovered_ ? colours_.hoverFace : colours_.face);
  // The cross from squares along its two diagonals, half as wide as the
  // control: no font has to be found for it, so it costs the window's
  // first frame nothing.
  const platform::Colour mark = hovered_ ? colours_.hoverMark : colours_.mark;
  const int32_t size = std::min(rect_.Width(), rect_.Height());
  const int32_t span = size / 2;
  const int32_t stroke = std::max(2, size / 10);
  const int32_t left = rect_.left + (rect_.Width() - span) / 2;
  const int32_t top = rect_.top + (rect_.Height() - span) / 2;
  for (int32_t i = 0; i + stroke <= span; ++i) {
    canvas.Rectangle({left + i, top + i, left + i + stroke, top + i + stroke},
                     mark, mark);
    canvas.Rectangle({left + span - stroke - i, top + i, left + span - i,
                      top + i + stroke},
                     mark, mark);
  }
}
