/*
 * Turns configured sizes and picture sizes into pixel rectangles at one scale. The image and the
 * bar are centred across the scaled width, the status rectangle is kept a margin from the right
 * edge, and the close square sits in the top right corner.
 */
#include "engine/window_layout.h"

#include <algorithm>
#include <cmath>

namespace {

// The close control: a square this large, this far from the corner.
constexpr int32_t kCloseSize = 20;
constexpr int32_t kCloseMargin = 6;
constexpr double kMaxScale = 4;

}  // namespace

double WindowScale(double desktop_factor) {
  // Zero, negative and NaN all fail this test, so each gives scale 1.
  if (!(desktop_factor > 0))
    return 1;
  // With 1.3, round(5.2) gives 5 and the step is 1.25. With 1.1, round(4.4) gives 4 and the step
  // is 1.0.
  const double step = std::round(desktop_factor * 4) / 4;
  return std::clamp(step, 1.0, kMaxScale);
}

int32_t Scaled(int32_t value, double scale) {
  // lround takes halves away from zero, so 5 at scale 1.5 gives 7.5, which rounds to 8.
  return static_cast<int32_t>(std::lround(value * scale));
}

WindowLayout LayOutWindow(const InstallerSettings& settings,
                          int32_t image_width,
                          int32_t image_height,
                          int32_t bar_width,
                          int32_t bar_height,
                          double scale) {
  WindowLayout layout;
  layout.scale = scale;
  layout.width = Scaled(settings.width, scale);
  layout.height = Scaled(settings.height, scale);
  // Halves truncate toward zero, as the configured layout always has.
  const int32_t image_w = Scaled(image_width, scale);
  // For a width of 400 and an image of 301, (400 - 301) / 2 gives 49. The odd pixel goes to the
  // right.
  const int32_t image_x = (layout.width - image_w) / 2;
  layout.image = {image_x, 0, image_x + image_w, Scaled(image_height, scale)};
  const int32_t bar_w = Scaled(bar_width, scale);
  const int32_t bar_x = (layout.width - bar_w) / 2;
  const int32_t bar_y = Scaled(settings.progBarY, scale);
  layout.bar = {bar_x, bar_y, bar_x + bar_w,
                bar_y + Scaled(bar_height, scale)};
  // StatusRect reads: top, right margin, height, left.
  const ConfigRect& status = settings.statusRect;
  const int32_t top = Scaled(status.top, scale);
  // The right edge is measured inward from the window's scaled width, not from the left.
  layout.status = {Scaled(status.left, scale), top,
                   layout.width - Scaled(status.rightMargin, scale),
                   top + Scaled(status.height, scale)};
  layout.statusFontHeight = Scaled(settings.statusFontSize, scale);
  const int32_t size = Scaled(kCloseSize, scale);
  const int32_t margin = Scaled(kCloseMargin, scale);
  // At scale 1 with a width of 400, this gives {374, 6, 394, 26}.
  layout.close = {layout.width - margin - size, margin, layout.width - margin,
                  margin + size};
  return layout;
}
