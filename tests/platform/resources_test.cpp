// platform_tests links data/resources/resources_test.rc through tools/rc, so
// these lookups go through the compiler and the directory walk together.
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"

namespace {

std::string DataPath(const std::string& name) {
  return std::string(INSTALLER_RESOURCE_TEST_DATA) + "/" + name;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Bytes(const platform::ResourceData& data) {
  return std::vector<uint8_t>(data.data, data.data + data.size);
}

uint16_t Unit(const platform::ResourceData& data, size_t index) {
  return static_cast<uint16_t>(data.data[2 * index] | data.data[2 * index + 1]
                                                          << 8);
}

// Walks a block as Windows readers do: each entry is a count followed by
// that many units.
std::vector<std::u16string> Entries(const platform::ResourceData& block) {
  std::vector<std::u16string> entries;
  size_t unit = 0;
  for (int i = 0; i < 16; ++i) {
    EXPECT_LE(2 * (unit + 1), block.size);
    uint16_t count = Unit(block, unit++);
    std::u16string text;
    for (uint16_t k = 0; k < count; ++k)
      text += static_cast<char16_t>(Unit(block, unit++));
    entries.push_back(text);
  }
  EXPECT_EQ(2 * unit, block.size) << "block has bytes after entry 15";
  return entries;
}

platform::ResourceData FindString(uint32_t block, uint16_t language) {
  platform::ResourceData data;
  EXPECT_TRUE(platform::FindResource(platform::kResourceString, "", block,
                                     language, &data));
  return data;
}

TEST(ResourcesTest, StringBlockHoldsSixteenCountedEntries) {
  // 1001..1007 share block 63 (1001 / 16 + 1), entries 9..15.
  std::vector<std::u16string> entries =
      Entries(FindString(63, platform::kLanguageEnglishUS));
  ASSERT_EQ(16u, entries.size());
  for (int i = 0; i < 9; ++i)
    EXPECT_TRUE(entries[static_cast<size_t>(i)].empty()) << i;
  EXPECT_EQ(u"Say \"hi\"\tand\\go", entries[9]);
  EXPECT_EQ(u"\u00dcn\u00efcode \u2013 \U0001F600", entries[10]);
  EXPECT_EQ(u"\u263A\u0041", entries[11]);
  EXPECT_TRUE(entries[12].empty());
  EXPECT_EQ(u"last of the block", entries[15]);
}

TEST(ResourcesTest, LanguagesAreKeptApart) {
  platform::ResourceData data;
  // 2000 exists only in German (7, 1 = 1031).
  EXPECT_FALSE(platform::FindResource(platform::kResourceString, "", 126,
                                      platform::kLanguageEnglishUS, &data));
  EXPECT_EQ(u"nur Deutsch", Entries(FindString(126, 1031))[0]);
  EXPECT_EQ(u"Deutsch", Entries(FindString(63, 1031))[9]);
  // Language 0 takes the first block present, whatever its language.
  EXPECT_TRUE(
      platform::FindResource(platform::kResourceString, "", 126, 0, &data));
}

TEST(ResourcesTest, BitmapIsTheFileWithoutItsFileHeader) {
  platform::ResourceData data;
  ASSERT_TRUE(platform::FindResource(platform::kResourceBitmap, "", 1032,
                                     platform::kLanguageEnglishUS, &data));
  std::string file = ReadFile(DataPath("small.bmp"));
  EXPECT_EQ(Bytes(file.substr(14)), Bytes(data));
}

TEST(ResourcesTest, IconIsAGroupDirectoryNamingItsImages) {
  platform::ResourceData group;
  ASSERT_TRUE(platform::FindResource(platform::kResourceGroupIcon, "", 1035,
                                     platform::kLanguageEnglishUS, &group));
  std::string file = ReadFile(DataPath("small.ico"));
  ASSERT_EQ(6u + 2 * 14, group.size);
  EXPECT_EQ(0, std::memcmp(group.data, file.data(), 6));
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* entry = group.data + 6 + 14 * i;
    const auto* file_entry =
        reinterpret_cast<const uint8_t*>(file.data()) + 6 + 16 * i;
    EXPECT_EQ(0, std::memcmp(entry, file_entry, 12)) << i;
    uint32_t id = static_cast<uint32_t>(entry[12] | entry[13] << 8);
    uint32_t size = 0, offset = 0;
    std::memcpy(&size, file_entry + 8, 4);
    std::memcpy(&offset, file_entry + 12, 4);
    platform::ResourceData image;
    ASSERT_TRUE(platform::FindResource(platform::kResourceIcon, "", id,
                                       platform::kLanguageEnglishUS, &image));
    EXPECT_EQ(Bytes(file.substr(offset, size)), Bytes(image)) << i;
  }
}

TEST(ResourcesTest, UserTypeIsFoundByNameOnly) {
  platform::ResourceData data;
  ASSERT_TRUE(
      platform::FindResource(0, "PNG", 7, platform::kLanguageEnglishUS, &data));
  EXPECT_EQ(Bytes(ReadFile(DataPath("small.png"))), Bytes(data));
  EXPECT_FALSE(
      platform::FindResource(platform::kResourceBitmap, "", 7, 0, &data));
  EXPECT_FALSE(platform::FindResource(0, "JPG", 7, 0, &data));
}

TEST(ResourcesTest, AbsentResourcesAreNotFound) {
  platform::ResourceData data;
  EXPECT_FALSE(
      platform::FindResource(platform::kResourceString, "", 64, 0, &data));
  EXPECT_FALSE(
      platform::FindResource(platform::kResourceBitmap, "", 1033, 0, &data));
  EXPECT_FALSE(
      platform::FindResource(platform::kResourceBitmap, "", 1032, 1031, &data));
}

}  // namespace
