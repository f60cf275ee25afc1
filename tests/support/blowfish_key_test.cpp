/*
 * Tests BlowfishKey: known answers for SetKey with EncipherBlocks and DecipherBlocks, each 8-byte
 * block enciphered on its own, trailing bytes short of a block left alone, only the first 64 key
 * bytes used, and a fresh start on every SetKey. FromHex turns the hex strings in the tables into
 * byte vectors for comparison.
 */
#include "support/blowfish_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  // Reads two hex digits per byte; a trailing odd digit is dropped because the loop needs i + 1 <
  // size, so "0a0" gives one byte, 0x0a.
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Expected blocks come from an independent reference written from the
// algorithm description (its tables checked against the published Blowfish
// test vectors first). A change of any one of the three byte orders alters
// every one of them.
TEST(BlowfishKeyTest, KnownAnswersPinTheByteOrders) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"", "0000000000000000", "01f5d2a3c523d4b7"},
      {"Qx-T4MRD82KHWP5C", "0001020304050607", "79cf4e5b3ca3ce80"},
      {"Qx-T4MRD82KHWP5C", "08090a0b0c0d0e0f", "30a2cb6981ff6633"},
      {"Qx-T4MRD82KHWP5C", "4142434445464748", "219cef2b72f83c35"},
  };
  for (const Case& c : cases) {
    BlowfishKey key;
    key.SetKey(c.key);
    std::vector<uint8_t> block = FromHex(c.plain);
    // Each plain text is 16 hex digits, so this is exactly one block, enciphered and then
    // deciphered back in place.
    key.EncipherBlocks(block.size(), block.data());
    EXPECT_EQ(FromHex(c.cipher), block) << c.key << " " << c.plain;
    key.DecipherBlocks(block.size(), block.data());
    EXPECT_EQ(FromHex(c.plain), block) << c.key << " " << c.plain;
  }
}

TEST(BlowfishKeyTest, BlocksAreEncipheredEachOnTheirOwn) {
  BlowfishKey key;
  key.SetKey(kSavedQueryKey);
  std::vector<uint8_t> two = FromHex(
      "00010203040506070809"
      "0a0b0c0d0e0f");
  // The expected 16 bytes are the table's second and third cipher rows joined, so no block depends
  // on the one before it.
  key.EncipherBlocks(two.size(), two.data());
  EXPECT_EQ(FromHex("79cf4e5b3ca3ce8030a2cb6981ff6633"), two);
}

TEST(BlowfishKeyTest, RoundTripsAndLeavesTheRemainderAlone) {
  BlowfishKey key;
  key.SetKey(kSavedQueryKey);
  // 8 * 37 + 5 = 301 bytes: 37 whole blocks and 5 leftover bytes, which must come out of both
  // calls unchanged. The fill i * 7 + 3 wraps modulo 256.
  std::vector<uint8_t> original(8 * 37 + 5);
  for (size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> data = original;

  key.EncipherBlocks(data.size(), data.data());
  EXPECT_NE(original, data);
  EXPECT_TRUE(std::equal(original.end() - 5, original.end(), data.end() - 5));
  key.DecipherBlocks(data.size(), data.data());
  EXPECT_EQ(original, data);
}

TEST(BlowfishKeyTest, CountsBelowOneBlockChangeNothing) {
  BlowfishKey key;
  key.SetKey(kSavedQueryKey);
  // Seven bytes, one short of a block, so enciphering must leave every byte as it was.
  std::vector<uint8_t> data = FromHex("01020304050607");
  key.EncipherBlocks(data.size(), data.data());
  EXPECT_EQ(FromHex("01020304050607"), data);
}

TEST(BlowfishKeyTest, OnlyTheFirst64KeyBytesCount) {
  const std::string first64 =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?";
  ASSERT_EQ(64u, first64.size());
  BlowfishKey exact;
  exact.SetKey(first64);
  BlowfishKey longer;
  longer.SetKey(first64 + "tail that must be ignored");
  BlowfishKey shorter;
  shorter.SetKey(first64.substr(0, 63));

  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  exact.EncipherBlocks(8, a);
  longer.EncipherBlocks(8, b);
  shorter.EncipherBlocks(8, c);
  EXPECT_TRUE(std::equal(a, a + 8, b));
  // Bytes past the 64th change nothing, yet dropping the 64th changes the output, so that byte
  // still counts.
  EXPECT_FALSE(std::equal(a, a + 8, c));
}

TEST(BlowfishKeyTest, SetKeyStartsFromTheInitialTables) {
  BlowfishKey rekeyed;
  rekeyed.SetKey("something else");
  rekeyed.SetKey(kSavedQueryKey);
  BlowfishKey fresh;
  fresh.SetKey(kSavedQueryKey);
  // Encipher works in place on two 32-bit halves; matching results show the earlier key left
  // nothing behind in the rekeyed tables.
  uint32_t l1 = 0x01234567, r1 = 0x89ABCDEF, l2 = l1, r2 = r1;
  rekeyed.Encipher(l1, r1);
  fresh.Encipher(l2, r2);
  EXPECT_EQ(l2, l1);
  EXPECT_EQ(r2, r1);

  rekeyed.SetKey("");
  uint8_t zero[8] = {};
  rekeyed.EncipherBlocks(8, zero);
  EXPECT_EQ(FromHex("01f5d2a3c523d4b7"), std::vector<uint8_t>(zero, zero + 8));
}

}  // namespace
