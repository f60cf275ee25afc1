/*
 * Reads icon groups from the program's resources and decodes their images. PickImages parses the
 * little-endian group directory and, for each pixel size, keeps the entry with the most bits per
 * pixel, ordered largest size first. DecodeIconImage fetches each chosen icon resource by id and
 * decodes it either as PNG or as an icon bitmap. DecodeIconBitmap separates the double-height
 * bitmap into its colour rows and AND mask and produces premultiplied ARGB pixels with
 * transparency. LoadIconImages keeps every choice that decodes, while LoadLargestIcon decodes only
 * the first.
 */
#include "engine/icon_group.h"

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "platform/resources.h"

namespace {

constexpr size_t kGroupHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;
constexpr size_t kInfoHeaderSize = 40;

// Little-endian readers; callers check bounds before reading.
uint32_t U16(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8;
}

uint32_t U32(const uint8_t* p) {
  return U16(p) | U16(p + 2) << 16;
}

struct Choice {
  uint32_t id = 0;
  uint32_t size = 0;  // pixels on a side; 0 in the directory means 256
  uint32_t bits = 0;
};

// The deepest image of each size the group directory names, largest size
// first.
std::vector<Choice> PickImages(const platform::ResourceData& group) {
  // std::greater orders the map from the largest size down, which gives the output order.
  std::map<uint32_t, Choice, std::greater<uint32_t>> best;
  // The directory header holds a reserved field, a type and a count. A type other than 1 means
  // this is not an icon group.
  if (group.size < kGroupHeaderSize || U16(group.data + 2) != 1)
    return {};
  const uint32_t count = U16(group.data + 4);
  // count is at most 65535, so the needed length, at most 917496 bytes, cannot overflow.
  if (group.size < kGroupHeaderSize + count * kGroupEntrySize)
    return {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = group.data + kGroupHeaderSize + i * kGroupEntrySize;
    Choice choice;
    // Byte 0 holds the width, bytes 6 and 7 the bit count, and bytes 12 and 13 the resource id of
    // the image.
    choice.size = entry[0] ? entry[0] : 256;
    choice.bits = U16(entry + 6);
    choice.id = U16(entry + 12);
    auto found = best.find(choice.size);
    // Only a strictly deeper image replaces the one already kept, so among equal depths the first
    // one listed wins.
    if (found == best.end() || choice.bits > found->second.bits)
      best[choice.size] = choice;
  }
  std::vector<Choice> choices;
  for (const auto& size : best)
    choices.push_back(size.second);
  return choices;
}

// An icon's bitmap is twice as tall as the picture (colours, then a
// one-bit AND mask) and, at 32 bits, carries real alpha that plain bitmaps
// do not; both are undone here.
platform::Image DecodeIconBitmap(const uint8_t* data, size_t size) {
  // The first field is the header size; anything under the 40-byte info header is refused.
  if (size < kInfoHeaderSize || U32(data) < kInfoHeaderSize)
    return {};
  const int32_t width = static_cast<int32_t>(U32(data + 4));
  // The stored height covers the colour rows plus the mask rows, so the picture is half of it.
  const int32_t height = static_cast<int32_t>(U32(data + 8)) / 2;
  const uint32_t bits = U16(data + 14);
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024)
    return {};
  std::vector<uint8_t> bytes(data, data + size);
  const uint32_t half = static_cast<uint32_t>(height);
  // The copy gets the halved height so that DecodeBitmap decodes only the colour rows and stops
  // before the mask.
  std::memcpy(&bytes[8], &half, 4);  // little-endian, as the format is
  platform::Image image = platform::DecodeBitmap(bytes.data(), bytes.size());
  if (image.Empty())
    return image;

