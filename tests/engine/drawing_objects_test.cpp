// The progress window's drawing objects painted into a software surface and
// read back by pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/close_control.h"
#include "engine/product_image.h"
#include "engine/progress_bar.h"
#include "engine/status_line.h"
#include "engine/window_layout.h"
#include "platform/canvas.h"
#include "platform/testing/fake_window.h"

namespace {

using platform::Rect;

// Remembers what the objects ask of their window.
platform::Image Solid(int32_t w, int32_t h, uint32_t pixel) {
  platform::Image image;
  image.width = w;
  image.height = h;
  image.pixels.assign(static_cast<size_t>(w * h), pixel);
  return image;
}

// Each column its own colour, so a cut and a squeeze look different.
platform::Image Columns(int32_t w, int32_t h) {
  platform::Image image = Solid(w, h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      image.pixels[static_cast<size_t>(y * w + x)] =
          0xFF000000u | static_cast<uint32_t>(x + 1);
  return image;
}

// One row of the canvas as letters: '.' untouched, 'B' the background
// image, digits the fill image's column, 'e'/'E' empty fill/border,
// 'f'/'F' filled fill/border.
std::string Row(const platform::SurfaceCanvas& canvas, int32_t y) {
  std::string row;
  for (int32_t x = 0; x < canvas.Width(); ++x) {
    const uint32_t p = canvas.PixelAt(x, y);
    switch (p) {
      case 0:
        row += '.';
        break;
      case 0xFF808080:
        row += 'B';
        break;
      case 0xFF0000FF:
        row += 'e';
        break;  // configured 0xFF0000
      case 0xFF00FF00:
        row += 'E';
        break;
      case 0xFFFF0000:
        row += 'f';
        break;  // configured 0x0000FF
      case 0xFFFFFF00:
        row += 'F';
        break;
      default:
        row += (p >= 0xFF000001 && p <= 0xFF00000A)
                   ? static_cast<char>('0' + (p & 0xF) - 1)
                   : '?';
    }
  }
  return row;
}

std::unique_ptr<platform::SurfaceCanvas> PaintBar(const ProgressBar& bar,
                                                  float progress) {
  auto canvas = platform::SurfaceCanvas::Create(24, 4);
  bar.Paint(*canvas, progress);
  return canvas;
}

// Background 10 x 2 stretched over a 20-pixel bar: the fill is cut at the
// fraction of the image and then stretched like the background.
TEST(ProgressBarTest, ImagesCutTheFillAtTheFraction) {
  ProgressBar bar;
  bar.SetImages(Solid(10, 2, 0xFF808080), Columns(10, 2));
  EXPECT_EQ(bar.BackgroundWidth(), 10);
  EXPECT_EQ(bar.BackgroundHeight(), 2);
  bar.SetRect({2, 1, 22, 3});
  const struct {
    float progress;
    const char* row;
  } cases[] = {
      {0.0f, "..BBBBBBBBBBBBBBBBBBBB.."},
      {0.5f, "..0011223344BBBBBBBBBB.."},
      {1.0f, "..00112233445566778899.."},
      {0.25f, "..00011BBBBBBBBBBBBBBB.."},  // 5 of 20, 2 of 10 columns
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    auto canvas = PaintBar(bar, c.progress);
    EXPECT_EQ(Row(*canvas, 0), "........................");
    EXPECT_EQ(Row(*canvas, 1), c.row);
    EXPECT_EQ(Row(*canvas, 2), c.row);
    EXPECT_EQ(Row(*canvas, 3), "........................");
  }
}

TEST(ProgressBarTest, RectanglesWithoutBothImages) {
  const platform::Image images[][2] = {
      {platform::Image(), platform::Image()},
      {Solid(10, 2, 0xFF808080), platform::Image()},
      {platform::Image(), Columns(10, 2)},
  };
  const struct {
    float progress;
    const char* middle;
  } cases[] = {
      {0.0f, "EeeeeeeeeeeeeeeeeeeE...."},
      {0.5f, "FffffffffFeeeeeeeeeE...."},
      {1.0f, "FffffffffffffffffffF...."},
  };
  for (const auto& pair : images) {
    ProgressBar bar;
    bar.SetImages(pair[0], pair[1]);
    bar.SetRect({0, 0, 20, 4});
    bar.SetColours(0xFF0000, 0x00FF00, 0x0000FF, 0x00FFFF);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.progress);
      auto canvas = PaintBar(bar, c.progress);
      EXPECT_EQ(Row(*canvas, 1), c.middle);
      // Top edge: all border, filled or empty.
      EXPECT_EQ(Row(*canvas, 0).substr(19, 5),
                c.progress < 1 ? "E...." : "F....");
    }
  }
}

