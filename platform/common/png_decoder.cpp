/*
 * Decodes PNG bytes into an Image of premultiplied 0xAARRGGBB pixels through libpng's simplified
 * png_image interface. The header is read first, and the size is checked against the limits before
 * any pixel buffer exists. The pixels are then read as packed 8-bit RGBA and repacked. Any failure
 * answers an empty image.
 */
#include <png.h>

#include <cstring>
#include <vector>

#include "platform/canvas.h"

namespace platform {
namespace {

// Larger pictures are not product artwork but a damaged or hostile
// resource; refusing them keeps a bad file from exhausting memory.
constexpr png_uint_32 kMaxSide = 16384;
// 16384 × 16384 would be 256 Mi pixels. This stricter cap of 64 Mi pixels (256 MiB as 32-bit
// pixels) also refuses 16384 × 8192.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

uint32_t Premultiply(uint32_t argb) {
  const uint32_t alpha = argb >> 24;
  // Opaque pixels skip the arithmetic; others get each channel rounded to c × alpha / 255.
  if (alpha == 0xFF)
    return argb;
  auto scale = [alpha](uint32_t channel) {
    return (channel * alpha + 127) / 255;
  };
  return (alpha << 24) | (scale((argb >> 16) & 0xFF) << 16) |
         (scale((argb >> 8) & 0xFF) << 8) | scale(argb & 0xFF);
}

}  // namespace

Image DecodePng(const uint8_t* data, size_t size) {
  if (!data || size == 0)
    return {};
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size))
    return {};
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide ||
      png.height > kMaxSide ||
      static_cast<uint64_t>(png.width) * png.height > kMaxPixels) {
    png_image_free(&png);
    return {};
  }
  png.format = PNG_FORMAT_RGBA;
  const size_t count = static_cast<size_t>(png.width) * png.height;
  std::vector<uint8_t> rgba(count * 4);
  // A row stride of 0 means rows packed one after another, width × 4 bytes each.
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return {};
  }
  Image image;
  image.width = static_cast<int32_t>(png.width);
  image.height = static_cast<int32_t>(png.height);
  image.pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &rgba[i * 4];
    image.pixels[i] = Premultiply(uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 |
                                  uint32_t{p[1]} << 8 | p[2]);
  }
  return image;
}

}  // namespace platform
