#include "engine/partial_record.h"
#include "engine/partial_ledger.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <ctime>
#include <fstream>
#include <string>

namespace fs = boost::filesystem;

namespace {

// Chunks of 1000 bytes keep the files small.
constexpr int64_t kChunk = 1000;

PartialRecord Sample() {
  PartialRecord record;
  record.url = "http://127.0.0.1:1/packages/t/3/p.zip";
  record.validator = "\"abc\"";
  record.size = 5000;
  record.version = 3;
  record.chunkBytes = kChunk;
  record.chunks = {{1000, 0x11}, {1000, 0x22}, {400, 0x33}};
  record.bytes = 2400;
  return record;
}

TEST(PartialRecordTest, ReadsBackWhatItWroteAndNothingLess) {
  const PartialRecord sample = Sample();
  PartialRecord read;
  ASSERT_TRUE(PartialRecord::Parse(sample.Format(), &read));
  EXPECT_EQ(read.url, sample.url);
  EXPECT_EQ(read.validator, sample.validator);
  EXPECT_EQ(read.size, 5000);
  EXPECT_EQ(read.version, 3);
  EXPECT_EQ(read.chunkBytes, kChunk);
  ASSERT_EQ(read.chunks.size(), 3u);
  EXPECT_EQ(read.chunks[1].crc, 0x22u);
  EXPECT_EQ(read.bytes, 2400);
  EXPECT_TRUE(read.Usable());

  const std::string header = sample.Header();
  // Headers cut by a crash, doubled or altered keys, foreign texts, and
  // the record of an older installer, which vouched for its bytes.
  const std::string refused[] = {
      header.substr(0, header.rfind("chunk=")),
      "partial download 2\nurl=a\n" + header.substr(header.find('\n') + 1),
      "partial download 1\n" + header.substr(header.find('\n') + 1),
      header.substr(0, header.rfind("chunk=")) + "chunk=-4\n",
      header.substr(0, header.rfind("chunk=")) + "chunk=0\n",
      header.substr(0, header.rfind("chunk=")) + "bytes=12\n",
      "",
  };
  for (const std::string& text : refused) {
    PartialRecord ignored;
    EXPECT_FALSE(PartialRecord::Parse(text, &ignored)) << text;
  }
}

// Chunk lines count up to the first that cannot be read whole, or that
// ends a chunk short: whatever follows was never vouched for.
TEST(PartialRecordTest, ChunkLinesCountUpToTheFirstTornOne) {
  const std::string header = Sample().Header();
  const std::string whole = PartialRecord::ChunkLine({1000, 0xA});
  const struct {
    std::string lines;
    int64_t bytes;
  } cases[] = {
      {whole + whole + PartialRecord::ChunkLine({7, 0xB}), 2007},
      {whole + whole.substr(0, 12), 1000},
      {whole + whole.substr(0, 17), 1000},
      {whole + "0000003e8 0000000a\n", 1000},
      {whole + "000003e8 0000000A\n", 1000},
      {whole + "000003e9 0000000a\n", 1000},
      {whole + "00000000 0000000a\n" + whole, 1000},
      {PartialRecord::ChunkLine({5, 1}) + whole, 5},
      {std::string(), 0},
  };
  for (const auto& c : cases) {
    PartialRecord read;
    ASSERT_TRUE(PartialRecord::Parse(header + c.lines, &read)) << c.lines;
    EXPECT_EQ(read.bytes, c.bytes) << c.lines;
  }
}

TEST(PartialRecordTest, OnlyAResumableRecordIsUsable) {
  struct Case {
    const char* what;
    void (*change)(PartialRecord*);
  } cases[] = {
      {"no validator", [](PartialRecord* r) { r->validator.clear(); }},
      {"no bytes", [](PartialRecord* r) { r->bytes = 0; }},
      {"more bytes than the size", [](PartialRecord* r) { r->size = 2399; }},
      {"no size", [](PartialRecord* r) { r->size = -1; }},
  };
  for (const Case& c : cases) {
    PartialRecord record = Sample();
    c.change(&record);
    EXPECT_FALSE(record.Usable()) << c.what;
  }
}

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = (fs::temp_directory_path() / fs::unique_path()).string();
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  std::string Partial(const std::string& name, int32_t version) {
    const std::string path = Write(name, std::string(2400, 'x'));
    PartialRecord record = Sample();
    record.version = version;
    Write(name + ".partial", record.Format());
    return path;
  }
  bool Exists(const std::string& name) const {
    return fs::exists(folder_ + "/" + name);
  }

  std::string folder_;
};

platform::FileTime Now() {
  return platform::FileTimeFromUnix(static_cast<int64_t>(std::time(nullptr)));
}