TEST(ProgressBarTest, FractionOutsideTheRangeStaysInsideTheBar) {
  ProgressBar bar;
  bar.SetImages(Solid(10, 2, 0xFF808080), Columns(10, 2));
  bar.SetRect({2, 1, 22, 3});
  EXPECT_EQ(Row(*PaintBar(bar, 1.7f), 1), "..00112233445566778899..");
  EXPECT_EQ(Row(*PaintBar(bar, -0.3f), 1), "..BBBBBBBBBBBBBBBBBBBB..");
  EXPECT_EQ(Row(*PaintBar(bar, std::numeric_limits<float>::quiet_NaN()), 1),
            "..BBBBBBBBBBBBBBBBBBBB..");
}

TEST(ProgressBarTest, InvalidatesItsRectangleInItsWindow) {
  ProgressBar bar;
  bar.SetRect({1, 2, 3, 4});
  bar.Invalidate();  // no window yet: nothing to do, no crash
  platform::FakeWindow window;
  bar.SetWindow(&window);
  bar.Invalidate();
  ASSERT_EQ(window.invalidations().size(), 1u);
  EXPECT_EQ(window.invalidations()[0], (Rect{1, 2, 3, 4}));
}

// Most byte counts fill no new pixel: only a change on the screen asks
// for a paint.
TEST(ProgressBarTest, InvalidatesOnlyWhenTheFilledWidthChanges) {
  platform::FakeWindow window;
  ProgressBar bar;
  bar.SetWindow(&window);
  bar.SetRect({0, 0, 200, 10});
  struct Step {
    float progress;
    size_t invalidations;  // after this step
  } steps[] = {
      {0.0f, 1},                           // the first call always paints
      {0.001f, 1},                         // 0.2 px: still 0
      {0.004f, 1},                         // 0.8 px
      {0.005f, 2},                         // 1 px
      {0.0051f, 2},                        // 1.02 px
      {0.5f, 3},    {0.5f, 3}, {1.2f, 4},  // held to the whole bar
      {1.0f, 4},    {0.0f, 5},
  };
  for (const Step& step : steps) {
    bar.InvalidateIfMoved(step.progress);
    EXPECT_EQ(window.invalidations().size(), step.invalidations)
        << step.progress;
  }
}

