// Where the progress window's parts go, at the scale of the display it is
// on: the configured layout (a window of `Width` x `Height` pixels at 96
// dpi, the product image centred at the top, the bar at `ProgBarY`, the
// status text in `StatusRect`) with every length multiplied by the scale,
// and the close control in the top right corner. At scale 1 it is exactly
// the configured layout.
//
// Pure functions over plain values: any thread; nothing throws.
#ifndef ENGINE_WINDOW_LAYOUT_H_
#define ENGINE_WINDOW_LAYOUT_H_

#include <cstdint>

#include "engine/installer_settings.h"
#include "platform/window.h"

// The scale a window is drawn at for a desktop that asks for
// `desktop_factor` (1 at 96 dpi; 0 when it says nothing): rounded to the
// nearest step of 0.25, at least 1 (a window never shrinks below its
// configured size) and at most 4.
double WindowScale(double desktop_factor);

// `value` pixels at `scale`, rounded to the nearest pixel.
int32_t Scaled(int32_t value, double scale);

struct WindowLayout {
  double scale = 1;
  int32_t width = 0;
  int32_t height = 0;
  // The product image's place and its drawn size.
  platform::Rect image;
  // The bar, as large as its background image drawn at the scale.
  platform::Rect bar;
  platform::Rect status;
  int32_t statusFontHeight = 0;
  platform::Rect close;
};

// The layout for pictures of the given sizes (0 for a missing one) as the
// resources hold them.
WindowLayout LayOutWindow(const InstallerSettings& settings,
                          int32_t image_width,
                          int32_t image_height,
                          int32_t bar_width,
                          int32_t bar_height,
                          double scale);

#endif  // ENGINE_WINDOW_LAYOUT_H_
