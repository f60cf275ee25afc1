// The asset block: packed with the same writer as tools/pack-assets, then
// read back, sometimes after damaging it on purpose.
#include "engine/asset_archive.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/extract_asset_block.h"
#include "support/file_paths.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/log_capture.h"
#include "tools/pack_assets/asset_block_writer.h"

namespace {

// The literal is split after "\x7f" because a hex escape keeps consuming hex digits, so "\x7fE"
// would be read as one escape and the 'E' would be lost.
const std::string kProgram =
    "\x7f"
    "ELF pretend program bytes";

// Incompressible enough to need several 32 KiB rounds each way.
std::string BigData() {
  std::string data;
  // A fixed seed makes every call return the same 200000 bytes, so a second call can serve as the
  // expected value after extraction.
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    // Only the top byte of each linear congruential step is kept, since the low bits of such a
    // generator repeat in short cycles and would compress well.
    data += static_cast<char>(x >> 24);
  }
  return data;
}

void PatchBytes(const std::string& path,
                uint64_t at,
                const std::string& bytes) {
  std::string data = ReadFile(path);
  // replace() overwrites exactly bytes.size() characters starting at `at`, so the file length
  // stays the same as long as the patch lies inside the file.
  data.replace(at, bytes.size(), bytes);
  WriteFile(path, data);
}

// Little-endian encoding: Le32(0x01020304) gives the bytes 04 03 02 01.
std::string Le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  return out;
}

class AssetArchiveTest : public ::testing::Test {
 protected:
  // Every test gets a fresh temp target folder and the same three source files; big.bin is the one
  // large enough to need several compression rounds.
  AssetArchiveTest() {
    boost::filesystem::create_directories(temp());
    WriteFile(sources_.Join("Uninstaller.exe"), "#!/bin/sh\nexit 0\n");
    WriteFile(sources_.Join("readme.txt"), "read me");
    WriteFile(sources_.Join("big.bin"), BigData());
  }

  // Packs `items` (name, source file or "" for a folder) after the
  // pretend program; answers the executable's path.
  std::string Pack(
      const std::vector<std::pair<std::string, std::string>>& items) {
    std::string exe = folder_.Join("installer");
    WriteFile(exe, kProgram);
    std::vector<pack::PackItem> pack_items;
    for (const auto& item : items)
      pack_items.push_back(
          {item.first, item.second.empty() ? "" : sources_.Join(item.second),
           item.second.empty()});
    // The block is appended after kProgram, which is why entry offsets in the tests below start at
    // kProgram.size().
    pack::AppendAssetBlock(exe, pack_items);
    return exe;
  }

  bool Extract(const std::string& exe) {
    return ExtractAssetBlock(exe, temp(), uninstaller());
  }

  std::string temp() const { return folder_.Join("Topic/Temp"); }
  std::string uninstaller() const {
    return folder_.Join("Topic/Uninstaller.exe");
  }

  TempFolder folder_;
  TempFolder sources_;
};

TEST_F(AssetArchiveTest, ExtractsFoldersNestedNamesAndMovesTheUninstaller) {
  std::string exe = Pack({{"Uninstaller.exe", "Uninstaller.exe"},
                          {"data", ""},
                          {"data/sub/deep.txt", "readme.txt"},
                          {"win\\style\\name.txt", "readme.txt"},
                          {"./data//big.bin", "big.bin"}});
  // An older uninstaller is already in place, so the test checks that extraction overwrites it
  // rather than keeping it.
  WriteFile(uninstaller(), "older uninstaller");
  LogCapture log;
  ASSERT_TRUE(Extract(exe));
  EXPECT_EQ(0, BasicLogger::ErrorCount()) << log.Text();
  EXPECT_EQ("read me", ReadFile(temp() + "/data/sub/deep.txt"));
  EXPECT_EQ("read me", ReadFile(temp() + "/win/style/name.txt"));
  EXPECT_EQ(BigData(), ReadFile(temp() + "/data/big.bin"));
  EXPECT_EQ("#!/bin/sh\nexit 0\n", ReadFile(uninstaller()));
  // The uninstaller must be moved out of temp(), not copied, so it must not remain there.
  EXPECT_FALSE(boost::filesystem::exists(temp() + "/Uninstaller.exe"));
  struct stat info;
  ASSERT_EQ(0, stat(uninstaller().c_str(), &info));
  // The moved uninstaller must have the owner execute bit set.
  EXPECT_NE(0u, info.st_mode & S_IXUSR);
  std::string text = log.Text();
  EXPECT_NE(std::string::npos, text.find("Extract assets..."));
  EXPECT_NE(std::string::npos, text.find(" Extracting data/sub/deep.txt..."));
}

