/*
 * Tests ZipArchive's opening, item listing and extraction against archives that zip_fixture builds
 * byte by byte, so any field can be damaged on purpose. The name normalizer, the crc32 routine and
 * ZipItemReader are covered too. The fixture makes a temporary folder the working directory for
 * each test, so relative extraction targets land inside it. Items are addressed by index: GetItem
 * walks the central directory and checks each local header against it, and distinct result codes
 * separate misuse, damaged directories and damaged items.
 */
#include "support/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/zip_item_reader.h"
#include "tests/common/temp_folder.h"
#include "tests/support/zip_fixture.h"

namespace {

using zip_fixture::BuildZip;
using zip_fixture::Entry;
using zip_fixture::FileEntry;
using zip_fixture::FolderEntry;

// Each test runs with its own temporary folder as the current directory, restored in TearDown.
// OpenBytes reuses path_ for every archive a test writes.
class ZipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::CurrentDirectory();
    ASSERT_TRUE(platform::SetCurrentDirectory(temp_.path()));
  }
  void TearDown() override { platform::SetCurrentDirectory(previous_); }

  int32_t OpenBytes(const std::string& bytes) {
    WriteFile(path_, bytes);
    return archive_.Open(path_);
  }

  TempFolder temp_;
  // Declared after temp_, so it is initialized from the already created folder.
  std::string path_ = temp_.Join("a.zip");
  std::string previous_;
  ZipArchive archive_;
};

// Calls before Open report ZipWrongHandle. With an archive open, indices outside 0..count-1 and a
// null info give ZipBadArgument. GetItem(-1) is the exception: it fills info with the item count
// as index and an empty name.
TEST_F(ZipArchiveTest, ResultCodesOfMisuse) {
  ZipItemInfo info;
  EXPECT_EQ(archive_.GetItem(0, &info), ZipWrongHandle);
  EXPECT_EQ(archive_.ExtractItem(0, "x"), ZipWrongHandle);
  EXPECT_EQ(archive_.Close(), ZipWrongHandle);
  EXPECT_EQ(archive_.Open(temp_.Join("missing.zip")), ZipFileError);

  ASSERT_EQ(OpenBytes(BuildZip({FileEntry("a", "1"), FileEntry("b", "2")})),
            ZipOk);
  EXPECT_EQ(archive_.Open(path_), ZipAlreadyOpen);
  EXPECT_EQ(archive_.GetItem(-2, &info), ZipBadArgument);
  EXPECT_EQ(archive_.GetItem(2, &info), ZipBadArgument);
  EXPECT_EQ(archive_.GetItem(0, nullptr), ZipBadArgument);
  EXPECT_EQ(archive_.ExtractItem(2, "x"), ZipBadArgument);
  EXPECT_EQ(archive_.ExtractItem(-1, "x"), ZipBadArgument);
  ASSERT_EQ(archive_.GetItem(-1, &info), ZipOk);
  EXPECT_EQ(info.index, 2);
  EXPECT_EQ(info.name[0], '\0');
  EXPECT_EQ(archive_.Close(), ZipOk);
  // A second Close has no archive left and reports ZipWrongHandle.
  EXPECT_EQ(archive_.Close(), ZipWrongHandle);
  // A closed object can hold the next archive.
  EXPECT_EQ(archive_.Open(path_), ZipOk);
}

