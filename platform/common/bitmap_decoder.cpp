// Device-independent bitmaps as bitmap resources and .bmp files hold them:
// core (12-byte) and info (40-byte and later) headers, 1, 4 and 8 bits with
// a palette, 16, 24 and 32 bits plain or with colour masks, bottom-up or
// top-down rows. Compressed (run-length, JPEG, PNG) bitmaps are refused.
#include <cstring>
#include <vector>

#include "platform/canvas.h"

namespace platform {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
// Largest side accepted. With at most 32 bits a pixel, a row stays within 65536 bytes and stride
// times height fits in int64_t.
constexpr int64_t kMaxSide = 16384;
constexpr size_t kFileHeaderSize = 14;

// Little-endian reads over a borrowed buffer. U16 and U32 answer 0 past the end, so a short header
// reads as zeros and fails later checks. At is unchecked: callers test Has first.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t offset, size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  uint32_t U16(size_t offset) const {
    return Has(offset, 2)
               ? uint32_t{data_[offset]} | uint32_t{data_[offset + 1]} << 8
               : 0;
  }
  uint32_t U32(size_t offset) const {
    return Has(offset, 4) ? U16(offset) | U16(offset + 2) << 16 : 0;
  }
  const uint8_t* At(size_t offset) const { return data_ + offset; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// One colour channel of a 16- or 32-bit pixel. shift is the position of the mask's lowest set bit
// and max is the mask shifted down. For 0x7C00, shift is 10 and max 31; a field of 16 becomes (16
// * 255 + 15) / 31 = 132, and 31 becomes 255. A zero mask makes the channel 0.
struct Mask {
  uint32_t bits = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Mask(uint32_t mask) : bits(mask) {
    if (!mask)
      return;
    while (!((mask >> shift) & 1))
      ++shift;
    max = mask >> shift;
  }
  uint32_t Channel(uint32_t value) const {
    if (!max)
      return 0;
    return (((value & bits) >> shift) * 255 + max / 2) / max;
  }
};

struct Layout {
  int64_t width = 0;
  int64_t height = 0;  // negative: rows top-down
  uint32_t bits = 0;
  uint32_t compression = kBiRgb;
  Mask red{0}, green{0}, blue{0}, alpha{0};
  std::vector<uint32_t> palette;
  size_t pixels = 0;  // offset of the first row
};

uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) {
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Colours are scaled by a / 255 and rounded: a = 128 turns 255 into (255 * 128 + 127) / 255 = 128.
uint32_t Premultiplied(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | scale(r) << 16 | scale(g) << 8 | scale(b);
}

// Uncompressed bitmaps get fixed masks: 5-5-5 at 16 bits and 8-8-8 otherwise, with no alpha mask,
// so a plain 32-bit bitmap decodes opaque. Bit fields are taken only at 16 and 32 bits, with an
// alpha mask when the compression says so or the header is 56 bytes or longer.
bool ReadMasks(const Bytes& bytes,
               size_t at,
               uint32_t header_size,
               Layout* layout) {
  if (layout->compression == kBiRgb) {
    if (layout->bits == 16)
      layout->red = Mask(0x7C00), layout->green = Mask(0x03E0),
      layout->blue = Mask(0x001F);
    else
      layout->red = Mask(0xFF0000), layout->green = Mask(0xFF00),
      layout->blue = Mask(0xFF);
    return true;
  }
  if (layout->bits != 16 && layout->bits != 32)
    return false;
  const bool with_alpha =
      layout->compression == kBiAlphaBitfields || header_size >= 56;
  if (!bytes.Has(at, with_alpha ? 16 : 12))
    return false;
  layout->red = Mask(bytes.U32(at));
  layout->green = Mask(bytes.U32(at + 4));
  layout->blue = Mask(bytes.U32(at + 8));
  if (with_alpha)
    layout->alpha = Mask(bytes.U32(at + 12));
  return true;
}

bool ReadPalette(const Bytes& bytes,
                 size_t at,
                 size_t entry_size,
                 uint32_t used,
                 Layout* layout) {
  if (layout->bits > 8)
    return true;
  // The palette always has 2^bits entries, so any index a row holds is in range, and entries the
  // file leaves out stay black. A used count of 0 or above 2^bits means all of them; at 8 bits
  // with 16 used, 16 entries are read and 240 stay black.
  const uint32_t full = 1u << layout->bits;
  const uint32_t count = (used == 0 || used > full) ? full : used;
  if (!bytes.Has(at, count * entry_size))
    return false;
  layout->palette.assign(full, Opaque(0, 0, 0));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes.At(at + i * entry_size);
    // Entries are stored blue, green, red, plus a reserved byte in 4-byte entries.
    layout->palette[i] = Opaque(entry[2], entry[1], entry[0]);
  }
  layout->pixels = at + count * entry_size;
  return true;
}

