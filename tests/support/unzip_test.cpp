#include "support/unzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/report.h"
#include "tests/common/temp_folder.h"
#include "tests/support/zip_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zip_fixture::BuildZip;
using zip_fixture::Entry;
using zip_fixture::FileEntry;
using zip_fixture::FolderEntry;
using zip_fixture::Quote;

std::vector<std::string>& Errors() {
  static std::vector<std::string> errors;
  return errors;
}

void CaptureError(const std::string& text) {
  Errors().push_back(text);
}

struct ProgressCall {
  int32_t done, total, item_uncompressed, item_compressed;
};

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Errors().clear();
    saved_error_ = ErrorHook;
    saved_print_ = PrintHook;
    ErrorHook = CaptureError;
    PrintHook = nullptr;
    boost::filesystem::create_directories(target_);
    boost::filesystem::create_directories(sentinel_);
  }
  void TearDown() override {
    ErrorHook = saved_error_;
    PrintHook = saved_print_;
  }

  std::string Archive(const std::string& bytes) {
    WriteFile(archive_, bytes);
    return archive_;
  }

  bool RunUnzip(const std::string& archive, bool delete_archive = false) {
    calls_.clear();
    return Unzip(archive, target_, delete_archive,
                 [this](int32_t d, int32_t t, int32_t u, int32_t c) {
                   calls_.push_back({d, t, u, c});
                 });
  }

  std::string Target(const std::string& name) const {
    return target_ + "/" + name;
  }

  TempFolder temp_;
  std::string target_ = temp_.Join("target");
  std::string sentinel_ = temp_.Join("sentinel");
  std::string archive_ = temp_.Join("package.zip");
  std::vector<ProgressCall> calls_;
  ReportHook saved_error_ = nullptr;
  ReportHook saved_print_ = nullptr;
};

struct ToolCase {
  const char* label;
  // Run inside the source folder; ARCHIVE is replaced by the archive path,
  // PYTHON by a zipfile script that takes the compression method.
  const char* command;
  bool data_descriptors;  // the tool must have set flag bit 3
};

const char kPythonZip[] =
    "python3 -c 'import os,sys,zipfile\n"
    "z=zipfile.ZipFile(sys.argv[1],\"w\",int(sys.argv[2]))\n"
    "for d,ds,fs in os.walk(\".\"):\n"
    " for n in sorted(ds+fs): z.write(os.path.join(d,n))\n"
    "z.close()' ARCHIVE ";

class UnzipRealToolTest : public UnzipTest,
                          public ::testing::WithParamInterface<ToolCase> {};

// What each real archiver put in must come out byte for byte, with its
// permission bits (owner write added back, as "normal" files have it).
TEST_P(UnzipRealToolTest, ExtractsWhatTheToolPutIn) {
  std::string source = temp_.Join("source");
  zip_fixture::MakeSampleTree(source);
  std::string command = GetParam().command;
  if (command.rfind("PYTHON", 0) == 0)
    command.replace(0, 6, kPythonZip);
  command.replace(command.find("ARCHIVE"), 7, Quote(archive_));
  ASSERT_EQ(zip_fixture::Run("cd " + Quote(source) + " && " + command), 0)
      << command;
  if (GetParam().data_descriptors) {
    ASSERT_EQ(
        zip_fixture::Run(
            "python3 -c 'import sys,zipfile; sys.exit(not any(i.flag_bits "
            "& 8 for i in zipfile.ZipFile(sys.argv[1]).infolist()))' " +
            Quote(archive_)),
        0)
        << "the tool wrote no data descriptor";
  }

  EXPECT_TRUE(RunUnzip(archive_)) << ::testing::PrintToString(Errors());
  EXPECT_THAT(Errors(), ElementsAre());
  auto expected = zip_fixture::ListTree(source);
  auto actual = zip_fixture::ListTree(target_);
  for (const auto& [path, facts] : expected) {
    if (facts.folder)
      continue;  // tools without folder entries leave empty folders out
    ASSERT_TRUE(actual.count(path)) << path;
    EXPECT_EQ(actual[path].content, facts.content) << path;
    EXPECT_EQ(actual[path].mode, facts.mode | 0200) << path;
  }
  for (const auto& [path, facts] : actual)
    EXPECT_TRUE(expected.count(path)) << "unexpected " << path;
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back().done, calls_.back().total);
}