// Changing one byte of the end record must fail Open with kZipStatusInvalid and leave nothing
// open. Input too short, or input without an end record, fails with kZipStatusInputFailure.
TEST_F(ZipArchiveTest, InvalidEndRecordsAreRefused) {
  std::string good = BuildZip({FileEntry("a", "1")});
  // With no comment, the 22-byte end record is the last thing in the file.
  size_t end = good.size() - 22;
  struct Case {
    const char* label;
    size_t offset;  // within the end record
    char value;
    int32_t result;
  } cases[] = {
      {"disk number", 4, 1, kZipStatusInvalid},
      {"directory disk", 6, 1, kZipStatusInvalid},
      {"entry counts differ", 8, 2, kZipStatusInvalid},
      {"directory beyond the record", 16, 100, kZipStatusInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = good;
    // Offsets 4 and 6 are disk numbers and 8 is the low byte of one of the two entry counts.
    // Offset 16 is the low byte of the directory's start, set so the directory no longer fits
    // before the record.
    bytes[end + c.offset] = c.value;
    EXPECT_EQ(OpenBytes(bytes), c.result);
    EXPECT_FALSE(archive_.IsOpen());
  }
  EXPECT_EQ(OpenBytes("PK"), kZipStatusInputFailure);
  // 70000 bytes without any end record signature.
  EXPECT_EQ(OpenBytes(std::string(70000, 'x')), kZipStatusInputFailure);
  // The record itself is cut off by the end of the file.
  EXPECT_EQ(OpenBytes(good.substr(0, good.size() - 4)), kZipStatusInputFailure);
}

// The external attributes are read the DOS way and the Unix way at once.
TEST_F(ZipArchiveTest, AttributesFromBothWorlds) {
  using platform::kAttributeArchive;
  using platform::kAttributeDirectory;
  using platform::kAttributeHidden;
  using platform::kAttributeNormal;
  using platform::kAttributeReadOnly;
  using platform::kAttributeSystem;
  // Unix hosts (0x03 in the high byte of made_by) take the mode from the upper 16 bits of
  // external, reporting a file without write bits as read-only and a folder type as a directory.
  // DOS hosts (0x00) read the low byte as DOS flags and report no mode, even when the upper bits
  // are filled.
  struct Case {
    uint16_t made_by;
    uint32_t external;
    uint32_t attributes;
    uint32_t unix_mode;
  } cases[] = {
      {0x031e, 0100644u << 16, kAttributeNormal, 0100644},
      {0x031e, 0100444u << 16, kAttributeNormal | kAttributeReadOnly, 0100444},
      {0x031e, 040755u << 16, kAttributeNormal | kAttributeDirectory, 040755},
      {0x0014, 0x10, 0x80 | kAttributeDirectory | kAttributeReadOnly, 0},
      {0x0014, 0x20 | 0x2 | 0x4 | (1u << 23),
       kAttributeNormal | kAttributeArchive | kAttributeHidden |
           kAttributeSystem,
       0},
      {0x0014, 0x1 | (1u << 23), kAttributeNormal | kAttributeReadOnly, 0},
      // A DOS host keeps no mode even when the upper bits are filled.
      {0x0014, 0100755u << 16, kAttributeNormal, 0},
  };
  std::vector<Entry> entries;
  for (const Case& c : cases) {
    // Each case becomes its own item, f0, f1 and so on, so results map back by index.
    Entry e = FileEntry("f" + std::to_string(entries.size()), "x");
    e.version_made_by = c.made_by;
    e.external = c.external;
    entries.push_back(e);
  }
  ASSERT_EQ(OpenBytes(BuildZip(entries)), ZipOk);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    ZipItemInfo info;
    ASSERT_EQ(archive_.GetItem(static_cast<int32_t>(i), &info), ZipOk);
    EXPECT_EQ(info.attributes, cases[i].attributes);
    EXPECT_EQ(info.unix_mode, cases[i].unix_mode);
  }
}

