#include "engine/progress_bar.h"

#include <algorithm>
#include <utility>

namespace {

float HeldFraction(float progress) {
  if (!(progress > 0.0f))  // also catches NaN
    return 0.0f;
  return progress > 1.0f ? 1.0f : progress;
}

// Truncates toward zero, as the bar has always been measured.
int32_t PartOf(float fraction, int32_t whole) {
  return static_cast<int32_t>(fraction * static_cast<float>(whole));
}

}  // namespace

void ProgressBar::SetImages(platform::Image background, platform::Image fill) {
  background_ = std::move(background);
  fill_ = std::move(fill);
}

void ProgressBar::SetColours(platform::Colour empty_bg,
                             platform::Colour empty_border,
                             platform::Colour filled_bg,
                             platform::Colour filled_border) {
  empty_bg_ = empty_bg;
  empty_border_ = empty_border;
  filled_bg_ = filled_bg;
  filled_border_ = filled_border;
}

void ProgressBar::Invalidate() {
  if (window_)
    window_->Invalidate(rect_);
}

void ProgressBar::InvalidateIfMoved(float progress) {
  const int32_t filled = PartOf(HeldFraction(progress), rect_.Width());
  if (filled == filled_pixels_)
    return;
  const int32_t before = filled_pixels_;
  filled_pixels_ = filled;
  if (before < 0 || !MovesLocally()) {
    Invalidate();
    return;
  }
  if (!window_)
    return;
  // One column before the nearer end too: the bordered rectangle's right
  // edge sits there on one side of the move and fill on the other.
  const int32_t from = std::max(std::min(before, filled) - 1, 0);
  const int32_t to = std::max(before, filled);
  window_->Invalidate(
      {rect_.left + from, rect_.top, rect_.left + to, rect_.bottom});
}

bool ProgressBar::MovesLocally() const {
  return !HasImages() || background_.width == rect_.Width();
}

void ProgressBar::Paint(platform::Canvas& canvas, float progress) const {
  const float fraction = HeldFraction(progress);
  if (HasImages())
    PaintImages(canvas, fraction);
  else
    PaintRectangles(canvas, fraction);
}

void ProgressBar::PaintImages(platform::Canvas& canvas, float fraction) const {
  const int32_t bw = background_.width;
  const int32_t bh = background_.height;
  canvas.Blit(background_, rect_, {0, 0, bw, bh});
  // The fill is cut at the fraction rather than squeezed into it, so its
  // pattern stays put while the bar grows.
  const platform::Rect destination{rect_.left, rect_.top,
                                   rect_.left + PartOf(fraction, rect_.Width()),
                                   rect_.bottom};
  canvas.Blit(fill_, destination, {0, 0, PartOf(fraction, bw), bh});
}

void ProgressBar::PaintRectangles(platform::Canvas& canvas,
                                  float fraction) const {
  canvas.Rectangle(rect_, empty_border_, empty_bg_);
  const platform::Rect filled{rect_.left, rect_.top,
                              rect_.left + PartOf(fraction, rect_.Width()),
                              rect_.bottom};
  canvas.Rectangle(filled, filled_border_, filled_bg_);
}