INSTANTIATE_TEST_SUITE_P(
    Tools,
    UnzipRealToolTest,
    ::testing::Values(
        ToolCase{"InfoZip", "zip -q -r ARCHIVE .", false},
        ToolCase{"InfoZipNoFolderEntries", "zip -q -r -D ARCHIVE .", false},
        ToolCase{"InfoZipStored", "zip -q -r -0 ARCHIVE .", false},
        ToolCase{"InfoZipStreamed", "zip -q -r - . | cat > ARCHIVE", true},
        ToolCase{"Bsdtar", "bsdtar --format zip -cf ARCHIVE .", false},
        ToolCase{"SevenZip", "7z a -tzip -bd ARCHIVE . > /dev/null", false},
        ToolCase{"PythonStored", "PYTHON 0", false},
        ToolCase{"PythonDeflated", "PYTHON 8", false}),
    [](const ::testing::TestParamInfo<ToolCase>& tool) {
      return std::string(tool.param.label);
    });

// Bytes before the archive proper, whether or not the archive's own
// offsets were adjusted for them (zip -A does that).
TEST_F(UnzipTest, ToleratesAPrefixWithAndWithoutAdjustedOffsets) {
  std::string plain =
      BuildZip({FileEntry("a.txt", "alpha"), FileEntry("b/c.txt", "gamma")}, "",
               std::string(3000, 'J'));
  for (bool adjust : {false, true}) {
    SCOPED_TRACE(adjust);
    boost::filesystem::remove_all(target_);
    boost::filesystem::create_directory(target_);
    Archive(plain);
    if (adjust) {
      ASSERT_EQ(zip_fixture::Run("zip -q -A " + Quote(archive_)), 0);
    }
    EXPECT_TRUE(RunUnzip(archive_)) << ::testing::PrintToString(Errors());
    EXPECT_EQ(ReadFile(Target("a.txt")), "alpha");
    EXPECT_EQ(ReadFile(Target("b/c.txt")), "gamma");
  }
}

// The end record is searched for in the last 65535 bytes only, in windows
// that overlap; comments put the record at every interesting distance.
TEST_F(UnzipTest, FindsTheEndRecordUpToTheSearchLimit) {
  struct Case {
    size_t comment;
    bool opens;
  } cases[] = {{0, true},     {1001, true},   {1002, true},  {1003, true},
               {1004, true},  {1005, true},   {2026, true},  {2027, true},
               {65513, true}, {65514, false}, {65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    Errors().clear();
    Archive(BuildZip({FileEntry("x.txt", "x")}, std::string(c.comment, 'c')));
    EXPECT_EQ(RunUnzip(archive_), c.opens);
    if (!c.opens) {
      EXPECT_THAT(Errors(),
                  ElementsAre("Unzip(): Could not open zip archive \"" +
                              archive_ + "\""));
    }
  }
}

TEST_F(UnzipTest, EmptyArchiveSucceedsWithoutCallbackAndIsDeleted) {
  ASSERT_EQ(zip_fixture::Run("python3 -c 'import zipfile,sys; "
                             "zipfile.ZipFile(sys.argv[1],\"w\").close()' " +
                             Quote(archive_)),
            0);
  EXPECT_TRUE(RunUnzip(archive_, true));
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(boost::filesystem::exists(archive_));
}

TEST_F(UnzipTest, EarlyFailuresReportAndKeepTheArchive) {
  Archive(BuildZip({FileEntry("x.txt", "x")}));
  EXPECT_FALSE(Unzip(archive_, temp_.Join("missing"), true, nullptr));
  EXPECT_FALSE(Unzip("", target_, true, nullptr));
  EXPECT_THAT(Errors(), ElementsAre("Unzip target does not exist!",
                                    "Unzip(): Filename to unzip is empty"));
  EXPECT_TRUE(boost::filesystem::exists(archive_));
}

TEST_F(UnzipTest, UnopenableArchiveIsReportedAndDeletedWhenAsked) {
  std::string previous = platform::CurrentDirectory();
  Archive("this is not a zip archive at all");
  EXPECT_FALSE(RunUnzip(archive_, true));
  EXPECT_THAT(Errors(), ElementsAre("Unzip(): Could not open zip archive \"" +
                                    archive_ + "\""));
  EXPECT_FALSE(boost::filesystem::exists(archive_));
  EXPECT_EQ(platform::CurrentDirectory(), previous);
}

// A relative archive name means the folder the caller was in, although
// Unzip works from inside the target.
TEST_F(UnzipTest, RelativeArchivePathIsTakenFromTheCallersFolder) {
  Archive(BuildZip({FileEntry("x.txt", "x")}));
  std::string previous = platform::CurrentDirectory();
  ASSERT_TRUE(platform::SetCurrentDirectory(temp_.path()));
  bool ok = Unzip("package.zip", "target", false, nullptr);
  platform::SetCurrentDirectory(previous);
  EXPECT_TRUE(ok) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(Target("x.txt")), "x");
}