  // Palette entries are 4 bytes each, so 8 bits gives 4 << 8 = 1024 bytes; deeper images have no
  // palette.
  const size_t palette = bits <= 8 ? (size_t{4} << bits) : 0;
  // Rows are padded to 4 bytes. Width 48 at 24 bits gives (1152 + 31) / 32 * 4 = 144 bytes, and
  // the one-bit mask row for width 48 gives 8.
  const size_t colour_stride =
      (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  const size_t colours = U32(data) + palette;
  const size_t mask = colours + colour_stride * static_cast<size_t>(height);
  const size_t mask_stride = (static_cast<size_t>(width) + 31) / 32 * 4;
  // Reads byte 3 of a 32-bit pixel in the original data; positions past the end read as opaque.
  auto alpha_at = [&](size_t stored, int32_t x) -> uint32_t {
    const size_t at = colours + stored * colour_stride + x * 4 + 3;
    return at < size ? data[at] : 0xFF;
  };
  // Old 32-bit icons leave the alpha bytes zero and rely on the mask.
  bool alpha_channel = false;
  // Only 32-bit images are scanned, and the first non-zero alpha byte shows that the channel is in
  // use.
  for (int32_t y = 0; bits == 32 && !alpha_channel && y < height; ++y) {
    for (int32_t x = 0; x < width && !alpha_channel; ++x)
      alpha_channel = alpha_at(static_cast<size_t>(y), x) != 0;
  }
  for (int32_t y = 0; y < height; ++y) {
    // Bitmap rows are stored bottom up, so output row y reads stored row height - 1 - y.
    const size_t stored = static_cast<size_t>(height - 1 - y);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t& pixel = image.pixels[static_cast<size_t>(y * width + x)];
      uint32_t alpha = 0xFF;
      if (alpha_channel) {
        alpha = alpha_at(stored, x);
      } else {
        const size_t at = mask + stored * mask_stride + x / 8;
        // A set mask bit marks the pixel transparent, with the most significant bit first within
        // each byte. Mask bytes past the end leave the pixel opaque.
        if (at < size && (data[at] >> (7 - x % 8)) & 1)
          alpha = 0;
      }
      // Colours are premultiplied by alpha with rounding, so 200 at alpha 128 gives (25600 + 127)
      // / 255 = 100.
      auto scale = [alpha](uint32_t c) { return (c * alpha + 127) / 255; };
      pixel = alpha << 24 | scale((pixel >> 16) & 0xFF) << 16 |
              scale((pixel >> 8) & 0xFF) << 8 | scale(pixel & 0xFF);
    }
  }
  return image;
}
platform::Image DecodeIconImage(uint32_t id) {
  platform::ResourceData icon;
  if (!platform::FindResource(platform::kResourceIcon, "", id, 0, &icon))
    return {};
  static const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
  // An icon resource can hold a whole PNG; the first four signature bytes tell it apart from a
  // bitmap header.
  if (icon.size >= 4 && std::memcmp(icon.data, kPngSignature, 4) == 0)
    return platform::DecodePng(icon.data, icon.size);
  return DecodeIconBitmap(icon.data, icon.size);
}

}  // namespace

std::vector<platform::Image> LoadIconImages(uint32_t id) {
  platform::ResourceData group;
  if (!platform::FindResource(platform::kResourceGroupIcon, "", id, 0, &group))
    return {};
  std::vector<platform::Image> images;
  // Images that fail to decode are dropped, so the result can be shorter than the number of sizes.
  for (const Choice& choice : PickImages(group)) {
    platform::Image image = DecodeIconImage(choice.id);
    if (!image.Empty())
      images.push_back(std::move(image));
  }
  return images;
}

platform::Image LoadLargestIcon(uint32_t id) {
  platform::ResourceData group;
  if (!platform::FindResource(platform::kResourceGroupIcon, "", id, 0, &group))
    return {};
  const std::vector<Choice> choices = PickImages(group);
  // Only the first choice is decoded. If it fails, the result is empty even when smaller images
  // would decode.
  return choices.empty() ? platform::Image() : DecodeIconImage(choices[0].id);
}
