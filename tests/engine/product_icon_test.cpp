// The product's icon written into the user's icon theme.
#include "engine/product_icon.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "engine/icon_group.h"
#include "support/basic_logger.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/log_capture.h"

namespace {

platform::Image Square(int32_t side, uint32_t pixel) {
  platform::Image image;
  image.width = side;
  image.height = side;
  image.pixels.assign(static_cast<size_t>(side * side), pixel);
  return image;
}

TEST(ProductIconTest, NamesAreUniqueToTheProductAndSafeAsFileNames) {
  EXPECT_EQ("Tarnwick-P_Quillon_01",
            ProductIconName("Tarnwick", "P_Quillon_01"));
  EXPECT_EQ("My_Maker-A_b_c_.d", ProductIconName("My Maker", "A/b\nc\xC3.d"));
}

TEST(ProductIconTest, EverySquareSizeBecomesAPngOfThatSize) {
  TempFolder icons;
  LogCapture log;
  // Half-transparent red, premultiplied: the file holds it unscaled.
  std::vector<platform::Image> images = {Square(48, 0x80800000),
                                         Square(16, 0xFF00FF00)};
  platform::Image wide = Square(8, 0xFF0000FF);
  wide.width = 16;
  wide.pixels.resize(16 * 8, 0xFF0000FF);
  images.push_back(wide);
  std::vector<std::string> written;
  ASSERT_TRUE(WriteProductIcons(images, icons.path(), "M-T", &written));
  EXPECT_EQ(
      (std::vector<std::string>{icons.Join("hicolor/48x48/apps/M-T.png"),
                                icons.Join("hicolor/16x16/apps/M-T.png")}),
      written);
  const std::string png = ReadFile(written[0]);
  const platform::Image back = platform::DecodePng(
      reinterpret_cast<const uint8_t*>(png.data()), png.size());
  ASSERT_EQ(48, back.width);
  ASSERT_EQ(48, back.height);
  EXPECT_EQ(0x80800000u, back.pixels[0]);
  EXPECT_EQ(0, BasicLogger::ErrorCount());
}

TEST(ProductIconTest, FailuresAreReportedAndNoIconIsNoFailure) {
  std::vector<std::string> written;
  EXPECT_TRUE(WriteProductIcons({}, "/nonexistent", "M-T", &written));
  TempFolder icons;
  WriteFile(icons.Join("hicolor"), "a file where the theme goes");
  LogCapture log;
  EXPECT_FALSE(WriteProductIcons({Square(32, 0xFF000000)}, icons.path(), "M-T",
                                 &written));
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(1, BasicLogger::ErrorCount());
  EXPECT_NE(std::string::npos, log.Text().find("Could not write icon"));
}

// config_test.rc carries the demo product's icon.
TEST(ProductIconTest, TheProgramsIconGroupGivesEachSizeOnce) {
  const std::vector<platform::Image> images = LoadIconImages(1035);
  ASSERT_FALSE(images.empty());
  for (size_t i = 1; i < images.size(); ++i)
    EXPECT_GT(images[i - 1].width, images[i].width);
  EXPECT_EQ(images[0].width, LoadLargestIcon(1035).width);
  EXPECT_TRUE(LoadIconImages(4242).empty());
}

}  // namespace
