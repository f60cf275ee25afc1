/*
 * Reads one entry of a string-table block by walking its length-prefixed entries in order, and
 * turns UTF-16 text into UTF-8. StringTableEntry gives the raw units, and Utf16ToUtf8 then encodes
 * them through AppendUtf8, rejecting unpaired surrogates.
 */
#include "engine/string_table.h"

namespace {

uint16_t UnitAt(const uint8_t* data, size_t unit) {
  // Low byte first: the bytes 0x41 0x00 at unit 0 give 0x0041.
  return static_cast<uint16_t>(data[unit * 2] | (data[unit * 2 + 1] << 8));
}

// Encodes one code point in 1 to 4 bytes, chosen by its range; for example, 0xE9 gives 0xC3 0xA9.
void AppendUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::optional<std::u16string> StringTableEntry(const uint8_t* block,
                                               size_t size,
                                               uint32_t entry) {
  if (block == nullptr || entry > 15)
    return std::nullopt;
  // An odd trailing byte is ignored.
  const size_t units = size / 2;
  size_t position = 0;
  for (uint32_t index = 0;; ++index) {
    if (position >= units)
      return std::nullopt;
    const size_t length = UnitAt(block, position);
    ++position;
    // Written as a subtraction, which cannot underflow because position never exceeds units here,
    // so the end of the entry cannot overflow.
    if (length > units - position)
      return std::nullopt;
    if (index == entry) {
      std::u16string text;
      text.reserve(length);
      for (size_t i = 0; i < length; ++i)
        text += static_cast<char16_t>(UnitAt(block, position + i));
      return text;
    }
    position += length;
  }
}

std::optional<std::string> Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size())
        return std::nullopt;
      const uint32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF)
        return std::nullopt;
      // Combines the pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}