// The window repaints only what the bar marks: copying just those
// rectangles of each new picture over the old one must give the new
// picture, whether the bar grows, shrinks or jumps.
TEST(ProgressBarTest, RepaintingWhatItMarksGivesTheWholeBar) {
  const struct {
    const char* look;
    platform::Image background;
    platform::Image fill;
  } looks[] = {
      {"images at their size", Solid(20, 2, 0xFF808080), Columns(20, 2)},
      {"images stretched", Solid(10, 2, 0xFF808080), Columns(10, 2)},
      {"rectangles", platform::Image(), platform::Image()},
  };
  const float steps[] = {0.0f,  0.05f, 0.1f, 0.12f, 0.5f, 0.45f,
                         0.95f, 1.0f,  0.0f, 0.3f,  0.29f};
  for (const auto& look : looks) {
    SCOPED_TRACE(look.look);
    platform::FakeWindow window;
    ProgressBar bar;
    bar.SetWindow(&window);
    bar.SetImages(look.background, look.fill);
    bar.SetRect({2, 0, 22, 4});  // tall enough for a bordered interior
    bar.SetColours(0xFF0000, 0x00FF00, 0x0000FF, 0x00FFFF);
    std::vector<uint32_t> screen(24 * 4, 0);
    for (float progress : steps) {
      SCOPED_TRACE(progress);
      const size_t before = window.invalidations().size();
      bar.InvalidateIfMoved(progress);
      const auto picture = PaintBar(bar, progress);
      for (size_t i = before; i < window.invalidations().size(); ++i) {
        const Rect& r = window.invalidations()[i];
        for (int32_t y = r.top; y < r.bottom; ++y)
          for (int32_t x = r.left; x < r.right; ++x)
            screen[static_cast<size_t>(y * 24 + x)] = picture->PixelAt(x, y);
      }
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 24; ++x)
          ASSERT_EQ(screen[static_cast<size_t>(y * 24 + x)],
                    picture->PixelAt(x, y))
              << "at " << x << "," << y;
    }
  }
}

// A bar that grows by a pixel asks for a sliver, not for the whole bar.
TEST(ProgressBarTest, AOnePixelMoveMarksASliver) {
  platform::FakeWindow window;
  ProgressBar bar;
  bar.SetWindow(&window);
  bar.SetImages(Solid(200, 10, 0xFF808080), Columns(200, 10));
  bar.SetRect({50, 5, 250, 15});
  bar.InvalidateIfMoved(0.5f);
  bar.InvalidateIfMoved(0.505f);  // 100 -> 101 pixels
  ASSERT_EQ(window.invalidations().size(), 2u);
  EXPECT_EQ(window.invalidations()[0], (Rect{50, 5, 250, 15}));
  EXPECT_EQ(window.invalidations()[1], (Rect{149, 5, 151, 15}));
  bar.SetRect({50, 5, 250, 16});  // moved: whole again
  bar.InvalidateIfMoved(0.6f);
  EXPECT_EQ(window.invalidations().back(), (Rect{50, 5, 250, 16}));
}

TEST(StatusLineTest, StartsEmptyBlackArialSixteenThin) {
  StatusLine line;
  EXPECT_EQ(line.Text(), "");
  EXPECT_EQ(line.Format(), 0u);
  EXPECT_EQ(line.Colour(), 0u);
  EXPECT_EQ(line.Font().face, "Arial");
  EXPECT_EQ(line.Font().height, 16);
  EXPECT_EQ(line.Font().weight, 100);
}

TEST(StatusLineTest, SetTextStoresAndInvalidates) {
  platform::FakeWindow window;
  StatusLine line;
  line.SetWindow(&window);
  line.SetRect({20, 280, 380, 340});
  line.SetText("Starting installation...");
  EXPECT_EQ(line.Text(), "Starting installation...");
  ASSERT_EQ(window.invalidations().size(), 1u);
  EXPECT_EQ(window.invalidations()[0], (Rect{20, 280, 380, 340}));
  // The same words again (speed samples repeat them) paint nothing.
  line.SetText("Starting installation...");
  EXPECT_EQ(window.invalidations().size(), 1u);
  line.SetText("Downloading application package...");
  EXPECT_EQ(window.invalidations().size(), 2u);
}

TEST(StatusLineTest, PaintsItsTextCentredInItsRectangleInItsColour) {
  StatusLine line;
  line.SetRect({40, 10, 160, 50});
  line.SetFormat(platform::kTextCenter | platform::kTextWordBreak);
  line.SetColour(0x0000FF);  // red
  line.SetFontHeight(14);
  line.SetText("Registering...");
  auto canvas = platform::SurfaceCanvas::Create(200, 60);
  line.Paint(*canvas);
  int32_t left = 200, right = -1, top = 60, bottom = -1;
  bool red = false;
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 200; ++x) {
      const uint32_t p = canvas->PixelAt(x, y);
      if (!p)
        continue;
      red = red || p == 0xFFFF0000;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0) << "nothing drawn";
  EXPECT_TRUE(red);
  EXPECT_NEAR((left + right) / 2, 100, 3);
  EXPECT_GE(top, 10);
  EXPECT_LE(bottom, 10 + 14);
}