// DOS stamps are taken as UTC; a "UT" block replaces only the times it
// carries, and other extra blocks before it are skipped.
TEST_F(ZipArchiveTest, TimesFromDosStampAndExtendedTimestamp) {
  // 2020-05-17 13:45:30 as a DOS stamp.
  uint32_t dos =
      ((40u << 9 | 5u << 5 | 17u) << 16) | (13u << 11 | 45u << 5 | 15u);
  // The stamp's seconds field holds 15 because DOS counts seconds in two-second steps, giving :30.
  // This is the same moment as a Unix time, taken as UTC.
  platform::FileTime dos_time = platform::FileTimeFromUnix(1589723130);
  platform::FileTime m = platform::FileTimeFromUnix(1000000000);
  platform::FileTime a = platform::FileTimeFromUnix(1100000000);
  platform::FileTime c = platform::FileTimeFromUnix(1200000000);
  // An unrelated extra block: id "xy", a 16-bit length of 3 and three data bytes. The reader must
  // step over it to reach the UT block.
  std::string other_block = "xy";
  zip_fixture::Put16(&other_block, 3);
  other_block += "abc";
  // The UT flags say which times follow, in the order modification, access, creation. Flag 2 with
  // one time sets only the access time, and every time not given keeps the DOS stamp.
  struct Case {
    std::string extra;
    platform::FileTime modification, access, creation;
  } cases[] = {
      {"", dos_time, dos_time, dos_time},
      {zip_fixture::UtBlock(1, {1000000000}), m, dos_time, dos_time},
      {zip_fixture::UtBlock(3, {1000000000, 1100000000}), m, a, dos_time},
      {other_block +
           zip_fixture::UtBlock(7, {1000000000, 1100000000, 1200000000}),
       m, a, c},
      {zip_fixture::UtBlock(2, {1100000000}), dos_time, a, dos_time},
  };
  std::vector<Entry> entries;
  for (const Case& k : cases) {
    Entry e = FileEntry("t" + std::to_string(entries.size()), "x");
    e.dos_time = dos;
    e.local_extra = k.extra;
    entries.push_back(e);
  }
  ASSERT_EQ(OpenBytes(BuildZip(entries)), ZipOk);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    ZipItemInfo info;
    ASSERT_EQ(archive_.GetItem(static_cast<int32_t>(i), &info), ZipOk);
    EXPECT_EQ(info.modification_time, cases[i].modification);
    EXPECT_EQ(info.access_time, cases[i].access);
    EXPECT_EQ(info.creation_time, cases[i].creation);
  }
}

