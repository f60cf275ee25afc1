#include "engine/partial_record.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <ctime>
#include <fstream>
#include <string>

namespace fs = boost::filesystem;

namespace {

PartialRecord Sample() {
  PartialRecord record;
  record.url = "http://127.0.0.1:1/packages/t/3/p.zip";
  record.validator = "\"abc\"";
  record.size = 1000;
  record.version = 3;
  record.bytes = 400;
  return record;
}

TEST(PartialRecordTest, ReadsBackWhatItWroteAndNothingLess) {
  const PartialRecord sample = Sample();
  PartialRecord read;
  ASSERT_TRUE(PartialRecord::Parse(sample.Format(), &read));
  EXPECT_EQ(read.url, sample.url);
  EXPECT_EQ(read.validator, sample.validator);
  EXPECT_EQ(read.size, 1000);
  EXPECT_EQ(read.version, 3);
  EXPECT_EQ(read.bytes, 400);
  EXPECT_TRUE(read.Usable());

  const std::string whole = sample.Format();
  // A record cut by a crash, doubled or altered keys, and foreign texts.
  const std::string refused[] = {
      whole.substr(0, whole.rfind("bytes=")),
      whole + "bytes=5\n",
      "partial download 2\n" + whole.substr(whole.find('\n') + 1),
      whole.substr(0, whole.rfind("bytes=")) + "bytes=-4\n",
      whole.substr(0, whole.rfind("bytes=")) + "bytes=12x\n",
      "",
  };
  for (const std::string& text : refused) {
    PartialRecord ignored;
    EXPECT_FALSE(PartialRecord::Parse(text, &ignored)) << text;
  }
}

TEST(PartialRecordTest, OnlyAResumableRecordIsUsable) {
  struct Case {
    const char* what;
    void (*change)(PartialRecord*);
  } cases[] = {
      {"no validator", [](PartialRecord* r) { r->validator.clear(); }},
      {"no bytes", [](PartialRecord* r) { r->bytes = 0; }},
      {"more bytes than the size", [](PartialRecord* r) { r->bytes = 1001; }},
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
    const std::string path = Write(name, std::string(500, 'x'));
    PartialRecord record = Sample();
    record.version = version;
    EXPECT_TRUE(SavePartialRecord(path, record));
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
  Write("broken.zip.partial", "partial download 1\nurl=x\n");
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

}  // namespace