TEST_F(UnzipTest, UnknownMethodStopsAtTheItem) {
  Entry odd = FileEntry("b.txt", "bravo");
  odd.method = 12;
  odd.stored_bytes = "bravo";
  Archive(
      BuildZip({FileEntry("a.txt", "alpha"), odd, FileEntry("c.txt", "c")}));
  EXPECT_FALSE(RunUnzip(archive_));
  EXPECT_THAT(Errors(),
              ElementsAre("Unzip( " + archive_ +
                              " ): Could not retrieve next zip item; archive "
                              "is possibly corrupted",
                          "Unzip(): Number of successful items (1) does not "
                          "match expected number (3)"));
  EXPECT_EQ(ReadFile(Target("a.txt")), "alpha");
  EXPECT_FALSE(boost::filesystem::exists(Target("c.txt")));
}

// Items whose data is damaged fail one by one with 1024; the rest of the
// archive is still extracted and the progress still reaches the total.
TEST_F(UnzipTest, DamagedItemFailsAndTheOthersAreExtracted) {
  std::string text(40000, 'z');
  Entry bad_stream = FileEntry("b.txt", text);
  bad_stream.stored_bytes = zip_fixture::RawDeflate(text);
  (*bad_stream.stored_bytes)[0] = '\xff';  // reserved block type
  Entry bad_crc = FileEntry("b.txt", text);
  bad_crc.crc = zip_fixture::Crc32(text) ^ 1;
  Entry short_stored = FileEntry("b.txt", text);
  short_stored.method = 0;
  short_stored.stored_bytes = text.substr(0, 100);
  Entry short_deflated = FileEntry("b.txt", text);
  short_deflated.uncompressed_size = 50000;

  struct Case {
    const char* label;
    Entry middle;
  } cases[] = {{"damaged stream", bad_stream},
               {"wrong crc", bad_crc},
               {"stored data too short", short_stored},
               {"deflate ends early", short_deflated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Errors().clear();
    boost::filesystem::remove_all(target_);
    boost::filesystem::create_directory(target_);
    Archive(BuildZip({FileEntry("a.txt", "alpha"), c.middle,
                      FileEntry("c.txt", "charlie")}));
    EXPECT_FALSE(RunUnzip(archive_));
    EXPECT_THAT(Errors(),
                ElementsAre("Unzip error 1024 while unzipping " + target_ +
                                "/b.txt in archive " + archive_ + "\n",
                            "Unzip(): Number of successful items (2) does not "
                            "match expected number (3)"));
    EXPECT_EQ(ReadFile(Target("a.txt")), "alpha");
    EXPECT_EQ(ReadFile(Target("c.txt")), "charlie");
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_.back().done, calls_.back().total);
  }
}

