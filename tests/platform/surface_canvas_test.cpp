// The software canvas read back pixel by pixel. Text tests need the fonts
// the project installs (fonts-liberation2).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/linux/font_library.h"
#include "platform/linux/sdl_surface_canvas.h"

namespace {

using platform::Rect;

constexpr platform::Colour kConfiguredRed = 0x0000FF;  // 0x00BBGGRR
constexpr platform::Colour kConfiguredBlue = 0xFF0000;
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

std::unique_ptr<platform::SurfaceCanvas> Canvas(int32_t w, int32_t h) {
  auto canvas = platform::SurfaceCanvas::Create(w, h);
  EXPECT_TRUE(canvas);
  return canvas;
}

// Columns of `row` that hold a pixel other than `background`.
std::string Ink(const platform::SurfaceCanvas& canvas,
                int32_t row,
                uint32_t background = 0) {
  std::string marks;
  for (int32_t x = 0; x < canvas.Width(); ++x)
    marks += canvas.PixelAt(x, row) != background ? '#' : '.';
  return marks;
}

struct Extent {
  int32_t left = -1, right = -1, top = -1, bottom = -1;
};

Extent InkExtent(const platform::SurfaceCanvas& canvas) {
  Extent e;
  for (int32_t y = 0; y < canvas.Height(); ++y) {
    for (int32_t x = 0; x < canvas.Width(); ++x) {
      if (!canvas.PixelAt(x, y))
        continue;
      if (e.left < 0 || x < e.left)
        e.left = x;
      if (x > e.right)
        e.right = x;
      if (e.top < 0)
        e.top = y;
      e.bottom = y;
    }
  }
  return e;
}

// The horizontal ink extent of each line (rows of ink between blank rows).
std::vector<Extent> Lines(const platform::SurfaceCanvas& canvas) {
  std::vector<Extent> lines;
  bool in_line = false;
  for (int32_t y = 0; y < canvas.Height(); ++y) {
    const std::string marks = Ink(canvas, y);
    const size_t first = marks.find('#');
    if (first == std::string::npos) {
      in_line = false;
      continue;
    }
    if (!in_line)
      lines.push_back({static_cast<int32_t>(first), -1, y, y});
    in_line = true;
    Extent& line = lines.back();
    line.left = std::min(line.left, static_cast<int32_t>(first));
    line.right = std::max(line.right, static_cast<int32_t>(marks.rfind('#')));
    line.bottom = y;
  }
  return lines;
}

int LineCount(const platform::SurfaceCanvas& canvas) {
  return static_cast<int>(Lines(canvas).size());
}

TEST(SurfaceCanvasTest, RectangleHasOnePixelBorderAndClips) {
  auto canvas = Canvas(8, 5);
  canvas->Rectangle({1, 1, 6, 5}, kConfiguredRed, kConfiguredBlue);
  EXPECT_EQ(Ink(*canvas, 0), "........");
  EXPECT_EQ(canvas->PixelAt(1, 1), kRed);
  EXPECT_EQ(canvas->PixelAt(5, 3), kRed);  // right edge is right - 1
  EXPECT_EQ(canvas->PixelAt(3, 4), kRed);
  EXPECT_EQ(canvas->PixelAt(2, 2), kBlue);
  EXPECT_EQ(canvas->PixelAt(4, 3), kBlue);
  EXPECT_EQ(canvas->PixelAt(6, 2), 0u);
  // Off the surface and empty rectangles draw nothing and do not crash.
  canvas->Rectangle({-100, -100, 100, 2}, kConfiguredRed, kConfiguredBlue);
  EXPECT_EQ(Ink(*canvas, 0), "########");
  canvas->Rectangle({3, 3, 3, 9}, kConfiguredBlue, kConfiguredBlue);
  EXPECT_EQ(canvas->PixelAt(3, 3), kBlue);  // unchanged interior
}

TEST(SurfaceCanvasTest, BlitStretchesCutsAndClips) {
  platform::Image image;
  image.width = 2;
  image.height = 1;
  image.pixels = {kRed, kBlue};
  struct Case {
    Rect destination, source;
    const char* row0;
  } cases[] = {
      {{0, 0, 2, 1}, {0, 0, 2, 1}, "##......"},   // copy
      {{0, 0, 8, 1}, {0, 0, 2, 1}, "########"},   // stretched 4x
      {{2, 0, 2, 1}, {0, 0, 2, 1}, "........"},   // zero width
      {{0, 0, 1, 1}, {0, 0, 0, 1}, "........"},   // empty source
      {{6, 0, 12, 1}, {0, 0, 2, 1}, "......##"},  // clipped at the edge
      {{0, 0, 4, 1}, {0, 0, 4, 1}, "##......"},   // source past the image
  };
  for (const Case& c : cases) {
    auto canvas = Canvas(8, 1);
    canvas->Blit(image, c.destination, c.source);
    EXPECT_EQ(Ink(*canvas, 0), c.row0);
  }
  auto canvas = Canvas(8, 1);
  canvas->Blit(image, {0, 0, 8, 1}, {0, 0, 2, 1});
  EXPECT_EQ(canvas->PixelAt(3, 0), kRed);
  EXPECT_EQ(canvas->PixelAt(4, 0), kBlue);
}

// A copy at the image's own width goes row by row rather than pixel by
// pixel: it must still take, for every pixel, the one the nearest-pixel
// rule names, and leave alone what falls outside the image or the clip.
TEST(SurfaceCanvasTest, BlitAtItsOwnWidthTakesTheSamePixels) {
  platform::Image image;
  image.width = 6;
  image.height = 3;
  for (uint32_t i = 0; i < 18; ++i)
    image.pixels.push_back(0xFF000000u | (i + 1));
  const struct {
    Rect destination, source, clip;
  } cases[] = {
      {{2, 1, 8, 4}, {0, 0, 6, 3}, {0, 0, 10, 5}},     // at its place
      {{-3, 0, 5, 3}, {0, 0, 8, 3}, {0, 0, 10, 5}},    // off the left edge
      {{1, 0, 9, 3}, {-2, 0, 6, 3}, {0, 0, 10, 5}},    // source before it
      {{4, 0, 12, 3}, {1, 0, 9, 3}, {0, 0, 10, 5}},    // source past it
      {{0, 0, 6, 5}, {0, 0, 6, 3}, {0, 0, 10, 5}},     // stretched down
      {{2, 1, 8, 4}, {0, 0, 6, 3}, {4, 2, 6, 3}},      // clipped
      {{0, 0, 6, 2}, {3, 1, 9, 3}, {0, 0, 10, 5}},     // a corner of it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.destination.left << ","
                                    << c.source.left << "," << c.clip.left);
    SDL_Surface* surface = platform::SdlSurfaceCanvas::CreateSurface(10, 5);
    ASSERT_NE(surface, nullptr);
    platform::SdlSurfaceCanvas canvas(surface, true);
    canvas.SetClip(c.clip);
    canvas.Blit(image, c.destination, c.source);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 10; ++x) {
        uint32_t expected = 0;
        const Rect& d = c.destination;
        const Rect& s = c.source;
        if (x >= std::max(d.left, c.clip.left) &&
            x < std::min(d.right, c.clip.right) &&
            y >= std::max(d.top, c.clip.top) &&
            y < std::min(d.bottom, c.clip.bottom)) {
          const int32_t sx = s.left + (x - d.left) * s.Width() / d.Width();
          const int32_t sy = s.top + (y - d.top) * s.Height() / d.Height();
          if (sx >= 0 && sx < 6 && sy >= 0 && sy < 3)
            expected = image.pixels[static_cast<size_t>(sy * 6 + sx)];
        }
        EXPECT_EQ(canvas.PixelAt(x, y), expected) << x << "," << y;
      }
    }
  }
}

