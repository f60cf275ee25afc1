#include "engine/status_line.h"

#include <algorithm>

namespace {

// Between the status text and the detail line, in eighths of the detail
// line's height.
constexpr int32_t kDetailGapEighths = 2;

}  // namespace

void StatusLine::SetRect(const platform::Rect& rect) {
  rect_ = rect;
  PlaceDetail();
}

void StatusLine::SetFontHeight(int32_t height) {
  font_.height = height;
  detail_font_.height = std::max<int32_t>(1, (height * 7 + 4) / 8);
  PlaceDetail();
}

void StatusLine::SetText(const std::string& text) {
  // Speed samples repeat the same words often: an unchanged line is not
  // painted again.
  if (text == text_)
    return;
  text_ = text;
  Invalidate();
  PlaceDetail();
}

void StatusLine::SetDetail(const std::string& text) {
  if (text == detail_)
    return;
  detail_ = text;
  if (window_)
    window_->Invalidate(DetailRect());
}

platform::Rect StatusLine::DetailRect() const {
  if (rect_.Width() <= 0)
    return platform::Rect();
  const int32_t gap = detail_font_.height * kDetailGapEighths / 8;
  const int32_t top = rect_.top + text_height_ + (text_height_ > 0 ? gap : 0);
  // A line's cell is a little taller than the type's height.
  return {rect_.left, top, rect_.right,
          top + detail_font_.height + detail_font_.height / 4};
}

void StatusLine::PlaceDetail() {
  const platform::Rect before = DetailRect();
  text_height_ = text_.empty() ? 0
                               : platform::TextHeight(text_, rect_.Width(),
                                                      font_, format_);
  const platform::Rect after = DetailRect();
  if (window_ && !detail_.empty() && !(before == after)) {
    window_->Invalidate(before);
    window_->Invalidate(after);
  }
}

void StatusLine::Invalidate() {
  if (window_)
    window_->Invalidate(rect_);
}

void StatusLine::Paint(platform::Canvas& canvas) const {
  canvas.DrawText(text_, rect_, font_, colour_, format_);
  if (!detail_.empty())
    canvas.DrawText(detail_, DetailRect(), detail_font_, colour_,
                    platform::kTextCenter);
}