TEST_F(UnzipTest, ProgressCountsEveryItemUpToTheTotal) {
  Entry stored = FileEntry("b/two.txt", std::string(30000, 'b'));
  stored.method = 0;
  Archive(BuildZip({FolderEntry("b/"), FileEntry("one.txt", "1111"), stored}));
  ASSERT_TRUE(RunUnzip(archive_));
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].done, 0);
  EXPECT_EQ(calls_[1].done, 4);
  EXPECT_EQ(calls_[2].done, 30004);
  for (const ProgressCall& call : calls_)
    EXPECT_EQ(call.total, 30004);
  EXPECT_EQ(calls_[2].item_uncompressed, 30000);
  EXPECT_EQ(calls_[2].item_compressed, 30000);
}

// An item stored without write permission (no Unix owner-write bit) ends
// up writable, and a read-only file from an earlier run is replaced.
TEST_F(UnzipTest, ReadOnlyFilesAreReplacedAndLeftWritable) {
  for (const char* name : {"old.txt", "dos.txt"}) {
    WriteFile(Target(name), "from the earlier run");
    chmod(Target(name).c_str(), 0444);
  }
  Entry old = FileEntry("old.txt", "new content");
  Entry dos = FileEntry("dos.txt", "dos");
  dos.version_made_by = 20;  // MS-DOS host: upper attribute bits unused
  dos.external = 0x20;
  Archive(BuildZip({old, dos}));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(RunUnzip(archive_)) << ::testing::PrintToString(Errors());
    EXPECT_EQ(ReadFile(Target("old.txt")), "new content");
    EXPECT_EQ(ReadFile(Target("dos.txt")), "dos");
    struct stat st {};
    ASSERT_EQ(stat(Target("dos.txt").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    ASSERT_EQ(stat(Target("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

// Some writers leave folder items unmarked; the trailing separator tells.
TEST_F(UnzipTest, UnmarkedFolderWithTrailingSeparatorIsAFolder) {
  Entry plain = FolderEntry("plain/");
  plain.version_made_by = 20;
  plain.external = 0;
  Entry windows = FolderEntry("win\\");
  windows.version_made_by = 20;
  windows.external = 0;
  Archive(BuildZip({plain, windows, FileEntry("plain/f.txt", "f")}));
  EXPECT_TRUE(RunUnzip(archive_)) << ::testing::PrintToString(Errors());
  EXPECT_TRUE(boost::filesystem::is_directory(Target("plain")));
  EXPECT_TRUE(boost::filesystem::is_directory(Target("win")));
  EXPECT_EQ(ReadFile(Target("plain/f.txt")), "f");
}

TEST_F(UnzipTest, ModificationTimeComesFromTheExtendedTimestamp) {
  Entry item = FileEntry("t.txt", "t");
  item.local_extra = zip_fixture::UtBlock(1, {1600000000});
  Archive(BuildZip({item}));
  ASSERT_TRUE(RunUnzip(archive_));
  struct stat st {};
  ASSERT_EQ(stat(Target("t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
}

// Names of 260 bytes and more do not fit the item record; that item fails
// and the others go on. 259 bytes still fit.
TEST_F(UnzipTest, OverlongNameFailsOnlyThatItem) {
  auto NameOf = [](size_t length) {
    std::string name;
    while (name.size() + 10 < length)
      name += "folder123/";
    return name + std::string(length - name.size(), 'n');
  };
  std::string fits = NameOf(259);
  std::string too_long = NameOf(260);
  Archive(BuildZip({FileEntry(fits, "fits"), FileEntry(too_long, "long"),
                    FileEntry("after.txt", "after")}));
  EXPECT_FALSE(RunUnzip(archive_));
  EXPECT_EQ(ReadFile(Target(fits)), "fits");
  EXPECT_EQ(ReadFile(Target("after.txt")), "after");
  EXPECT_FALSE(boost::filesystem::exists(Target(too_long)));
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_THAT(Errors()[0], HasSubstr("Unzip error 512 while unzipping " +
                                     target_ + "/" + too_long.substr(0, 259)));
}

TEST_F(UnzipTest, FolderThatCannotBeCreatedCountsAsFailedItem) {
  WriteFile(Target("blocker"), "a file where a folder should go");
  Archive(BuildZip({FolderEntry("blocker/sub/"), FileEntry("ok.txt", "ok")}));
  EXPECT_FALSE(RunUnzip(archive_));
  EXPECT_THAT(Errors(),
              ElementsAre("Unzip error 512 while unzipping " + target_ +
                              "/blocker/sub/ in archive " + archive_ + "\n",
                          "Unzip(): Number of successful items (1) does not "
                          "match expected number (2)"));
  EXPECT_EQ(ReadFile(Target("ok.txt")), "ok");
}

// Every way out of the target folder, with a sentinel folder beside the
// target that must stay as it was. Each hostile item fails on its own.
TEST_F(UnzipTest, NothingIsWrittenOutsideTheTarget) {
  WriteFile(sentinel_ + "/victim.txt", "untouched");
  ASSERT_EQ(symlink(sentinel_.c_str(), Target("door").c_str()), 0);
  ASSERT_EQ(symlink((sentinel_ + "/victim.txt").c_str(),
                    Target("victim.txt").c_str()),
            0);
  Entry link = FileEntry("shortcut", "../sentinel");
  link.external = 0120777u << 16;

  const std::vector<std::string> hostile = {
      "../sentinel/dotdot.txt",
      "..\\sentinel\\backslash.txt",
      "sub/../../sentinel/inner.txt",
      sentinel_ + "/absolute.txt",
      "\\sentinel\\rooted.txt",
      "C:/sentinel/drive.txt",
      "door/through-link.txt",
      "door/deeper/through-link.txt",
      "victim.txt",
  };
  std::vector<Entry> entries;
  for (const std::string& name : hostile)
    entries.push_back(FileEntry(name, "escaped"));
  entries.push_back(FolderEntry("../sentinel/made-folder/"));
  entries.push_back(FolderEntry("door/made-folder/"));
  entries.push_back(link);
  entries.push_back(FileEntry("safe/ok.txt", "ok"));
  Archive(BuildZip(entries));

  EXPECT_FALSE(RunUnzip(archive_));
  EXPECT_EQ(ReadFile(Target("safe/ok.txt")), "ok");
  auto sentinel = zip_fixture::ListTree(sentinel_);
  ASSERT_EQ(sentinel.size(), 1u) << ::testing::PrintToString(Errors());
  EXPECT_EQ(sentinel["victim.txt"].content, "untouched");
  EXPECT_FALSE(boost::filesystem::exists(temp_.Join("C:")));
  EXPECT_FALSE(boost::filesystem::is_symlink(Target("shortcut")));
  EXPECT_FALSE(boost::filesystem::exists(Target("shortcut")));
  ASSERT_EQ(Errors().size(), entries.size());
  for (size_t i = 0; i + 1 < entries.size(); ++i)
    EXPECT_THAT(Errors()[i],
                HasSubstr("Unzip error 512 while unzipping " + target_ + "/" +
                          entries[i].name + " in archive"));
}

// The error line carries archive text; it must reach the log as it is,
// never be taken as a format.
TEST_F(UnzipTest, ErrorLinesAreReportedVerbatim) {
  Entry bad = FileEntry("100%s%n%d.txt", "x");
  bad.crc = 7;
  Archive(BuildZip({bad}));
  EXPECT_FALSE(RunUnzip(archive_));
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors()[0], "Unzip error 1024 while unzipping " + target_ +
                             "/100%s%n%d.txt in archive " + archive_ + "\n");
}

}  // namespace