TEST_F(AssetArchiveTest, ReadOnlyTargetIsReplaced) {
  std::string exe = Pack({{"readme.txt", "readme.txt"}});
  // The stale content is longer than "read me", so a target that was not truncated would leave
  // trailing bytes and fail the comparison.
  WriteFile(temp() + "/readme.txt", "stale and longer content");
  // Mode 0444 removes every write bit, so the file can only be replaced, not opened for writing.
  chmod((temp() + "/readme.txt").c_str(), 0444);
  ASSERT_TRUE(Extract(exe));
  EXPECT_EQ("read me", ReadFile(temp() + "/readme.txt"));
}

TEST_F(AssetArchiveTest, WalkVisitsEachEntryOnceAndEndsAtTheDirectory) {
  std::string exe = Pack({{"a", "readme.txt"}, {"f", ""}, {"b", "big.bin"}});
  AssetArchive archive;
  ASSERT_TRUE(archive.Open(exe));
  EXPECT_EQ(kProgram.size(), archive.record().firstEntry);
  // Three items were packed, and this field of the record is expected to hold that 3.
  EXPECT_EQ(3u, archive.record().unused[0]);
  std::vector<std::string> names;
  for (auto entry = archive.FirstEntry(); entry != nullptr;
       entry = archive.NextEntry(std::move(entry))) {
    names.push_back(entry->name + (entry->isFolder ? "/" : ""));
    // Caps the loop, so a walk that never reaches nullptr fails here instead of hanging.
    ASSERT_LT(names.size(), 4u);
  }
  EXPECT_EQ((std::vector<std::string>{"a", "f/", "b"}), names);
  // The record sits right after the last entry's data.
  EXPECT_EQ(ReadFile(exe).size() - kAssetRecordSize - kAssetOffsetSize,
            archive.directoryOffset());
}

TEST_F(AssetArchiveTest, BlockThatCannotBeOpenedIsArchiveCorrupt) {
  std::string good = Pack({{"readme.txt", "readme.txt"}});
  uint64_t size = ReadFile(good).size();
  // The record occupies the bytes just before the trailing offset field at the very end of the
  // file.
  uint64_t record = size - kAssetRecordSize - kAssetOffsetSize;
  struct Case {
    const char* what;
    uint64_t at;
    std::string bytes;
  } cases[] = {
      {"offset 0", size - 4, Le32(0)},
      {"wrong magic", record, Le32(0xFBC4DA11u)},
      {"offset past the end", size - 4, Le32(static_cast<uint32_t>(size))},
      {"record overlapping the offset", size - 4,
       Le32(static_cast<uint32_t>(record + 1))},
  };
  // Each case packs a fresh copy, so only one field is damaged at a time.
  for (const Case& c : cases) {
    std::string exe = Pack({{"readme.txt", "readme.txt"}});
    PatchBytes(exe, c.at, c.bytes);
    LogCapture log;
    EXPECT_FALSE(Extract(exe)) << c.what;
    EXPECT_NE(std::string::npos, log.Text().find("ERROR: Archive corrupt"))
        << c.what;
  }
  LogCapture log;
  // A missing file and a two-byte file are each expected to log exactly one error, which makes two
  // within this capture.
  EXPECT_FALSE(Extract(folder_.Join("missing")));
  WriteFile(folder_.Join("tiny"), "ab");
  EXPECT_FALSE(Extract(folder_.Join("tiny")));
  EXPECT_EQ(2, BasicLogger::ErrorCount());
}