TEST_F(TempFolderTest, TheStartKeepsOnlyRecentResumablePartials) {
  Partial("fresh.zip", 3);
  Partial("same-as-installed.zip", 2);
  Partial("below-installed.zip", 1);
  const std::string old = Partial("old.zip", 3);
  Write("orphan.zip", "no record");
  Write("lonely.zip.partial", Sample().Format());
  Write("broken.zip", "x");
  Write("broken.zip.partial", "partial download 2\nurl=x\n");
  fs::create_directories(folder_ + "/assets");
  const std::time_t eight_days_ago = std::time(nullptr) - 8 * 24 * 3600;
  fs::last_write_time(old, eight_days_ago);

  TidyTempFolder(folder_, Now(), 2);

  EXPECT_TRUE(Exists("fresh.zip") && Exists("fresh.zip.partial"));
  EXPECT_TRUE(Exists("same-as-installed.zip"));
  for (const char* gone :
       {"below-installed.zip", "below-installed.zip.partial", "old.zip",
        "old.zip.partial", "orphan.zip", "lonely.zip.partial", "broken.zip",
        "broken.zip.partial", "assets"})
    EXPECT_FALSE(Exists(gone)) << gone;
}

TEST_F(TempFolderTest, TheOfferKeepsOnlyItsOwnPartial) {
  const std::string ours = Partial("p.zip", 3);
  Partial("other.zip", 3);
  Partial("q.zip", 3);
  DropOtherPartials(folder_, ours, Sample().url, 3);
  EXPECT_TRUE(Exists("p.zip") && Exists("p.zip.partial"));
  EXPECT_FALSE(Exists("other.zip") || Exists("other.zip.partial"));
  EXPECT_FALSE(Exists("q.zip"));

  // The same file offered as another version is no longer ours.
  DropOtherPartials(folder_, ours, Sample().url, 4);
  EXPECT_FALSE(Exists("p.zip") || Exists("p.zip.partial"));
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// What a resume finds: the good bytes, and the bytes handed on for the
// hash, which must be exactly those.
int64_t Check(const std::string& path, std::string* handed = nullptr) {
  PartialRecord record;
  if (!LoadPartialRecord(path, &record))
    return -1;
  std::string got;
  const int64_t good = CheckKeptBytes(
      path, &record, [&got](const char* data, size_t size) {
        got.append(data, size);
      });
  EXPECT_EQ(static_cast<size_t>(good), got.size());
  EXPECT_EQ(record.bytes, good);
  if (handed != nullptr)
    *handed = got;
  return good;
}

// The record follows every write: whenever the run is killed, the next one
// finds every byte that reached the file (here: the ledger is never
// closed, as after a kill).
TEST_F(TempFolderTest, TheRecordNamesEveryByteWrittenAtAnyMoment) {
  const std::string path = folder_ + "/p.zip";
  const std::string data = Pattern(4321);
  PartialRecord header = Sample();
  header.chunks.clear();
  PartialLedger ledger;
  ASSERT_TRUE(ledger.Open(path, header));
  size_t at = 0;
  for (size_t piece : {1u, 999u, 1500u, 17u, 1000u, 804u}) {
    Append(path, data.substr(at, piece));
    ledger.Add(data.data() + at, piece);
    at += piece;
    std::string handed;
    EXPECT_EQ(Check(path, &handed), static_cast<int64_t>(at));
    EXPECT_TRUE(handed == data.substr(0, at)) << at;
  }
  EXPECT_EQ(at, data.size());
}

// Bytes on the disk that disagree with the record (a power loss leaves
// stale or zeroed blocks, or cuts the file; someone changed them) are
// found, and the resume goes on after the last good chunk, then records
// on from there.
TEST_F(TempFolderTest, AResumeGoesOnAfterTheLastGoodChunk) {
  const std::string data = Pattern(5000);
  const struct {
    const char* what;
    void (*damage)(const std::string& path);
    int64_t good;
  } cases[] = {
      {"nothing", [](const std::string&) {}, 3500},
      {"a byte of the second chunk",
       [](const std::string& path) {
         std::fstream file(path, std::ios::in | std::ios::out |
                                     std::ios::binary);
         file.seekp(1500);
         file.put('\x5A');
       },
       1000},
      {"the first byte",
       [](const std::string& path) {
         std::fstream file(path, std::ios::in | std::ios::out |
                                     std::ios::binary);
         file.put('\x5A');
       },
       0},
      {"the file cut short",
       [](const std::string& path) { fs::resize_file(path, 2500); }, 2000},
      {"zeros at the end",
       [](const std::string& path) {
         std::fstream file(path, std::ios::in | std::ios::out |
                                     std::ios::binary);
         file.seekp(3200);
         file << std::string(300, '\0');
       },
       3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder_ + "/p.zip";
    fs::remove(path);
    PartialRecord header = Sample();
    header.chunks.clear();
    {
      PartialLedger ledger;
      ASSERT_TRUE(ledger.Open(path, header));
      Append(path, data.substr(0, 3500));
      ledger.Add(data.data(), 3500);
    }
    c.damage(path);
    PartialRecord record;
    ASSERT_TRUE(LoadPartialRecord(path, &record));
    ASSERT_EQ(CheckKeptBytes(path, &record, nullptr), c.good);
    if (c.good == 0)
      continue;
    // Goes on from the good bytes, mid-chunk or not, to the end.
    fs::resize_file(path, static_cast<uintmax_t>(c.good));
    PartialLedger ledger;
    ASSERT_TRUE(ledger.Open(path, record));
    const size_t from = static_cast<size_t>(c.good);
    Append(path, data.substr(from));
    ledger.Add(data.data() + from, data.size() - from);
    std::string handed;
    EXPECT_EQ(Check(path, &handed), 5000);
    EXPECT_TRUE(handed == data);
  }
}

}  // namespace