TEST(ProductImageTest, PaintsAtItsPositionAtItsOwnSize) {
  ProductImage image;
  image.SetImage(Columns(3, 2));
  image.SetPosition(4, 1);
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.Height(), 2);
  auto canvas = platform::SurfaceCanvas::Create(10, 4);
  image.Paint(*canvas);
  EXPECT_EQ(Row(*canvas, 0), "..........");
  EXPECT_EQ(Row(*canvas, 1), "....012...");
  EXPECT_EQ(Row(*canvas, 2), "....012...");
  EXPECT_EQ(Row(*canvas, 3), "..........");

  ProductImage missing;
  EXPECT_EQ(missing.Width(), 0);
  auto blank = platform::SurfaceCanvas::Create(10, 4);
  missing.Paint(*blank);
  EXPECT_EQ(Row(*blank, 1), "..........");
}

// Where the first and last row holding any pixel lie within `rect`; -1
// when nothing was drawn there.
std::pair<int32_t, int32_t> InkRows(const platform::SurfaceCanvas& canvas,
                                    const Rect& rect) {
  int32_t first = -1, last = -1;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      if (canvas.PixelAt(x, y) != 0) {
        first = first < 0 ? y : first;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

// The detail line sits right below the lines the status text takes and
// moves with them; a change of its words repaints only itself.
TEST(StatusLineTest, DetailLineFollowsTheLinesOfTheStatusText) {
  platform::FakeWindow window;
  StatusLine line;
  line.SetWindow(&window);
  line.SetRect({20, 280, 380, 340});
  line.SetFormat(platform::kTextCenter | platform::kTextWordBreak);
  line.SetFontHeight(16);
  EXPECT_EQ(line.DetailFont().height, 14);
  line.SetText("Downloading application package...");
  const Rect one = line.DetailRect();
  EXPECT_GT(one.top, 280 + 16);
  EXPECT_LT(one.top, 280 + 2 * 16);
  EXPECT_EQ(one.left, 20);
  EXPECT_EQ(one.right, 380);
  const size_t before = window.invalidations().size();
  line.SetDetail("45% \u00B7 58.3 MB of 127.1 MB");
  ASSERT_EQ(window.invalidations().size(), before + 1);
  EXPECT_EQ(window.invalidations().back(), one);

  line.SetText(
      "Downloading changes: 1,204 of 3,380 changed items (88.0 MB)... "
      "(1234.56 KBps)");
  const Rect two = line.DetailRect();
  EXPECT_GE(two.top, one.top + 16);
  // Where it was and where it goes are painted again.
  const std::vector<Rect>& marked = window.invalidations();
  EXPECT_NE(std::find(marked.begin(), marked.end(), one), marked.end());
  EXPECT_NE(std::find(marked.begin(), marked.end(), two), marked.end());

  auto canvas = platform::SurfaceCanvas::Create(400, 350);
  line.Paint(*canvas);
  const auto text = InkRows(*canvas, {20, 280, 380, two.top});
  const auto detail = InkRows(*canvas, two);
  ASSERT_GE(text.first, 0);
  ASSERT_GE(detail.first, 0) << "no detail line drawn";
  EXPECT_GT(detail.first, text.second);
}

TEST(CloseControlTest, HiddenUntilShownAndHoverRepaintsOnlyOnAChange) {
  platform::FakeWindow window;
  CloseControl control;
  control.SetWindow(&window);
  control.SetRect({374, 6, 394, 26});
  control.SetColours({0x101010, 0x202020, 0x0000FF, 0x303030, 0x404040,
                      0x00FF00});
  EXPECT_FALSE(control.Contains(380, 10));
  control.SetShown(true);
  ASSERT_EQ(window.invalidations().size(), 1u);
  EXPECT_TRUE(control.Contains(374, 6));
  EXPECT_TRUE(control.Contains(393, 25));
  EXPECT_FALSE(control.Contains(394, 10));
  EXPECT_FALSE(control.Contains(380, 26));

  control.FollowPointer(380, 10);
  EXPECT_TRUE(control.Hovered());
  control.FollowPointer(381, 11);  // still over it: nothing to paint
  EXPECT_EQ(window.invalidations().size(), 2u);
  control.FollowPointer(-1, -1);
  EXPECT_FALSE(control.Hovered());
  EXPECT_EQ(window.invalidations().size(), 3u);
  EXPECT_EQ(window.invalidations().back(), (Rect{374, 6, 394, 26}));

  // Its frame and face in the window's colours, the hover ones under the
  // pointer, and a cross of the mark's colour in the middle.
  for (bool hovered : {false, true}) {
    control.FollowPointer(hovered ? 380 : -1, hovered ? 10 : -1);
    auto canvas = platform::SurfaceCanvas::Create(400, 40);
    control.Paint(*canvas);
    EXPECT_EQ(canvas->PixelAt(374, 6), hovered ? 0xFF404040u : 0xFF202020u);
    EXPECT_EQ(canvas->PixelAt(375, 24), hovered ? 0xFF303030u : 0xFF101010u);
    const uint32_t mark = hovered ? 0xFF00FF00u : 0xFFFF0000u;
    bool crossed = false;
    for (int32_t y = 10; y < 22 && !crossed; ++y)
      for (int32_t x = 378; x < 390 && !crossed; ++x)
        crossed = canvas->PixelAt(x, y) == mark;
    EXPECT_TRUE(crossed) << (hovered ? "hovered" : "plain");
  }
  control.SetShown(false);
  EXPECT_FALSE(control.Contains(380, 10));
}

TEST(WindowLayoutTest, TheConfiguredLayoutTimesTheScale) {
  const struct {
    double desktop;
    double scale;
  } kSteps[] = {{0, 1},    {-1, 1},  {0.75, 1}, {1.04, 1},
                {1.13, 1.25}, {1.5, 1.5}, {1.875, 2}, {2, 2},
                {10, 4}};
  for (const auto& c : kSteps)
    EXPECT_EQ(WindowScale(c.desktop), c.scale) << c.desktop;

  InstallerSettings settings;
  settings.width = 400;
  settings.height = 350;
  settings.progBarY = 206;
  settings.statusRect = {20, 280, 20, 60};
  settings.statusFontSize = 16;
  const struct {
    double scale;
    WindowLayout expected;
  } kCases[] = {
      // Exactly the configured layout.
      {1,
       {1, 400, 350, {0, 0, 400, 200}, {20, 206, 380, 226}, {20, 280, 380, 340},
        16, {374, 6, 394, 26}}},
      {2,
       {2, 800, 700, {0, 0, 800, 400}, {40, 412, 760, 452}, {40, 560, 760, 680},
        32, {748, 12, 788, 52}}},
      {1.5,
       {1.5, 600, 525, {0, 0, 600, 300}, {30, 309, 570, 339},
        {30, 420, 570, 510}, 24, {561, 9, 591, 39}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.scale);
    const WindowLayout layout = LayOutWindow(settings, 400, 200, 360, 20, c.scale);
    EXPECT_EQ(layout.width, c.expected.width);
    EXPECT_EQ(layout.height, c.expected.height);
    EXPECT_EQ(layout.image, c.expected.image);
    EXPECT_EQ(layout.bar, c.expected.bar);
    EXPECT_EQ(layout.status, c.expected.status);
    EXPECT_EQ(layout.statusFontHeight, c.expected.statusFontHeight);
    EXPECT_EQ(layout.close, c.expected.close);
  }
}

}  // namespace
