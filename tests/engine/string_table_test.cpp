/*
 * Tests for the string-table helpers. An id is split into a block number and an entry within it,
 * StringTableEntry walks a block of 16 counted little-endian UTF-16 strings to one entry, and
 * Utf16ToUtf8 converts the result, rejecting unpaired surrogates.
 */
#include "engine/string_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A block as the resource compiler lays it out: 16 counted UTF-16 strings.
std::vector<uint8_t> Block(const std::vector<std::u16string>& strings) {
  std::vector<uint8_t> bytes;
  // Writes one UTF-16 unit low byte first, the little-endian order the reader expects.
  auto put = [&bytes](char16_t unit) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  };
  for (size_t i = 0; i < 16; ++i) {
    const std::u16string text = i < strings.size() ? strings[i] : u"";
    // The count is in UTF-16 units, not bytes, and missing strings are written as a count of 0.
    put(static_cast<char16_t>(text.size()));
    for (char16_t unit : text)
      put(unit);
  }
  return bytes;
}

TEST(StringTableTest, BlockAndEntryOfAnId) {
  // Block is id / 16 + 1 and entry is id % 16. For example, 1001 = 62 * 16 + 9 gives block 63,
  // entry 9, and 1008 = 63 * 16 gives block 64, entry 0.
  EXPECT_EQ(StringBlockId(1001), 63u);
  EXPECT_EQ(StringBlockEntry(1001), 9u);
  EXPECT_EQ(StringBlockId(1008), 64u);
  EXPECT_EQ(StringBlockEntry(1008), 0u);
}

TEST(StringTableTest, WalksToTheEntry) {
  std::vector<uint8_t> block = Block({u"zero", u"", u"two", u"three"});
  EXPECT_EQ(*StringTableEntry(block.data(), block.size(), 0), u"zero");
  EXPECT_EQ(*StringTableEntry(block.data(), block.size(), 1), u"");
  EXPECT_EQ(*StringTableEntry(block.data(), block.size(), 3), u"three");
  EXPECT_EQ(*StringTableEntry(block.data(), block.size(), 15), u"");
}

TEST(StringTableTest, TruncatedBlockGivesNothing) {
  std::vector<uint8_t> block = Block({u"zero", u"one"});
  // Ten bytes are the first count (2 bytes) plus the four units of "zero" (8 bytes), so entry 1's
  // count lies past the end.
  block.resize(10);  // the first string's count and units only
  EXPECT_TRUE(StringTableEntry(block.data(), block.size(), 0).has_value());
  EXPECT_FALSE(StringTableEntry(block.data(), block.size(), 1).has_value());
  EXPECT_FALSE(StringTableEntry(nullptr, 0, 0).has_value());
}

TEST(StringTableTest, NonAsciiTextConvertsWhole) {
  // Three UTF-8 bytes per unit would not fit a buffer of one byte per unit.
  EXPECT_EQ(*Utf16ToUtf8(u"Lumenféld 製品"), "Lumenféld 製品");
  EXPECT_EQ(*Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A lone high or lone low surrogate has no code point and gives no result.
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))).has_value());
  EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))).has_value());
}

}  // namespace
