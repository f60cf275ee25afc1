/*
 * Encodes an Image of premultiplied 0xAARRGGBB pixels as PNG bytes. Each pixel is turned back into
 * straight R, G, B, A bytes. libpng's simplified writer is then called twice: first with no buffer
 * to learn the size, then into a string of that size. On false, png is left untouched.
 */
#include "platform/png_encoder.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

// PNG keeps colours unscaled by alpha; the canvas keeps them scaled.
uint32_t Unpremultiply(uint32_t argb) {
  const uint32_t alpha = argb >> 24;
  // Fully transparent pixels become all zero, since their colour cannot be recovered; opaque ones
  // pass unchanged.
  if (alpha == 0xFF || alpha == 0)
    return alpha == 0 ? 0 : argb;
  auto scale = [alpha](uint32_t channel) {
    // Rounded division, clamped because a premultiplied channel above alpha would exceed 255:
    // alpha 128 with channel 128 gives (32640 + 64) / 128 = 255, and with 200 it would give 398.
    const uint32_t value = (channel * 255 + alpha / 2) / alpha;
    return value > 255 ? 255u : value;
  };
  return (alpha << 24) | (scale((argb >> 16) & 0xFF) << 16) |
         (scale((argb >> 8) & 0xFF) << 8) | scale(argb & 0xFF);
}

}  // namespace

bool EncodePng(const Image& image, std::string* png) {
  if (image.Empty() ||
      image.pixels.size() !=
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    return false;
  std::vector<uint8_t> rgba;
  rgba.reserve(image.pixels.size() * 4);
  for (uint32_t pixel : image.pixels) {
    const uint32_t straight = Unpremultiply(pixel);
    rgba.push_back(static_cast<uint8_t>(straight >> 16));
    rgba.push_back(static_cast<uint8_t>(straight >> 8));
    rgba.push_back(static_cast<uint8_t>(straight));
    rgba.push_back(static_cast<uint8_t>(straight >> 24));
  }
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, rgba.data(), 0,
                                 nullptr)) {
    png_image_free(&info);
    return false;
  }
  std::string out(size, '\0');
  const bool ok = png_image_write_to_memory(&info, &out[0], &size, 0,
                                            rgba.data(), 0, nullptr) != 0;
  png_image_free(&info);
  if (!ok)
    return false;
  out.resize(size);
  *png = std::move(out);
  return true;
}

}  // namespace platform