bool ReadHeader(const Bytes& bytes, size_t info, Layout* layout) {
  const uint32_t header_size = bytes.U32(info);
  // Core header: no compression field and 3-byte palette entries. ReadMasks never reads its offset
  // 0 under kBiRgb.
  if (header_size == 12) {
    layout->width = bytes.U16(info + 4);
    layout->height = bytes.U16(info + 8);
    layout->bits = bytes.U16(info + 10);
    layout->pixels = info + 12;
    return ReadPalette(bytes, info + 12, 3, 0, layout) &&
           ReadMasks(bytes, 0, header_size, layout);
  }
  if (header_size < 40 || !bytes.Has(info, 40))
    return false;
  // Read as signed, so a negative height marks top-down rows and a negative width is refused
  // later.
  layout->width = static_cast<int32_t>(bytes.U32(info + 4));
  layout->height = static_cast<int32_t>(bytes.U32(info + 8));
  layout->bits = bytes.U16(info + 14);
  layout->compression = bytes.U32(info + 16);
  if (layout->compression != kBiRgb && layout->compression != kBiBitfields &&
      layout->compression != kBiAlphaBitfields)
    return false;
  // Masks of a 40-byte header follow it; later headers hold them inside.
  const size_t masks = info + 40;
  // A 40-byte header with bit fields is followed by 12 bytes of masks (16 with an alpha mask),
  // which come before the palette or rows.
  size_t after = info + header_size;
  if (header_size == 40 && layout->compression != kBiRgb)
    after += layout->compression == kBiAlphaBitfields ? 16 : 12;
  layout->pixels = after;
  return ReadMasks(bytes, masks, header_size, layout) &&
         ReadPalette(bytes, after, 4, bytes.U32(info + 32), layout);
}

// Palette depths pack pixels from the high bit down. At 4 bits, pixel 3 is the low nibble of byte
// 1 (bit 12, shift 8 - 4 - 4 = 0); at 1 bit, pixel 0 is bit 7. Deeper pixels are 2, 3 or 4
// little-endian bytes, so 24-bit bytes stored blue, green, red meet the 0xFF0000 red mask.
uint32_t PixelOf(const Layout& layout, const uint8_t* row, int64_t x) {
  const uint32_t bits = layout.bits;
  if (bits <= 8) {
    const int64_t bit = x * bits;
    const uint32_t byte = row[bit / 8];
    const uint32_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    return layout.palette[index];
  }
  const uint8_t* p = row + x * (bits / 8);
  uint32_t value = p[0] | uint32_t{p[1]} << 8;
  if (bits >= 24)
    value |= uint32_t{p[2]} << 16;
  if (bits == 32)
    value |= uint32_t{p[3]} << 24;
  const uint32_t r = layout.red.Channel(value);
  const uint32_t g = layout.green.Channel(value);
  const uint32_t b = layout.blue.Channel(value);
  if (!layout.alpha.bits)
    return Opaque(r, g, b);
  return Premultiplied(layout.alpha.Channel(value), r, g, b);
}

bool ValidBits(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
         bits == 32;
}

Image ReadRows(const Bytes& bytes, const Layout& layout) {
  const int64_t height = layout.height < 0 ? -layout.height : layout.height;
  // Rows are padded to whole 4-byte words: 3 pixels at 24 bits take 72 bits, rounded up to 12
  // bytes.
  const int64_t stride = (layout.width * layout.bits + 31) / 32 * 4;
  if (!bytes.Has(layout.pixels, static_cast<size_t>(stride * height)))
    return {};
  Image image;
  image.width = static_cast<int32_t>(layout.width);
  image.height = static_cast<int32_t>(height);
  image.pixels.resize(static_cast<size_t>(layout.width * height));
  for (int64_t y = 0; y < height; ++y) {
    const int64_t stored = layout.height < 0 ? y : height - 1 - y;
    const uint8_t* row = bytes.At(layout.pixels + stored * stride);
    for (int64_t x = 0; x < layout.width; ++x)
      image.pixels[static_cast<size_t>(y * layout.width + x)] =
          PixelOf(layout, row, x);
  }
  return image;
}

// Bitmaps whose alpha masks select only zero bytes were written by tools
// that fill the mask but not the channel; they mean an opaque picture.
void OpaqueIfAlphaUnused(Image* image) {
  for (uint32_t pixel : image->pixels) {
    // One pixel with any alpha keeps the whole image as decoded.
    if (pixel >> 24)
      return;
  }
  for (uint32_t& pixel : image->pixels)
    pixel |= 0xFF000000u;
}

}  // namespace

Image DecodeBitmap(const uint8_t* data, size_t size) {
  if (!data)
    return {};
  const Bytes bytes(data, size);
  // A file is told apart from a resource by its leading BM; its bitmap header then starts after
  // the 14-byte file header.
  const bool file = size >= kFileHeaderSize && data[0] == 'B' && data[1] == 'M';
  Layout layout;
  if (!ReadHeader(bytes, file ? kFileHeaderSize : 0, &layout))
    return {};
  // An offset that would point back into the headers or palette is ignored.
  if (file && bytes.U32(10) >= layout.pixels)
    layout.pixels = bytes.U32(10);  // the file says where its rows start
  const int64_t height = layout.height < 0 ? -layout.height : layout.height;
  // A depth such as 2, or a zero or oversized side, is refused here, before ReadRows sizes its
  // buffer.
  if (!ValidBits(layout.bits) || layout.width <= 0 || height == 0 ||
      layout.width > kMaxSide || height > kMaxSide)
    return {};
  Image image = ReadRows(bytes, layout);
  if (layout.alpha.bits)
    OpaqueIfAlphaUnused(&image);
  return image;
}

}  // namespace platform
