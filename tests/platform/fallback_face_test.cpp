// Text on a system where fontconfig knows no face at all (CTest runs this
// suite with FONTCONFIG_FILE naming a configuration without font folders):
// the face the program carries draws it, at the asked cell height.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/canvas.h"
#include "platform/linux/fallback_face.h"
#include "platform/linux/font_library.h"

namespace {

// Bounding box of the inked pixels, with -1 in every field when no pixel is inked.
struct Extent {
  int32_t left = -1, right = -1, top = -1, bottom = -1;
};

// Rows are scanned top first, so the first inked row is the top and the last is the bottom, while
// left and right need a min and max over every row.
Extent InkExtent(const platform::SurfaceCanvas& canvas) {
  Extent e;
  for (int32_t y = 0; y < canvas.Height(); ++y) {
    for (int32_t x = 0; x < canvas.Width(); ++x) {
      if (!canvas.PixelAt(x, y))
        continue;
      e.left = e.left < 0 ? x : std::min(e.left, x);
      e.right = std::max(e.right, x);
      if (e.top < 0)
        e.top = y;
      e.bottom = y;
    }
  }
  return e;
}

class FallbackFaceTest : public testing::Test {
 protected:
  // Skips unless FONTCONFIG_FILE names the no_fonts configuration, then asserts that fontconfig
  // finds no Arial, so the tests below can only draw with the carried face.
  void SetUp() override {
    const char* config = std::getenv("FONTCONFIG_FILE");
    if (!config || std::string(config).find("no_fonts") == std::string::npos)
      GTEST_SKIP() << "needs FONTCONFIG_FILE=data/fonts/no_fonts.conf (CTest)";
    platform::FontFile file;
    ASSERT_FALSE(platform::FindFontFile("Arial", 400, &file))
        << "fontconfig still found " << file.path;
  }
};

TEST_F(FallbackFaceTest, StatusLineIsDrawnWithTheCarriedFace) {
  TTF_Font* font = platform::OpenFont({"Arial", 16, 400});
  ASSERT_NE(font, nullptr);
  // Asking for Arial still opens a font, and its family name shows that it is the carried face.
  EXPECT_STREQ(TTF_FontFaceFamilyName(font), platform::kFallbackFaceFamily);

  auto canvas = platform::SurfaceCanvas::Create(300, 40);
  ASSERT_TRUE(canvas);
  canvas->DrawText("Downloading application package...", {0, 0, 300, 40},
                   {"Arial", 16, 100}, 0,
                   platform::kTextCenter | platform::kTextWordBreak);
  const Extent e = InkExtent(*canvas);
  ASSERT_GE(e.left, 0) << "the status line came out empty";
  // kTextCenter in a 300-pixel-wide rect puts the ink's midpoint at x = 150, within 3 pixels.
  EXPECT_NEAR((e.left + e.right) / 2, 150, 3);
}

TEST_F(FallbackFaceTest, CellHeightIsKept) {
  for (int32_t height : {12, 16, 24}) {
    auto canvas = platform::SurfaceCanvas::Create(100, 60);
    ASSERT_TRUE(canvas);
    canvas->DrawText("Hg", {0, 0, 100, 60}, {"Tahoma", height, 400}, 0, 0);
    const Extent e = InkExtent(*canvas);
    ASSERT_GE(e.top, 0) << height;
    // The ink of "Hg" must fit the asked cell height yet fill at least two thirds of it: for 24,
    // between 16 and 24 rows.
    EXPECT_LE(e.bottom - e.top + 1, height) << height;
    EXPECT_GE(e.bottom - e.top + 1, height * 2 / 3) << height;
  }
}

}  // namespace
