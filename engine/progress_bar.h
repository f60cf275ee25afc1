// The progress bar of the progress window. With both a background and a fill
// image it draws the background over the whole bar and the fill cut (not
// scaled) at the fraction; with either image missing it draws two bordered
// rectangles in the configured colours.
//
// Window thread only. The window is borrowed, never owned. Images are copied
// in and kept for the life of the object. Nothing here throws.
#ifndef ENGINE_PROGRESS_BAR_H_
#define ENGINE_PROGRESS_BAR_H_

#include <cstdint>

#include "platform/canvas.h"
#include "platform/window.h"

class ProgressBar {
 public:
  ProgressBar() = default;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void SetWindow(platform::Window* window) { window_ = window; }
  // Either image may be empty (a missing resource).
  void SetImages(platform::Image background, platform::Image fill);
  // Size of the background image; 0 when it is missing.
  int32_t BackgroundWidth() const { return background_.width; }
  int32_t BackgroundHeight() const { return background_.height; }
  bool HasImages() const { return !background_.Empty() && !fill_.Empty(); }

  // A new place paints the whole bar at the next InvalidateIfMoved.
  void SetRect(const platform::Rect& rect) {
    rect_ = rect;
    filled_pixels_ = -1;
  }
  const platform::Rect& Rect() const { return rect_; }

  // Colours as configured (0x00BBGGRR): the empty part's fill and border,
  // then the filled part's fill and border.
  void SetColours(platform::Colour empty_bg,
                  platform::Colour empty_border,
                  platform::Colour filled_bg,
                  platform::Colour filled_border);

  // Marks the bar for the next paint; does nothing without a window.
  void Invalidate();
  // Marks the bar for the next paint only when `progress` fills another
  // number of pixels than the last call saw: most byte counts move nothing
  // on the screen. Only the columns between the two ends are marked (the
  // whole bar the first time, and when its images are stretched), so a
  // growing bar costs a sliver, not the bar.
  void InvalidateIfMoved(float progress);
  // `progress` is the done fraction; values outside 0..1 (and NaN) are held
  // to that range so a miscount never paints outside the bar.
  void Paint(platform::Canvas& canvas, float progress) const;

 private:
  // Whether a move of the end changes only the columns it passes: true
  // unless the images are stretched, which shifts every column of the fill.
  bool MovesLocally() const;
  void PaintImages(platform::Canvas& canvas, float progress) const;
  void PaintRectangles(platform::Canvas& canvas, float progress) const;

  platform::Window* window_ = nullptr;
  platform::Rect rect_;
  platform::Image background_;
  platform::Image fill_;
  platform::Colour empty_bg_ = 0;
  platform::Colour empty_border_ = 0;
  platform::Colour filled_bg_ = 0;
  platform::Colour filled_border_ = 0;
  // Filled pixels at the last InvalidateIfMoved; -1 before the first.
  int32_t filled_pixels_ = -1;
};

#endif  // ENGINE_PROGRESS_BAR_H_