TEST_F(AssetArchiveTest, NamesLeavingTheFolderAreRefused) {
  const char* names[] = {"../escaped.txt", "/tmp/absolute.txt",
                         "data/../../escaped.txt", "..\\escaped.txt", ""};
  for (const char* name : names) {
    std::string exe = folder_.Join("installer");
    WriteFile(exe, kProgram);
    // The writer refuses empty names, so that one is patched in.
    pack::AppendAssetBlock(
        exe, {{*name ? name : "x", sources_.Join("readme.txt"), false},
              {"fine.txt", sources_.Join("readme.txt"), false}});
    // The first header starts right after the program, so its first name byte sits at
    // kProgram.size(); writing NUL there turns the placeholder "x" into an empty name.
    if (!*name)
      PatchBytes(exe, kProgram.size(), std::string(1, '\0'));
    LogCapture log;
    // A refused name skips only that entry, so extraction still succeeds and fine.txt is written.
    EXPECT_TRUE(Extract(exe)) << name;
    EXPECT_FALSE(boost::filesystem::exists(folder_.Join("Topic/escaped.txt")));
    EXPECT_FALSE(boost::filesystem::exists(folder_.Join("escaped.txt")));
    EXPECT_EQ("read me", ReadFile(temp() + "/fine.txt")) << name;
    EXPECT_NE(std::string::npos, log.Text().find("ERROR: ExtractAssets(): "
                                                 "Refused entry name"))
        << name;
  }
}

// The data of the first entry begins right after its header.
uint64_t FirstData() {
  return kProgram.size() + kAssetHeaderSize;
}

TEST_F(AssetArchiveTest, DamagedEntryLeavesNoFileAndKeepsTheGoodUninstaller) {
  std::string packed = Pack({{"Uninstaller.exe", "big.bin"}});
  // The four bytes at this offset hold the compressed length of the first entry, which the cases
  // below use to aim at the end of its data.
  uint64_t compressed_size_at = kProgram.size() + 264;
  uint32_t compressed = 0;
  {
    std::string data = ReadFile(packed);
    // Reads the field little-endian: the highest-addressed byte is shifted in first and ends up as
    // the top byte.
    for (int i = 3; i >= 0; --i)
      compressed = compressed << 8 |
                   static_cast<unsigned char>(
                       data[compressed_size_at + static_cast<size_t>(i)]);
  }
  struct Case {
    const char* what;
    uint64_t at;
    std::string bytes;
  } cases[] = {
      {"corrupt deflate data", FirstData() + 1000, std::string(64, '\x55')},
      {"bad checksum", FirstData() + compressed - 2, "\xff\xff"},
      {"cut short", compressed_size_at, Le32(compressed / 2)},
      {"wrong size", kProgram.size() + 260, Le32(199999)},
  };
  for (const Case& c : cases) {
    std::string exe = Pack({{"Uninstaller.exe", "big.bin"}});
    PatchBytes(exe, c.at, c.bytes);
    // A known uninstaller is in place before each case, so the test can show that a damaged entry
    // never replaces it.
    WriteFile(uninstaller(), "good uninstaller");
    LogCapture log;
    // A damaged entry is logged but does not fail the whole extraction; the entry's file is
    // removed, so copying the uninstaller then fails.
    EXPECT_TRUE(Extract(exe)) << c.what;
    EXPECT_FALSE(boost::filesystem::exists(temp() + "/Uninstaller.exe"))
        << c.what;
    EXPECT_EQ("good uninstaller", ReadFile(uninstaller())) << c.what;
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("entry is damaged")) << c.what;
    EXPECT_NE(std::string::npos,
              text.find("ERROR: Could not copy uninstaller from " + temp() +
                        "/Uninstaller.exe to " + uninstaller()))
        << c.what;
  }
}

