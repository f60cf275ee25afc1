// The resource block a program reads from its own file: what the writer
// puts in comes back out, and a block damaged in any way is refused with
// a reason instead of handing out wrong names or pictures.
#include "platform/linux/resource_block.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/resources.h"

namespace {

using platform::ParseResourceBlock;
using platform::ResourceBlock;
using platform::ResourceBlockItem;

std::vector<ResourceBlockItem> SomeItems() {
  std::vector<uint8_t> picture(70000);
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = static_cast<uint8_t>(i * 7 % 251);
  return {
      {platform::kResourceString,
       "",
       63,
       platform::kLanguageEnglishUS,
       {1, 0, 'A', 0}},
      {0, "PNG", 1032, platform::kLanguageEnglishUS, picture},
      {platform::kResourceGroupIcon, "", 1035, 0, {}},
  };
}

std::string Refusal(const std::vector<uint8_t>& block) {
  ResourceBlock parsed;
  std::string why;
  EXPECT_FALSE(ParseResourceBlock(block.data(), block.size(), &parsed, &why));
  return why;
}

void PutLe32(std::vector<uint8_t>* block, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*block)[at + static_cast<size_t>(i)] =
        static_cast<uint8_t>(value >> (8 * i));
}

// A block with `payload` stored as it is (no compression), correctly
// hashed: only the payload's own layout can be wrong.
std::vector<uint8_t> UncompressedBlock(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> block = platform::EncodeResourceBlock({});
  block.resize(platform::kResourceBlockHeaderSize);
  PutLe32(&block, 12, 0);
  PutLe32(&block, 16, static_cast<uint32_t>(payload.size()));
  PutLe32(&block, 20, static_cast<uint32_t>(payload.size()));
  EXPECT_EQ(0, sodium_init() < 0 ? -1 : 0);
  crypto_generichash(block.data() + 24, 32, payload.data(), payload.size(),
                     nullptr, 0);
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

TEST(ResourceBlockTest, WhatIsWrittenIsReadBack) {
  const std::vector<ResourceBlockItem> items = SomeItems();
  const std::vector<uint8_t> block = platform::EncodeResourceBlock(items);
  // Compressed: the picture repeats.
  EXPECT_LT(block.size(), 2000u);
  ResourceBlock parsed;
  std::string why;
  ASSERT_TRUE(ParseResourceBlock(block.data(), block.size(), &parsed, &why))
      << why;
  ASSERT_EQ(parsed.entries.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const platform::ResourceDirectoryEntry& entry = parsed.entries[i];
    EXPECT_EQ(entry.type, items[i].type);
    EXPECT_EQ(entry.type_name ? std::string(entry.type_name) : "",
              items[i].type_name);
    EXPECT_EQ(entry.id, items[i].id);
    EXPECT_EQ(entry.language, items[i].language);
    EXPECT_EQ(std::vector<uint8_t>(entry.data, entry.data + entry.size),
              items[i].data);
  }
}

TEST(ResourceBlockTest, DamageAnywhereIsRefusedWithItsReason) {
  const std::vector<uint8_t> good = platform::EncodeResourceBlock(SomeItems());
  const size_t header = platform::kResourceBlockHeaderSize;
  // Every byte after the header is covered by the hash.
  for (size_t at = header; at < good.size(); at += 97) {
    std::vector<uint8_t> block = good;
    block[at] ^= 0x10;
    EXPECT_EQ(Refusal(block), "its hash does not match its content") << at;
  }
  std::vector<uint8_t> hash_changed = good;
  hash_changed[30] ^= 1;
  EXPECT_EQ(Refusal(hash_changed), "its hash does not match its content");

  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  EXPECT_NE(Refusal(cut).find("where its header announces"), std::string::npos);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_NE(Refusal(longer).find("where its header announces"),
            std::string::npos);
  EXPECT_EQ(Refusal(std::vector<uint8_t>(good.begin(), good.begin() + 10)),
            "it does not start as a resource block");
  std::vector<uint8_t> other_magic = good;
  other_magic[0] = 'X';
  EXPECT_EQ(Refusal(other_magic), "it does not start as a resource block");
  std::vector<uint8_t> newer = good;
  PutLe32(&newer, 8, 2);
  EXPECT_EQ(Refusal(newer), "its format 2 is not the one this program reads");
  std::vector<uint8_t> huge = good;
  PutLe32(&huge, 20, 0xFFFFFFFFu);
  EXPECT_EQ(Refusal(huge), "its header is not one this program writes");
}

// A block whose hash matches but whose directory points elsewhere is one
// a faulty tool wrote: refused before any lookup reads past it.
TEST(ResourceBlockTest, EntriesOutsideTheBlockAreRefused) {
  struct Case {
    uint32_t count, name, data, size;
    const char* why;
  } cases[] = {
      {1, 0, 24, 10, "an entry's data lies outside the block"},
      {1, 0, 4000, 1, "an entry's data lies outside the block"},
      {1, 24, 0, 0, "an entry's type name lies outside the block"},
      {1, 500, 0, 0, "an entry's type name lies outside the block"},
      {3, 0, 0, 0, "its entry count is larger than the block"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> payload(4 + 20 + 1);
    PutLe32(&payload, 0, c.count);
    PutLe32(&payload, 4 + 8, c.name);
    PutLe32(&payload, 4 + 12, c.data);
    PutLe32(&payload, 4 + 16, c.size);
    // A type name at 24 would have no end inside the block.
    payload[24] = 'P';
    EXPECT_EQ(Refusal(UncompressedBlock(payload)), c.why) << c.data;
  }
  std::vector<uint8_t> fine(4 + 20);
  PutLe32(&fine, 0, 1);
  PutLe32(&fine, 4 + 12, 4);
  PutLe32(&fine, 4 + 16, 20);
  ResourceBlock parsed;
  std::string why;
  const std::vector<uint8_t> block = UncompressedBlock(fine);
  EXPECT_TRUE(ParseResourceBlock(block.data(), block.size(), &parsed, &why))
      << why;
}

// This program carries its resources in its own section: whole, since the
// build wrote them.
TEST(ResourceBlockTest, ThisProgramsResourcesAreWhole) {
  std::string why;
  EXPECT_TRUE(platform::ProgramResourcesIntact(&why)) << why;
  EXPECT_GT(platform::ProgramResourceDirectory().count, 0u);
}

}  // namespace