// Local headers that disagree with the central directory make the item
// unreadable; with bit 3 set the local CRC and sizes may be zero.
TEST_F(ZipArchiveTest, LocalHeaderMustAgreeWithTheDirectory) {
  std::string good = BuildZip({FileEntry("name", "data")});
  // Offsets point into the first local header at the start of the file. Open still succeeds
  // because the damage is found only when GetItem reads that header. The date at offset 12 is not
  // compared.
  struct Case {
    const char* label;
    size_t offset;  // within the local header
    char value;
    int32_t result;
  } cases[] = {
      {"signature", 0, 'X', ZipCorrupt},
      {"method", 8, 0, ZipCorrupt},
      {"crc", 14, 0, ZipCorrupt},
      {"compressed size", 18, 0, ZipCorrupt},
      {"uncompressed size", 22, 0, ZipCorrupt},
      {"name length", 26, 3, ZipCorrupt},
      {"date is not compared", 12, 0, ZipOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = good;
    bytes[c.offset] = c.value;
    ASSERT_EQ(OpenBytes(bytes), ZipOk);
    ZipItemInfo info;
    EXPECT_EQ(archive_.GetItem(0, &info), c.result);
    archive_.Close();
  }
  Entry deferred = FileEntry("name", "data");
  deferred.flags = 0x8;
  std::string bytes = BuildZip({deferred});
  // Bit 3 lets the local CRC (offset 14), compressed size (18) and uncompressed size (22) be zero.
  // No descriptor is written here, so extraction can only get correct data from the central
  // directory's values.
  for (size_t i = 14; i < 26; ++i)
    bytes[i] = 0;
  ASSERT_EQ(OpenBytes(bytes), ZipOk);
  EXPECT_EQ(archive_.ExtractItem(0, "out"), ZipOk);
  EXPECT_EQ(ReadFile(temp_.Join("out")), "data");
}

// Walking backwards restarts at the first record; an item count larger
// than the directory ends in an error, never in a read past it.
TEST_F(ZipArchiveTest, WalksForwardAndBackAndStopsAtABrokenDirectory) {
  ASSERT_EQ(OpenBytes(BuildZip({FileEntry("zero", "0"), FileEntry("one", "1"),
                                FileEntry("two", "2")})),
            ZipOk);
  ZipItemInfo info;
  // Indices out of order force backward jumps and repeats; each must still give the matching name.
  for (int32_t index : {2, 0, 1, 1, 2, 0}) {
    ASSERT_EQ(archive_.GetItem(index, &info), ZipOk);
    EXPECT_EQ(info.index, index);
    const char* names[] = {"zero", "one", "two"};
    EXPECT_STREQ(info.name, names[index]);
  }
  archive_.Close();

  std::string bytes = BuildZip({FileEntry("zero", "0"), FileEntry("one", "1")});
  size_t end = bytes.size() - 22;
  // Both 16-bit entry counts (offsets 8 and 10) say five while the directory holds two records.
  // Indices past the last real record report ZipCorrupt, and earlier ones stay readable.
  bytes[end + 8] = bytes[end + 10] = 5;  // claims five items
  ASSERT_EQ(OpenBytes(bytes), ZipOk);
  EXPECT_EQ(archive_.GetItem(1, &info), ZipOk);
  EXPECT_EQ(archive_.GetItem(2, &info), ZipCorrupt);
  EXPECT_EQ(archive_.GetItem(4, &info), ZipCorrupt);
  // Index 0 is reached again after the failures because walking backwards restarts at the first
  // record.
  EXPECT_EQ(archive_.GetItem(0, &info), ZipOk);
}

// Folders are made under their archived name and ignore the destination. Files go to the
// destination, where backslashes count as separators and missing folders are created, and they get
// their Unix mode and UT modification time.
TEST_F(ZipArchiveTest, ExtractsToTheDestinationNameWithItsFolders) {
  // 50000 bytes is larger than the 16 KB chunk size, so the data is written in several pieces.
  Entry exe = FileEntry("bin/tool", std::string(50000, 'e'));
  exe.external = 0100755u << 16;
  Entry item = FileEntry("t.txt", "t");
  item.local_extra = zip_fixture::UtBlock(1, {1300000000});
  ASSERT_EQ(OpenBytes(BuildZip({FolderEntry("top/"), exe, item})), ZipOk);
  EXPECT_EQ(archive_.ExtractItem(0, "ignored for folders"), ZipOk);
  EXPECT_TRUE(boost::filesystem::is_directory(temp_.Join("top")));
  EXPECT_EQ(archive_.ExtractItem(1, "elsewhere\\deep/tool"), ZipOk);
  EXPECT_EQ(ReadFile(temp_.Join("elsewhere/deep/tool")),
            std::string(50000, 'e'));
  EXPECT_EQ(boost::filesystem::status(temp_.Join("elsewhere/deep/tool"))
                .permissions(),
            boost::filesystem::perms(0755));
  EXPECT_EQ(archive_.ExtractItem(2, "./t.txt"), ZipOk);
  platform::FileTime modification = 0;
  ASSERT_TRUE(
      platform::GetModificationTime(temp_.Join("t.txt"), &modification));
  EXPECT_EQ(modification, platform::FileTimeFromUnix(1300000000));
}

// Safe names come back with forward slashes, without "." parts and without repeated or trailing
// slashes. Names that climb out with "..", start at a root or carry a drive letter are refused.
// Dots inside a part, as in a..b, are allowed.
TEST_F(ZipArchiveTest, NormalizesOnlyNamesThatStayInside) {
  struct Case {
    const char* name;
    bool safe;
    const char* normalized;
  } cases[] = {
      {"a/b.txt", true, "a/b.txt"},
      {"a\\b\\c.txt", true, "a/b/c.txt"},
      {"./a//b/./c", true, "a/b/c"},
      {"dir/", true, "dir"},
      {"./", true, ""},
      {"a..b/..c", true, "a..b/..c"},
      {"../a", false, ""},
      {"a/../../b", false, ""},
      {"a\\..\\b", false, ""},
      {"..", false, ""},
      {"/etc/passwd", false, ""},
      {"\\windows", false, ""},
      {"C:/x", false, ""},
      {"c:x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string normalized;
    EXPECT_EQ(NormalizeZipName(c.name, &normalized), c.safe);
    if (c.safe) {
      EXPECT_EQ(normalized, c.normalized);
    }
  }
}

// The checksum zip items carry is zlib's crc32: the ISA-L routine must
// agree with it on every length (its wide paths start at 16, 64 and 256
// bytes) and when continued piece by piece.
TEST(ZipCrc32Test, AgreesWithZlibOnRandomData) {
  std::mt19937 random(7);
  std::vector<unsigned char> data(1 << 20);
  for (unsigned char& byte : data)
    byte = static_cast<unsigned char>(random());
  for (size_t size :
       {0, 1, 3, 15, 16, 17, 63, 64, 65, 255, 256, 257, 4099, 65536, 1 << 20}) {
    SCOPED_TRACE(size);
    // size % 13 shifts the start by 0 to 12 bytes; the min then trims the 1 MiB case so start +
    // size stays inside data.
    size_t start = size % 13;  // unaligned starts too
    size = std::min(size, data.size() - start);
    uLong expected = crc32(0, data.data() + start, static_cast<uInt>(size));
    EXPECT_EQ(ZipCrc32(0, data.data() + start, size), expected);
    // Each call continues from the previous result with pieces of 1 to 5000 bytes and must end at
    // the same crc as a single call.
    uint32_t pieces = 0;
    for (size_t done = 0; done < size;) {
      size_t n = std::min<size_t>(size - done, 1 + random() % 5000);
      pieces = ZipCrc32(pieces, data.data() + start + done, n);
      done += n;
    }
    EXPECT_EQ(pieces, expected);
  }
}

// Item data read from memory, as a mapping of the archive hands it over:
// inflated or stored, whole pieces of at most one chunk; memory that ends
// before the item does, and a stream cut short, never pass as complete.
TEST(ZipItemReaderTest, ReadsFromMemoryAndRefusesShortData) {
  std::string text;
  for (int i = 0; i < 30000; ++i)
    text += "row " + std::to_string(i * 7919 % 10007) + "\n";
  std::string packed = zip_fixture::RawDeflate(text);
  uint32_t crc = zip_fixture::Crc32(text);
  auto bytes = [](const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  };
  struct Case {
    const char* label;
    uint16_t method;
    std::string memory;     // what lies in memory from the item on
    uint32_t compressed;    // as the directory says
    uint32_t uncompressed;  // as the directory says
    bool complete;
  } cases[] = {
      {"deflated", kZipMethodDeflated, packed,
       static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(text.size()),
       true},
      {"stored", kZipMethodStored, text, static_cast<uint32_t>(text.size()),
       static_cast<uint32_t>(text.size()), true},
      {"deflated, memory ends early", kZipMethodDeflated,
       packed.substr(0, packed.size() / 2),
       static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(text.size()),
       false},
      {"stored, memory ends early", kZipMethodStored,
       text.substr(0, text.size() - 1), static_cast<uint32_t>(text.size()),
       static_cast<uint32_t>(text.size()), false},
      {"stream shorter than the size", kZipMethodDeflated, packed,
       static_cast<uint32_t>(packed.size()),
       static_cast<uint32_t>(text.size() + 1), false},
  };
  ZipItemReader reader;  // one reader for every item, as a worker uses it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZipItemData data{0, c.compressed, c.uncompressed, crc, c.method};
    reader.Begin(bytes(c.memory), c.memory.size(), data);
    std::string out;
    const unsigned char* chunk = nullptr;
    int n = 0;
    // Next gives a positive chunk length, 0 at a clean end or a negative value on failure, and the
    // loop stops at either of the last two.
    while ((n = reader.Next(&chunk)) > 0) {
      EXPECT_LE(static_cast<size_t>(n), kZipChunkSize);
      out.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    }
    // Close gives 0 only when the item was read whole and matched.
    int verdict = reader.Close();
    if (c.complete) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(verdict, 0);
      EXPECT_TRUE(out == text);
    } else {
      // Short data must end in a negative result before all the stated uncompressed bytes are
      // produced, even when the deflate stream itself ends cleanly.
      EXPECT_LT(n, 0);
      EXPECT_LT(out.size(), c.uncompressed);
    }
  }
}

}  // namespace
