// Decoding against files written by ImageMagick (data/): a 3 x 2 picture
// whose top row is red, green, blue and whose bottom row is white, black and
// (where the format has alpha) half-transparent blue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/canvas.h"
#include "tests/common/temp_folder.h"

namespace {

// Reads a sample from INSTALLER_TEST_DATA/data, or from ./data when the variable is unset; callers
// assert that the bytes are not empty.
std::string Fixture(const std::string& name) {
  const char* root = std::getenv("INSTALLER_TEST_DATA");
  return ReadFile(std::string(root ? root : ".") + "/data/" + name);
}

const uint8_t* Bytes(const std::string& data) {
  return reinterpret_cast<const uint8_t*>(data.data());
}

platform::Image Png(const std::string& data) {
  return platform::DecodePng(Bytes(data), data.size());
}

platform::Image Bitmap(const std::string& data) {
  return platform::DecodeBitmap(Bytes(data), data.size());
}

// Pixels are 32-bit values with alpha in the top byte, then red, green and blue.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                   kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

// Pixels are row-major with the top row first, so indices 0 to 2 are red, green and blue, and 3 to
// 5 are white, black and last.
void ExpectOpaqueSample(const platform::Image& image, uint32_t last) {
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  const std::vector<uint32_t> expected{kRed,   kGreen, kBlue,
                                       kWhite, kBlack, last};
  EXPECT_EQ(image.pixels, expected);
}

TEST(ImageDecoderTest, ReadsWhatImageMagickWrote) {
  // Premultiplied: alpha 128 halves the blue.
  const uint32_t half_blue = 0x80000080;
  // Formats without alpha (the palette PNG and the 24-bit and 8-bit palette bitmaps) give opaque
  // blue for the last pixel.
  struct Case {
    const char* file;
    bool png;
    uint32_t last;
  } cases[] = {
      {"rgba.png", true, half_blue},  {"palette.png", true, kBlue},
      {"rgb24.bmp", false, kBlue},    {"argb32.bmp", false, half_blue},
      {"palette8.bmp", false, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string data = Fixture(c.file);
    ASSERT_FALSE(data.empty());
    ExpectOpaqueSample(c.png ? Png(data) : Bitmap(data), c.last);
  }
}

// Only the bottom row's white and black are checked, since grey cannot hold the top row's colours.
TEST(ImageDecoderTest, SixteenBitGreyPng) {
  const platform::Image image = Png(Fixture("gray16.png"));
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  EXPECT_EQ(image.pixels[3], kWhite);
  EXPECT_EQ(image.pixels[4], kBlack);
}

// Bitmap resources are stored without the 14-byte file header.
TEST(ImageDecoderTest, BitmapResourceWithoutFileHeader) {
  for (const char* file : {"rgb24.bmp", "palette8.bmp", "argb32.bmp"}) {
    SCOPED_TRACE(file);
    // Dropping 14 bytes leaves the info header at the start, so the decoder has to find the pixels
    // without the file header.
    const std::string data = Fixture(file).substr(14);
    const platform::Image image = Bitmap(data);
    ASSERT_EQ(image.width, 3);
    EXPECT_EQ(image.pixels[0], kRed);
    EXPECT_EQ(image.pixels[3], kWhite);
  }
}

// A negative height stores the top row first.
TEST(ImageDecoderTest, TopDownBitmap) {
  std::string data = Fixture("rgb24.bmp");
  // 78 bytes: a 54-byte header, then two rows of 3 pixels at 3 bytes each, every row padded from 9
  // to 12 bytes.
  ASSERT_EQ(data.size(), 78u);
  const std::string bottom = data.substr(54, 12);
  const std::string top = data.substr(66, 12);
  // Puts the top row first, as a top-down bitmap stores it.
  data.replace(54, 24, top + bottom);
  const int32_t height = -2;
  // The height field at offset 22 becomes -2, written in host byte order.
  data.replace(22, 4, reinterpret_cast<const char*>(&height), 4);
  ExpectOpaqueSample(Bitmap(data), kBlue);
}

TEST(ImageDecoderTest, DamagedInputGivesEmptyImage) {
  const std::string png = Fixture("rgba.png");
  const std::string bmp = Fixture("rgb24.bmp");
  std::string huge = bmp;
  huge[18] = '\x7f';  // width 0x7f000003
  huge[21] = '\x7f';
  std::string rle = bmp;
  rle[30] = 1;  // run-length compressed
  // Empty input, a cut PNG, a PNG signature followed by garbage, a bitmap one byte short, a huge
  // width, run-length compression and a header cut at 20 bytes.
  const std::string cases[] = {"",
                               png.substr(0, png.size() / 2),
                               "\x89PNG\r\n\x1a\n garbage",
                               bmp.substr(0, bmp.size() - 1),
                               huge,
                               rle,
                               bmp.substr(0, 20)};
  // Each damaged input must give an empty image from both decoders, so neither accepts the other's
  // format.
  for (const std::string& data : cases) {
    EXPECT_TRUE(Png(data).Empty());
    EXPECT_TRUE(Bitmap(data).Empty());
  }
  // A null pointer with a nonzero size is rejected rather than read.
  EXPECT_TRUE(platform::DecodePng(nullptr, 10).Empty());
  EXPECT_TRUE(platform::DecodeBitmap(nullptr, 10).Empty());
}

}  // namespace