TEST(SurfaceCanvasTest, ArialResolvesToMetricCompatibleFace) {
  platform::FontFile file;
  ASSERT_TRUE(platform::FindFontFile("Arial", 400, &file));
  EXPECT_TRUE(platform::IsSameOrMetricCompatible("Arial", file.family))
      << file.family;
  EXPECT_FALSE(platform::IsSameOrMetricCompatible("Arial", "DejaVu Sans"));
}

// The status line's configured weight is 100; a family that has an
// extra-light cut (DejaVu Sans has one on Debian) must still draw regular.
TEST(SurfaceCanvasTest, LightWeightsDrawTheRegularFace) {
  platform::FontFile light;
  platform::FontFile regular;
  ASSERT_TRUE(platform::FindFontFile("DejaVu Sans", 100, &light));
  ASSERT_TRUE(platform::FindFontFile("DejaVu Sans", 400, &regular));
  EXPECT_EQ(light.path, regular.path);
  EXPECT_EQ(light.path.find("ExtraLight"), std::string::npos) << light.path;
}

TEST(SurfaceCanvasTest, CentredTextIsCentredInItsRectangle) {
  auto canvas = Canvas(300, 40);
  canvas->DrawText("Hello", {0, 0, 300, 40}, {"Arial", 16, 400}, 0,
                   platform::kTextCenter | platform::kTextWordBreak);
  const Extent e = InkExtent(*canvas);
  ASSERT_GE(e.left, 0) << "no text drawn";
  EXPECT_NEAR((e.left + e.right) / 2, 150, 3);
  EXPECT_LT(e.bottom, 20);  // top-aligned, one line of a 16-pixel cell
  EXPECT_EQ(canvas->PixelAt(e.left, e.top) & 0xFFFFFF, 0u);  // black ink
}

