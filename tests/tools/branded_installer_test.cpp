// Branding an installer: its own resource section and its carried
// uninstaller's are replaced, the other carried files and the block stay
// as they were; what is no installer built here is refused untouched.
#include "tools/publish/branded_installer.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "engine/asset_archive.h"
#include "tests/common/temp_folder.h"
#include "tools/pack_assets/asset_block_writer.h"
#include "tools/publish/elf_section_writer.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kSection[] = ".installer_resources";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string bytes = ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Section(const std::string& path) {
  std::vector<uint8_t> content;
  std::string why;
  EXPECT_TRUE(ElfSectionContent(ReadBytes(path), kSection, &content, &why))
      << path << ": " << why;
  return content;
}

// A program that carries a resource section, without its debug
// information, which would only make packing slow.
std::string Program(const TempFolder& folder) {
  const std::string program = folder.Join("program");
  EXPECT_EQ(std::system(("strip --strip-debug -o '" + program + "' '" +
                         INSTALLER_PROGRAM_WITH_RESOURCES + "'")
                            .c_str()),
            0);
  return program;
}

// An installer as the build makes one: the program, carrying a copy of
// itself as the uninstaller, a file and a folder.
std::string MakeInstaller(const TempFolder& folder) {
  const std::string program = Program(folder);
  const std::string installer = folder.Join("installer");
  fs::copy_file(program, installer);
  fs::create_directories(folder.Join("extra/sub"));
  std::ofstream(folder.Join("extra/sub/readme.txt")) << "carried along\n";
  std::vector<pack::PackItem> items = {{"Uninstaller.exe", program, false}};
  for (const pack::PackItem& item :
       pack::CollectItems(folder.Join("extra"), "extra"))
    items.push_back(item);
  pack::AppendAssetBlock(installer, items);
  return installer;
}

std::vector<std::string> EntryNames(const std::string& path) {
  AssetArchive archive;
  std::vector<std::string> names;
  if (!archive.Open(path))
    return names;
  for (auto entry = archive.FirstEntry(); entry;
       entry = archive.NextEntry(std::move(entry)))
    names.push_back(entry->name);
  return names;
}

TEST(BrandedInstallerTest, BothProgramsGetTheBlockAndTheRestStays) {
  TempFolder folder;
  const std::string installer = MakeInstaller(folder);
  const std::string out = folder.Join("branded");
  const std::vector<uint8_t> block(5000, 0x42);
  std::string why;
  ASSERT_TRUE(WriteBrandedInstaller(installer, out, block, &why)) << why;

  EXPECT_EQ(Section(out), block);
  EXPECT_EQ(EntryNames(out), EntryNames(installer));
  AssetArchive archive;
  ASSERT_TRUE(archive.Open(out));
  for (auto entry = archive.FirstEntry(); entry;
       entry = archive.NextEntry(std::move(entry))) {
    const std::string target =
        folder.Join("unpacked-" + fs::path(entry->name).filename().string());
    ASSERT_EQ(archive.ExtractEntry(*entry, target), AssetExtractResult::kDone);
    if (entry->name == "Uninstaller.exe") {
      EXPECT_EQ(Section(target), block);
    } else if (entry->name == "extra/sub/readme.txt") {
      EXPECT_EQ(ReadBytes(target).size(), 14u);
    }
  }
  EXPECT_TRUE(fs::status(out).permissions() & fs::owner_exe);
  // The installer it was made from is as it was.
  EXPECT_NE(Section(installer), block);
}

TEST(BrandedInstallerTest, WhatIsNoInstallerIsRefused) {
  TempFolder folder;
  const std::string text = folder.Join("notes.txt");
  std::ofstream(text) << "no program\n";
  const std::string out = folder.Join("branded");
  struct Case {
    std::string from;
    const char* why;
  } cases[] = {
      {text, "it carries no asset block; is it an installer?"},
      {INSTALLER_PROGRAM_WITH_RESOURCES,
       "it carries no asset block; is it an installer?"},
      {folder.Join("missing"), " cannot be read"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(WriteBrandedInstaller(c.from, out, {1}, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(out));
  }
  // Carrying no uninstaller, there is nothing to remove the product with.
  const std::string carrier = Program(folder);
  pack::AppendAssetBlock(carrier, {{"readme.txt", text, false}});
  std::string why;
  EXPECT_FALSE(WriteBrandedInstaller(carrier, out, {1}, &why));
  EXPECT_NE(why.find("it carries no Uninstaller.exe"), std::string::npos)
      << why;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
