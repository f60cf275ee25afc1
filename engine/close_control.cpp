#include "engine/close_control.h"

namespace {

// The multiplication sign: drawn by the font, so it is smooth at any size.
constexpr char kCross[] = "\u00D7";
constexpr int32_t kBold = 700;

}  // namespace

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
  // The type's cell is a little taller than the square: centred on it.
  const int32_t size = rect_.Height();
  const platform::FontSpec font{"Arial", size, kBold};
  const int32_t top = rect_.top - size / 10;
  canvas.DrawText(kCross, {rect_.left, top, rect_.right, rect_.bottom},
                  font, hovered_ ? colours_.hoverMark : colours_.mark,
                  platform::kTextCenter);
}