TEST_F(AssetArchiveTest, TooLongTargetPathIsReportedAndSkipped) {
  // A folder deep enough that a name the block can hold reaches the
  // system's path limit.
  std::string deep = temp();
  // Adds 200-character segments ("/" plus 199 letters) while there is still room for one more
  // below kMaxPath - 50, leaving a shorter remainder for the file name.
  while (deep.size() + 200 < kMaxPath - 50)
    deep += "/" + std::string(199, 'd');
  boost::filesystem::create_directories(deep);
  // The name is sized so that deep + "/" + long_name is exactly kMaxPath characters; substr(1) is
  // one character shorter and therefore still fits.
  std::string long_name(kMaxPath - deep.size() - 1, 'n');
  std::string exe =
      Pack({{long_name, "readme.txt"}, {long_name.substr(1), "readme.txt"}});
  LogCapture log;
  EXPECT_TRUE(ExtractAssetBlock(exe, deep, uninstaller()));
  // Passing an error_code makes exists() report failure through it instead of throwing on a
  // too-long path.
  boost::system::error_code too_long;
  EXPECT_FALSE(boost::filesystem::exists(deep + "/" + long_name, too_long));
  EXPECT_EQ("read me", ReadFile(deep + "/" + long_name.substr(1)));
  EXPECT_NE(std::string::npos, log.Text().find("is too long, skipped"));
}

TEST_F(AssetArchiveTest, HeaderNotWhereItClaimsStopsTheWalk) {
  std::string exe = Pack({{"a.txt", "readme.txt"}, {"b.txt", "readme.txt"}});
  // Pointing back at the program would make the walk go round for ever.
  PatchBytes(exe, kProgram.size() + 268, Le32(0));
  LogCapture log;
  EXPECT_TRUE(Extract(exe));
  // The walk stops at the bad header, so the second entry is never extracted.
  EXPECT_FALSE(boost::filesystem::exists(temp() + "/b.txt"));
  EXPECT_NE(std::string::npos, log.Text().find("is damaged"));
}

// The real tool on a real program: it must still load, and readelf must
// still accept its header.
TEST_F(AssetArchiveTest, PackedExecutableStillRunsAndUnpacks) {
  std::string exe = folder_.Join("program");
  boost::filesystem::copy_file("/bin/true", exe);
  // The pack tool runs through the shell with single-quoted paths; the whole sources folder is
  // packed under the name "docs".
  std::string pack = std::string(INSTALLER_PACK_ASSETS) + " '" + exe + "' '" +
                     sources_.Join("Uninstaller.exe") + "' --as docs '" +
                     sources_.path() + "'";
  ASSERT_EQ(0, std::system(pack.c_str()));
  uint64_t packed_size = ReadFile(exe).size();
  // Packing again replaces the block instead of stacking a second one.
  ASSERT_EQ(0, std::system(pack.c_str()));
  // An unchanged size after packing twice shows that the old block was replaced rather than a
  // second block added.
  EXPECT_EQ(packed_size, ReadFile(exe).size());
  // /bin/true exits with 0 only if the packed program still loads and runs.
  EXPECT_EQ(0, std::system(("'" + exe + "'").c_str()));
  EXPECT_EQ(0, std::system(("readelf -h '" + exe + "' > /dev/null").c_str()));
  ASSERT_TRUE(Extract(exe));
  EXPECT_EQ("read me", ReadFile(temp() + "/docs/readme.txt"));
  EXPECT_EQ(BigData(), ReadFile(temp() + "/docs/big.bin"));
  EXPECT_EQ("#!/bin/sh\nexit 0\n", ReadFile(uninstaller()));
}

}  // namespace
