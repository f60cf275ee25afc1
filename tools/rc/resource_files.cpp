/*
 * Turns a .bmp file into bitmap resource bytes by dropping its file header, and splits a .ico file
 * into one group directory plus one resource per image. Both read little-endian fields with ReadLe
 * and check sizes before they index. SplitIconFile builds the group from the file's 6-byte header,
 * then adds 14 bytes per entry: 12 copied bytes and a 2-byte id written by PutLe.
 */
#include "tools/rc/resource_files.h"

namespace rc {

namespace {

constexpr size_t kBitmapFileHeaderSize = 14;
constexpr size_t kBitmapInfoHeaderMinimum = 12;  // the oldest core header
constexpr size_t kIconDirSize = 6;
constexpr size_t kIconDirEntrySize = 16;

// Assembles from the highest byte down, so bytes 0x01 0x02 at `at` give 0x0201; callers must have
// checked that `at + bytes` fits.
uint32_t ReadLe(const std::vector<uint8_t>& data, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | data[at + static_cast<size_t>(i)];
  return value;
}

void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> BitmapResourceData(const std::vector<uint8_t>& file) {
  // 26 bytes is the file header plus the smallest info header; anything shorter, or without the
  // "BM" tag, is refused.
  if (file.size() < kBitmapFileHeaderSize + kBitmapInfoHeaderMinimum ||
      file[0] != 'B' || file[1] != 'M')
    throw ResourceFileError("not a BMP file");
  return std::vector<uint8_t>(
      file.begin() + static_cast<std::ptrdiff_t>(kBitmapFileHeaderSize),
      file.end());
}

// The file's 16-byte entries end in the image offset; the group directory
// keeps their first 12 bytes and puts a 2-byte image id in place of it.
IconResources SplitIconFile(const std::vector<uint8_t>& file,
                            uint32_t first_image_id) {
  if (file.size() < kIconDirSize || ReadLe(file, 0, 2) != 0 ||
      ReadLe(file, 2, 2) != 1)
    throw ResourceFileError("not an ICO file");
  size_t count = ReadLe(file, 4, 2);
  if (count == 0)
    throw ResourceFileError("icon file holds no image");
  // For example, 3 entries need 6 + 48 = 54 bytes before any image data can start.
  if (file.size() < kIconDirSize + count * kIconDirEntrySize)
    throw ResourceFileError("icon directory is cut short");
  IconResources result;
  result.group.assign(file.begin(), file.begin() + kIconDirSize);
  for (size_t i = 0; i < count; ++i) {
    size_t entry = kIconDirSize + i * kIconDirEntrySize;
    uint32_t size = ReadLe(file, entry + 8, 4);
    uint32_t offset = ReadLe(file, entry + 12, 4);
    // Offset is checked first so that `file.size() - offset` cannot wrap; the size is then
    // compared with what remains after the offset.
    if (size == 0 || offset > file.size() || size > file.size() - offset)
      throw ResourceFileError("icon image " + std::to_string(i) +
                              " lies outside the file");
    uint32_t id = first_image_id + static_cast<uint32_t>(i);
    // The group stores each id in 2 bytes, so first_image_id + i above 0xFFFF cannot be written.
    if (id > 0xFFFF)
      throw ResourceFileError("too many icon images");
    result.group.insert(result.group.end(),
                        file.begin() + static_cast<std::ptrdiff_t>(entry),
                        file.begin() + static_cast<std::ptrdiff_t>(entry + 12));
    PutLe(&result.group, id, 2);
    result.images.emplace_back(
        id, std::vector<uint8_t>(file.begin() + offset,
                                 file.begin() + offset + size));
  }
  return result;
}

}  // namespace rc