TEST(SurfaceCanvasTest, TextWithoutCentreStartsAtTheLeft) {
  auto canvas = Canvas(300, 40);
  canvas->DrawText("Hello", {10, 0, 300, 40}, {"Arial", 16, 400}, 0, 0);
  const Extent e = InkExtent(*canvas);
  ASSERT_GE(e.left, 0);
  EXPECT_LT(e.left, 14);
}

TEST(SurfaceCanvasTest, LongTextWrapsAtWordsWithEachLineCentred) {
  auto canvas = Canvas(200, 100);
  const Rect rect{20, 0, 180, 100};
  canvas->DrawText("Downloading application package... (123.45 KBps)", rect,
                   {"Arial", 16, 400}, 0,
                   platform::kTextCenter | platform::kTextWordBreak);
  const std::vector<Extent> lines = Lines(*canvas);
  ASSERT_GE(lines.size(), 2u);
  for (const Extent& line : lines)
    EXPECT_NEAR((line.left + line.right) / 2, 100, 3);
  EXPECT_NE(lines[0].right - lines[0].left, lines[1].right - lines[1].left);
  const Extent e = InkExtent(*canvas);
  EXPECT_GE(e.left, rect.left);
  EXPECT_LT(e.right, rect.right);
  // A single line of the same text would not fit: without wrapping it is
  // cut at the rectangle instead of spilling out.
  auto single = Canvas(200, 100);
  single->DrawText("Downloading application package... (123.45 KBps)", rect,
                   {"Arial", 16, 400}, 0, platform::kTextCenter);
  EXPECT_EQ(LineCount(*single), 1);
  const Extent s = InkExtent(*single);
  EXPECT_GE(s.left, rect.left);
  EXPECT_LT(s.right, rect.right);
}

TEST(SurfaceCanvasTest, FontHeightIsTheCellHeight) {
  for (int32_t height : {12, 16, 24}) {
    auto canvas = Canvas(100, 60);
    canvas->DrawText("Hg", {0, 0, 100, 60}, {"Arial", height, 400}, 0, 0);
    const Extent e = InkExtent(*canvas);
    ASSERT_GE(e.top, 0);
    // Ascender to descender of "Hg" fills most of the cell, never more.
    EXPECT_LE(e.bottom - e.top + 1, height) << height;
    EXPECT_GE(e.bottom - e.top + 1, height * 2 / 3) << height;
  }
}

// The window paints only its dirty rectangles: inside a clip, every kind
// of drawing leaves the rest of the surface as it was.
TEST(SurfaceCanvasTest, AClipKeepsEveryDrawingInsideIt) {
  SDL_Surface* surface = platform::SdlSurfaceCanvas::CreateSurface(12, 6);
  ASSERT_NE(surface, nullptr);
  platform::SdlSurfaceCanvas canvas(surface, true);
  canvas.SetClip({2, 1, 6, 3});
  canvas.Rectangle({0, 0, 12, 6}, kConfiguredRed, kConfiguredRed);
  platform::Image blue;
  blue.width = 1;
  blue.height = 1;
  blue.pixels = {kBlue};
  canvas.Blit(blue, {4, 0, 12, 6}, {0, 0, 1, 1});
  canvas.DrawText("Wide text over all of it", {0, 0, 12, 6}, {}, 0, 0);
  for (int32_t row : {0, 3, 4, 5})
    EXPECT_EQ(Ink(canvas, row), "............") << row;
  for (int32_t row : {1, 2}) {
    EXPECT_EQ(Ink(canvas, row), "..####......") << row;
    EXPECT_EQ(canvas.PixelAt(3, row), kRed);
    EXPECT_EQ(canvas.PixelAt(4, row), kBlue);
  }
  canvas.ClearClip();
  canvas.Rectangle({0, 5, 12, 6}, kConfiguredRed, kConfiguredRed);
  EXPECT_EQ(Ink(canvas, 5), "############");
}

// A canvas keeps the last text it rendered: drawing after it with any one
// thing changed must look as it does on a canvas that never drew before.
TEST(SurfaceCanvasTest, TextDrawnAgainWithAChangeShowsTheChange) {
  const std::string words = "Downloading the package, almost done";
  const platform::FontSpec font{"Arial", 16, 400};
  const Rect wide{0, 0, 300, 60};
  const struct {
    const char* change;
    std::string text;
    platform::FontSpec font;
    platform::Colour colour;
    uint32_t format;
    Rect rect;
  } cases[] = {
      {"nothing", words, font, kConfiguredRed, platform::kTextWordBreak, wide},
      {"text", words + "!", font, kConfiguredRed, platform::kTextWordBreak,
       wide},
      {"height", words, {"Arial", 20, 400}, kConfiguredRed,
       platform::kTextWordBreak, wide},
      {"weight", words, {"Arial", 16, 700}, kConfiguredRed,
       platform::kTextWordBreak, wide},
      {"colour", words, font, kConfiguredBlue, platform::kTextWordBreak, wide},
      {"format", words, font, kConfiguredRed,
       platform::kTextWordBreak | platform::kTextCenter, wide},
      {"width", words, font, kConfiguredRed, platform::kTextWordBreak,
       {0, 0, 150, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    auto canvas = Canvas(300, 60);
    canvas->DrawText(words, wide, font, kConfiguredRed,
                     platform::kTextWordBreak);
    // Cleared, the canvas keeps only its memory of the last text.
    static_cast<platform::SdlSurfaceCanvas&>(*canvas).Clear(0);
    canvas->DrawText(c.text, c.rect, c.font, c.colour, c.format);
    auto fresh = Canvas(300, 60);
    fresh->DrawText(c.text, c.rect, c.font, c.colour, c.format);
    ASSERT_GT(InkExtent(*fresh).right, 0);
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 300; ++x)
        ASSERT_EQ(canvas->PixelAt(x, y), fresh->PixelAt(x, y))
            << x << "," << y;
  }
}

TEST(SurfaceCanvasTest, EmptyTextAndRectangleDrawNothing) {
  auto canvas = Canvas(50, 20);
  canvas->DrawText("", {0, 0, 50, 20}, {}, 0, platform::kTextCenter);
  canvas->DrawText("x", {10, 10, 10, 20}, {}, 0, platform::kTextCenter);
  EXPECT_LT(InkExtent(*canvas).left, 0);
}

// A picture drawn twice as large on a denser display is smoothed, not
// made of blocks: between a black and a white pixel lie greys.
TEST(SurfaceCanvasTest, ScaledImagesAreSmooth) {
  platform::Image image;
  image.width = 2;
  image.height = 1;
  image.pixels = {0xFF000000, 0xFFFFFFFF};
  const platform::Image scaled = platform::ScaleImage(image, 8, 2);
  ASSERT_EQ(scaled.width, 8);
  ASSERT_EQ(scaled.height, 2);
  ASSERT_EQ(scaled.pixels.size(), 16u);
  EXPECT_EQ(scaled.pixels[0], 0xFF000000u);
  EXPECT_EQ(scaled.pixels[7], 0xFFFFFFFFu);
  int greys = 0;
  for (size_t x = 1; x + 1 < 8; ++x) {
    const uint32_t red = (scaled.pixels[x] >> 16) & 0xFF;
    EXPECT_GE(red, (scaled.pixels[x - 1] >> 16) & 0xFF);  // a ramp
    greys += red > 0x10 && red < 0xF0;
  }
  EXPECT_GE(greys, 2);
  EXPECT_TRUE(platform::ScaleImage(platform::Image(), 4, 4).Empty());
  EXPECT_TRUE(platform::ScaleImage(image, 0, 4).Empty());
}

// The height a text takes is the height it is drawn at: one line, or its
// wrapped lines.
TEST(SurfaceCanvasTest, TextHeightIsWhatDrawingTakes) {
  const platform::FontSpec font{"Arial", 16, 400};
  const uint32_t wrap = platform::kTextCenter | platform::kTextWordBreak;
  const int32_t one = platform::TextHeight("Registering...", 300, font, wrap);
  EXPECT_GE(one, 16);
  EXPECT_LT(one, 24);
  const int32_t two = platform::TextHeight(
      "Registering the application with the system...", 150, font, wrap);
  EXPECT_GE(two, 2 * one - 2);
  EXPECT_EQ(platform::TextHeight("", 300, font, wrap), 0);
}

}  // namespace
