#include "support/unzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/system_error.h"
#include "support/report.h"
#include "tests/common/temp_folder.h"
#include "tests/support/report_capture.h"
#include "tests/support/zip_fixture.h"

namespace {

using report_capture::Errors;
using report_capture::Prints;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zip_fixture::BuildZip;
using zip_fixture::Entry;
using zip_fixture::FileEntry;
using zip_fixture::FolderEntry;
using zip_fixture::Quote;
using zip_fixture::TemporaryFiles;

bool IsZipFolderName(const std::string& name) {
  return !name.empty() && name.back() == '/';
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

Entry LinkEntry(const std::string& name, const std::string& target) {
  Entry entry = FileEntry(name, target);
  entry.method = 0;
  entry.external = 0120777u << 16;
  return entry;
}

// Sets the umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }

 private:
  mode_t saved_;
};

struct ProgressCall {
  int32_t done, total, item_uncompressed, item_compressed;
};

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boost::filesystem::create_directories(target_);
    boost::filesystem::create_directories(sentinel_);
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

  bool RunUnzip(const std::string& archive, UnzipOptions options) {
    calls_.clear();
    options.progress = [this](int32_t d, int32_t t, int32_t u, int32_t c) {
      calls_.push_back({d, t, u, c});
    };
    return Unzip(archive, target_, options);
  }

  void ResetTarget() {
    Errors().clear();
    Prints().clear();
    boost::filesystem::remove_all(target_);
    boost::filesystem::create_directory(target_);
  }

  std::string Target(const std::string& name) const {
    return target_ + "/" + name;
  }

  TempFolder temp_;
  std::string target_ = temp_.Join("target");
  std::string sentinel_ = temp_.Join("sentinel");
  std::string archive_ = temp_.Join("package.zip");
  std::vector<ProgressCall> calls_;
  report_capture::Scope reports_;
};

struct ToolCase {
  const char* label;
  // Run inside the source folder; ARCHIVE is replaced by the archive path,
  // PYTHON by a zipfile script that takes the compression method.
  const char* command;
  bool data_descriptors;  // the tool must have set flag bit 3
};

class UnzipRealToolTest : public UnzipTest,
                          public ::testing::WithParamInterface<ToolCase> {};

// What each real archiver put in must come out byte for byte, with its
// permission bits (owner write added back, as "normal" files have it).
TEST_P(UnzipRealToolTest, ExtractsWhatTheToolPutIn) {
  std::string source = temp_.Join("source");
  ASSERT_EQ(zip_fixture::PackSampleTree(source, GetParam().command, archive_),
            0)
      << GetParam().command;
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
    // The damaged bytes are not left behind as if they were the file.
    EXPECT_FALSE(boost::filesystem::exists(Target("b.txt")));
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_.back().done, calls_.back().total);

    // Replacing by rename, the earlier file of that name survives whole.
    ResetTarget();
    WriteFile(Target("b.txt"), "the earlier b");
    UnzipOptions options;
    options.replaceByRename = true;
    EXPECT_FALSE(RunUnzip(archive_, options));
    EXPECT_EQ(Errors().size(), 2u);
    EXPECT_EQ(ReadFile(Target("b.txt")), "the earlier b");
    EXPECT_EQ(ReadFile(Target("c.txt")), "charlie");
    EXPECT_THAT(TemporaryFiles(target_), ElementsAre());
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

// The system's reason is told, and handed to the caller, which tells a
// full disk from a damaged package by it.
TEST_F(UnzipTest, FolderThatCannotBeCreatedCountsAsFailedItem) {
  WriteFile(Target("blocker"), "a file where a folder should go");
  Archive(BuildZip({FolderEntry("blocker/sub/"), FileEntry("ok.txt", "ok")}));
  int system_error = -1;
  UnzipOptions options;
  options.systemError = &system_error;
  EXPECT_FALSE(RunUnzip(archive_, options));
  EXPECT_EQ(system_error, ENOTDIR);
  EXPECT_THAT(Errors(),
              ElementsAre("Unzip error 512 while unzipping " + target_ +
                              "/blocker/sub/ in archive " + archive_ + ": " +
                              platform::SystemMessage(ENOTDIR) + "\n",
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

// Permission bits under two umasks, written in place and by rename, over
// nothing and over an existing file with other bits.
TEST_F(UnzipTest, ModesAreTheStoredOnesLessTheUmask) {
  auto Dos = [](Entry entry) {
    entry.version_made_by = 20;
    entry.external = entry.external & 0x10 ? 0x10 : 0x20;
    return entry;
  };
  auto Unix = [](Entry entry, uint32_t mode) {
    entry.external = (mode << 16) | (entry.external & 0x10);
    return entry;
  };
  struct Case {
    Entry entry;
    unsigned under022, under077;
  } cases[] = {
      {Dos(FileEntry("dos.txt", "d")), 0644, 0600},
      {Unix(FileEntry("plain.txt", "p"), 0100664), 0644, 0600},
      {Unix(FileEntry("tool", "t"), 0100775), 0755, 0700},
      {Unix(FileEntry("setid", "s"), 0106777), 0755, 0700},
      {Unix(FileEntry("locked.cfg", "l"), 0100444), 0644, 0600},
      {Unix(FileEntry("private", "v"), 0100600), 0600, 0600},
      {Dos(FolderEntry("dosdir/")), 0755, 0700},
      {Unix(FolderEntry("shared/"), 0043777), 0755, 0700},
      {Unix(FolderEntry("closed/"), 0040500), 0700, 0700},
  };
  std::vector<Entry> entries;
  for (const Case& c : cases)
    entries.push_back(c.entry);
  Archive(BuildZip(entries));
  for (mode_t mask : {022, 077}) {
    for (bool rename : {false, true}) {
      for (bool existing : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "umask " << std::oct << mask << " rename " << rename
                     << " existing " << existing);
        ResetTarget();
        if (existing) {
          for (const Case& c : cases) {
            if (!IsZipFolderName(c.entry.name)) {
              WriteFile(Target(c.entry.name), "old");
              chmod(Target(c.entry.name).c_str(), 0751);
            }
          }
        }
        ScopedUmask scoped(mask);
        UnzipOptions options;
        options.replaceByRename = rename;
        ASSERT_TRUE(RunUnzip(archive_, options))
            << ::testing::PrintToString(Errors());
        for (const Case& c : cases) {
          std::string name = c.entry.name;
          if (IsZipFolderName(name))
            name.pop_back();
          unsigned expected = mask == 022 ? c.under022 : c.under077;
          // An item without stored bits keeps those of the file it replaces.
          if (existing && name == "dos.txt")
            expected = 0751;
          EXPECT_EQ(ModeOf(Target(name)), expected) << name;
        }
      }
    }
  }
}

struct LinkCase {
  const char* label;
  std::vector<Entry> entries;
  enum Outcome {
    kRefused,  // the item fails and nothing of its name exists
    kLink,     // it becomes a link that leads inside
    // it becomes a link to nothing, because an item it goes through was
    // refused
    kDangling,
  };
  // Of the link item under test, the last entry.
  Outcome outcome;
};

// Link items against a target that holds a link leading out ("door") and
// a sentinel beside it that must stay untouched.
TEST_F(UnzipTest, LinkItemsBecomeLinksOnlyWhenTheyStayInside) {
  const LinkCase cases[] = {
      {"inside",
       {FileEntry("lib/libfoo.so.1", "so"),
        LinkEntry("lib/libfoo.so", "libfoo.so.1")},
       LinkCase::kLink},
      {"into a subfolder",
       {FileEntry("share/doc/readme", "r"),
        LinkEntry("readme", "./share/doc/readme")},
       LinkCase::kLink},
      {"up and down inside",
       {FileEntry("lib/libfoo.so.1", "so"),
        LinkEntry("bin/libfoo.so", "../lib/libfoo.so.1")},
       LinkCase::kLink},
      {"to a folder inside",
       {FileEntry("share/doc/readme", "r"), LinkEntry("docs", "share/doc")},
       LinkCase::kLink},
      {"escaping by ..",
       {LinkEntry("lib/up", "../../sentinel")},
       LinkCase::kRefused},
      {"escaping by .. from the top",
       {LinkEntry("up", "..")},
       LinkCase::kRefused},
      {"absolute", {LinkEntry("abs", "/etc")}, LinkCase::kRefused},
      {"empty", {LinkEntry("empty", "")}, LinkCase::kRefused},
      {"holding a NUL",
       {LinkEntry("nul", std::string("a\0b", 3))},
       LinkCase::kRefused},
      {"through a link on disk leading out",
       {LinkEntry("via", "door/x")},
       LinkCase::kRefused},
      {"through another link item that points out",
       {LinkEntry("out", "../sentinel"), LinkEntry("via", "out/victim.txt")},
       LinkCase::kDangling},
      {"through a link item inside that climbs out",
       {FolderEntry("a/b/"), LinkEntry("a/b/top", "../.."),
        LinkEntry("via", "a/b/top/../sentinel")},
       LinkCase::kRefused},
      {"climbing after a name",
       {LinkEntry("odd", "sub/../x")},
       LinkCase::kRefused},
      {"as a folder item's name",
       {LinkEntry("escape/", "../sentinel")},
       LinkCase::kRefused},
  };
  for (const LinkCase& c : cases) {
    for (bool rename : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.label << " rename " << rename);
      ResetTarget();
      boost::filesystem::remove_all(sentinel_);
      boost::filesystem::create_directory(sentinel_);
      WriteFile(sentinel_ + "/victim.txt", "untouched");
      ASSERT_EQ(symlink(sentinel_.c_str(), Target("door").c_str()), 0);
      Archive(BuildZip(c.entries));
      UnzipOptions options;
      options.replaceByRename = rename;
      bool ok = RunUnzip(archive_, options);
      const Entry& last = c.entries.back();
      std::string name = last.name;
      if (IsZipFolderName(name))
        name.pop_back();
      if (c.outcome == LinkCase::kLink) {
        EXPECT_TRUE(ok) << ::testing::PrintToString(Errors());
        EXPECT_EQ(boost::filesystem::read_symlink(Target(name)).string(),
                  last.data);
        std::string resolved =
            boost::filesystem::canonical(Target(name)).string();
        EXPECT_EQ(resolved.rfind(
                      boost::filesystem::canonical(target_).string() + "/", 0),
                  0u)
            << resolved;
      } else if (c.outcome == LinkCase::kDangling) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(boost::filesystem::is_symlink(Target(name)));
        EXPECT_FALSE(boost::filesystem::exists(Target(name)));
        EXPECT_THAT(Errors(), ElementsAre(HasSubstr("Unzip error 512"),
                                          HasSubstr("does not match")));
      } else {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(boost::filesystem::is_symlink(Target(name)));
        EXPECT_FALSE(boost::filesystem::exists(Target(name)));
        ASSERT_GE(Errors().size(), 2u);
        EXPECT_THAT(Errors().end()[-2],
                    HasSubstr("Unzip error 512 while unzipping " + target_ +
                              "/" + last.name + " in archive"));
      }
      auto sentinel = zip_fixture::ListTree(sentinel_);
      ASSERT_EQ(sentinel.size(), 1u);
      EXPECT_EQ(sentinel["victim.txt"].content, "untouched");
    }
  }
}

// A link item replaces a file or an older link of its name, never a folder,
// and a file item replaces a link only when writing by rename (in place the
// link is refused, as it could lead anywhere).
TEST_F(UnzipTest, LinkItemsReplaceFilesAndLinksButNotFolders) {
  for (bool rename : {false, true}) {
    SCOPED_TRACE(rename);
    ResetTarget();
    WriteFile(Target("libfoo.so"), "a copy where a link belongs");
    ASSERT_EQ(symlink("elsewhere", Target("current").c_str()), 0);
    boost::filesystem::create_directory(Target("folder"));
    Archive(BuildZip({FileEntry("libfoo.so.1", "so"),
                      LinkEntry("libfoo.so", "libfoo.so.1"),
                      LinkEntry("current", "libfoo.so.1"),
                      LinkEntry("folder", "libfoo.so.1")}));
    UnzipOptions options;
    options.replaceByRename = rename;
    std::vector<std::string> extracted;
    options.extracted = &extracted;
    EXPECT_FALSE(RunUnzip(archive_, options));
    EXPECT_EQ(ReadFile(Target("libfoo.so")), "so");
    EXPECT_EQ(boost::filesystem::read_symlink(Target("libfoo.so")),
              "libfoo.so.1");
    EXPECT_EQ(boost::filesystem::read_symlink(Target("current")),
              "libfoo.so.1");
    EXPECT_TRUE(boost::filesystem::is_directory(
        boost::filesystem::symlink_status(Target("folder"))));
    EXPECT_THAT(extracted, ElementsAre("libfoo.so.1", "libfoo.so", "current"));
    EXPECT_THAT(Errors(),
                ElementsAre("Unzip error 512 while unzipping " + target_ +
                                "/folder in archive " + archive_ + "\n",
                            HasSubstr("(3) does not match")));
    EXPECT_THAT(TemporaryFiles(target_), ElementsAre());
  }
}

// Links as real archivers store them (zip -y, bsdtar) come back as the same
// links.
TEST_F(UnzipTest, LinksFromRealToolsAreRecreated) {
  std::string source = temp_.Join("source");
  boost::filesystem::create_directories(source + "/lib");
  boost::filesystem::create_directories(source + "/share/doc");
  WriteFile(source + "/lib/libfoo.so.1", "library");
  WriteFile(source + "/share/doc/readme", "readme");
  ASSERT_EQ(symlink("libfoo.so.1", (source + "/lib/libfoo.so").c_str()), 0);
  ASSERT_EQ(symlink("share/doc", (source + "/docs").c_str()), 0);
  ASSERT_EQ(symlink("../lib/libfoo.so", (source + "/share/lib").c_str()), 0);
  for (const char* command :
       {"zip -q -r -y ARCHIVE .", "bsdtar --format zip -cf ARCHIVE ."}) {
    SCOPED_TRACE(command);
    ResetTarget();
    boost::filesystem::remove(archive_);
    std::string line = command;
    line.replace(line.find("ARCHIVE"), 7, Quote(archive_));
    ASSERT_EQ(zip_fixture::Run("cd " + Quote(source) + " && " + line), 0);
    EXPECT_TRUE(RunUnzip(archive_)) << ::testing::PrintToString(Errors());
    EXPECT_EQ(boost::filesystem::read_symlink(Target("lib/libfoo.so")),
              "libfoo.so.1");
    EXPECT_EQ(boost::filesystem::read_symlink(Target("docs")), "share/doc");
    EXPECT_EQ(boost::filesystem::read_symlink(Target("share/lib")),
              "../lib/libfoo.so");
    EXPECT_EQ(ReadFile(Target("share/lib")), "library");
    EXPECT_EQ(ReadFile(Target("docs/readme")), "readme");
  }
}

// A staging folder made of hard links to a live folder: the live files keep
// their content, files the archive does not name stay, read-only files are
// replaced, and the list names every item written in archive order.
TEST_F(UnzipTest, ReplaceByRenameNeverWritesIntoAnExistingInode) {
  std::string live = temp_.Join("live");
  boost::filesystem::create_directories(live + "/bin");
  WriteFile(live + "/bin/app", "version 1");
  WriteFile(live + "/locked.cfg", "old settings");
  chmod((live + "/locked.cfg").c_str(), 0444);
  WriteFile(live + "/notes.txt", "the user's own");
  boost::filesystem::create_directories(Target("bin"));
  for (const char* name : {"bin/app", "locked.cfg", "notes.txt"})
    ASSERT_EQ(link((live + "/" + name).c_str(), Target(name).c_str()), 0);

  Archive(BuildZip({FolderEntry("bin/"), FileEntry("bin/app", "version 2"),
                    FileEntry("locked.cfg", "new settings"),
                    FileEntry("share/new.txt", "new")}));
  UnzipOptions options;
  options.replaceByRename = true;
  std::vector<std::string> extracted;
  options.extracted = &extracted;
  ASSERT_TRUE(RunUnzip(archive_, options))
      << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(live + "/bin/app"), "version 1");
  EXPECT_EQ(ReadFile(live + "/locked.cfg"), "old settings");
  EXPECT_EQ(ReadFile(Target("bin/app")), "version 2");
  EXPECT_EQ(ReadFile(Target("locked.cfg")), "new settings");
  EXPECT_EQ(ReadFile(Target("notes.txt")), "the user's own");
  EXPECT_EQ(ReadFile(Target("share/new.txt")), "new");
  EXPECT_THAT(extracted,
              ElementsAre("bin", "bin/app", "locked.cfg", "share/new.txt"));
  EXPECT_THAT(TemporaryFiles(target_), ElementsAre());
  EXPECT_EQ(calls_.size(), 4u);
}

// A stop asked between items ends the run there; one asked inside a large
// item ends it within that item, whose partial file is removed. Neither is
// an error. Items run side by side, so one after the stopped item may
// already be complete: it is then whole and listed, never partial.
TEST_F(UnzipTest, StopEndsTheRunWithoutErrorsOrPartialFiles) {
  std::string large(96 << 20, '\0');
  for (size_t i = 0; i < large.size(); i += 4096)
    large[i] = static_cast<char>(i >> 12);
  Archive(
      BuildZip({FileEntry("first.txt", "first"), FileEntry("large.bin", large),
                FileEntry("last.txt", "last")}));
  // What is on disk after a stop: each item absent, or whole and listed in
  // archive order.
  auto check_items = [&](const std::vector<std::string>& extracted) {
    std::vector<std::string> present;
    for (const auto& [name, content] :
         {std::pair<std::string, const std::string*>{"first.txt", nullptr},
          {"large.bin", &large},
          {"last.txt", nullptr}}) {
      if (!boost::filesystem::exists(Target(name)))
        continue;
      present.push_back(name);
      std::string expected = content != nullptr   ? *content
                             : name == "last.txt" ? std::string("last")
                                                  : std::string("first");
      EXPECT_TRUE(ReadFile(Target(name)) == expected) << name;
    }
    EXPECT_EQ(extracted, present);
  };

  for (bool rename : {false, true}) {
    SCOPED_TRACE(rename);
    // From the progress callback, after the first item.
    ResetTarget();
    std::atomic<bool> stop{false};
    std::vector<std::string> extracted;
    UnzipOptions options;
    options.replaceByRename = rename;
    options.stop = &stop;
    options.extracted = &extracted;
    int calls = 0;
    options.progress = [&](int32_t, int32_t, int32_t, int32_t) {
      ++calls;
      stop = true;
    };
    EXPECT_FALSE(Unzip(archive_, target_, options));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadFile(Target("first.txt")), "first");
    check_items(extracted);
    EXPECT_THAT(TemporaryFiles(target_), ElementsAre());
    EXPECT_THAT(Errors(), ElementsAre());
    EXPECT_EQ(Prints().back(), "Unzip(): Stopped");

    // From another thread, once the large item is being written.
    ResetTarget();
    extracted.clear();
    stop = false;
    calls = 0;
    options.progress = [&](int32_t, int32_t, int32_t, int32_t) { ++calls; };
    std::atomic<bool> seen_partial{false};
    std::atomic<bool> done{false};
    std::string written = Target("large.bin");
    std::thread watcher([&] {
      while (!done) {
        boost::system::error_code ignored;
        if (rename) {
          auto found = TemporaryFiles(target_);
          if (!found.empty())
            written = found[0];
        }
        if (boost::filesystem::file_size(written, ignored) > 0 && !ignored) {
          seen_partial = true;
          stop = true;
          return;
        }
        std::this_thread::yield();
      }
    });
    bool ok = Unzip(archive_, target_, options);
    done = true;
    watcher.join();
    ASSERT_TRUE(seen_partial);
    EXPECT_FALSE(ok);
    // Nothing is reported past the stopped item.
    EXPECT_LE(calls, 1);
    EXPECT_FALSE(boost::filesystem::exists(Target("large.bin")));
    check_items(extracted);
    EXPECT_THAT(TemporaryFiles(target_), ElementsAre());
    EXPECT_THAT(Errors(), ElementsAre());
    EXPECT_EQ(Prints().back(), "Unzip(): Stopped");
  }
}

// Deterministic content of `size` bytes: compressible text for even
// seeds, noise for odd ones.
std::string SampleBytes(uint32_t seed, size_t size) {
  std::string out;
  out.reserve(size);
  uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    if (seed % 2 == 0)
      out += "line " + std::to_string(state % 1000) + " of item " +
             std::to_string(seed) + "\n";
    else
      out.push_back(static_cast<char>(state >> 24));
  }
  out.resize(size);
  return out;
}

// Records every progress call and the thread it came on.
struct ProgressLog {
  void Attach(UnzipOptions* options) {
    options->progress = [this](int32_t d, int32_t t, int32_t u, int32_t c) {
      calls.push_back({d, t, u, c});
      threads.push_back(std::this_thread::get_id());
    };
  }
  // Non-decreasing, each step the item's size, one total, all on `caller`.
  void Check(const std::vector<int32_t>& item_sizes,
             std::thread::id caller) const {
    ASSERT_EQ(calls.size(), item_sizes.size());
    int64_t done = 0;
    int64_t total = 0;
    for (int32_t size : item_sizes)
      total += size;
    for (size_t i = 0; i < calls.size(); ++i) {
      done += item_sizes[i];
      EXPECT_EQ(calls[i].done, done) << i;
      EXPECT_EQ(calls[i].total, total) << i;
      EXPECT_EQ(calls[i].item_uncompressed, item_sizes[i]) << i;
      EXPECT_EQ(threads[i], caller) << i;
    }
  }
  std::vector<ProgressCall> calls;
  std::vector<std::thread::id> threads;
};

// A tree big enough that every worker gets items in many folders at once:
// items above and below the 16 KB unit, stored and deflated, executables,
// empty files and folders, nesting three deep. Extracted, it must equal
// Info-ZIP unzip's result file for file and bit for bit; `extracted` and
// the progress follow the archive's order on the calling thread.
TEST_F(UnzipTest, ManyItemsInNestedFoldersComeOutAsTheRealToolExtractsThem) {
  ScopedUmask mask(022);
  std::string source = temp_.Join("source");
  for (int i = 0; i < 600; ++i) {
    std::string folder = source + "/d" + std::to_string(i % 7) + "/e" +
                         std::to_string(i % 5) + "/f" + std::to_string(i % 3);
    boost::filesystem::create_directories(folder);
    size_t size = i % 50 == 0 ? 70000 + i : i % 9 == 0 ? 0 : 100 + i * 37;
    std::string path = folder + "/item" + std::to_string(i) + ".dat";
    WriteFile(path, SampleBytes(static_cast<uint32_t>(i), size));
    chmod(path.c_str(), i % 4 == 0 ? 0755 : i % 4 == 1 ? 0600 : 0644);
  }
  boost::filesystem::create_directories(source + "/empty/deeper");
  ASSERT_EQ(zip_fixture::Run("cd " + Quote(source) + " && zip -q -r " +
                             Quote(archive_) + " ."),
            0);
  std::string reference = temp_.Join("reference");
  ASSERT_EQ(zip_fixture::Run("unzip -q " + Quote(archive_) + " -d " +
                             Quote(reference)),
            0);
  std::string listing = temp_.Join("listing");
  ASSERT_EQ(
      zip_fixture::Run("python3 -c 'import sys,zipfile\n"
                       "for i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                       "print(i.filename.rstrip(\"/\"), i.file_size)' " +
                       Quote(archive_) + " > " + Quote(listing)),
      0);
  std::vector<std::string> names;
  std::vector<int32_t> sizes;
  std::istringstream lines(ReadFile(listing));
  std::string name;
  int32_t size = 0;
  while (lines >> name >> size) {
    names.push_back(name);
    sizes.push_back(size);
  }
  ASSERT_GT(names.size(), 600u);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ResetTarget();
    std::vector<std::string> extracted;
    ProgressLog progress;
    UnzipOptions options;
    options.extracted = &extracted;
    options.replaceByRename = round == 2;
    progress.Attach(&options);
    ASSERT_TRUE(Unzip(archive_, target_, options))
        << ::testing::PrintToString(Errors());
    EXPECT_THAT(Errors(), ElementsAre());
    auto expected = zip_fixture::ListTree(reference);
    auto actual = zip_fixture::ListTree(target_);
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [path, facts] : expected) {
      ASSERT_TRUE(actual.count(path)) << path;
      EXPECT_EQ(actual[path].folder, facts.folder) << path;
      EXPECT_TRUE(actual[path].content == facts.content) << path;
      EXPECT_EQ(actual[path].mode, facts.mode) << path;
    }
    EXPECT_EQ(extracted, names);
    progress.Check(sizes, std::this_thread::get_id());
  }
}

// Parallel workers must not reorder what one item does to another's
// place: a later item of the same name wins, a file blocks a later item
// that needs a folder there and a folder blocks a later file, whatever
// else runs around them.
TEST_F(UnzipTest, ItemsThatShareAPlaceKeepTheirArchiveOrder) {
  std::vector<Entry> filler;
  for (int i = 0; i < 20; ++i)
    filler.push_back(
        FileEntry("filler/f" + std::to_string(i % 10) + "/" + std::to_string(i),
                  SampleBytes(static_cast<uint32_t>(i), 3000)));
  auto with_filler = [&](std::vector<Entry> head, std::vector<Entry> tail) {
    head.insert(head.end(), filler.begin(), filler.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Larger than a worker's run of items, so it runs alone and long while
  // the other workers go on.
  std::string big = SampleBytes(3, 4 << 20);
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    std::vector<std::string> failed;  // in archive order
    std::vector<std::pair<std::string, std::string>> files;
    // What the system said of the failure, if anything.
    std::string reason;
  } cases[] = {
      {"same name: the last one wins",
       with_filler({FileEntry("a.txt", big)}, {FileEntry("a.txt", "second")}),
       {},
       {{"a.txt", "second"}},
       ""},
      {"same name, back to back",
       {FileEntry("b.txt", big), FileEntry("b.txt", "2"),
        FileEntry("b.txt", "third")},
       {},
       {{"b.txt", "third"}},
       ""},
      {"a file where a later item needs a folder",
       with_filler({FileEntry("f", big)}, {FileEntry("f/g", "inside")}),
       {"f/g"},
       {{"f", big}},
       ": " + platform::SystemMessage(ENOTDIR)},
      {"a folder where a later file goes",
       with_filler({FileEntry("d/e.txt", big)}, {FileEntry("d", "file")}),
       {"d"},
       {{"d/e.txt", big}},
       ""},
      {"a folder item after its files",
       with_filler({FileEntry("k/l.txt", "l")}, {FolderEntry("k/")}),
       {},
       {{"k/l.txt", "l"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResetTarget();
    Archive(BuildZip(c.entries));
    std::vector<std::string> extracted;
    UnzipOptions options;
    options.extracted = &extracted;
    EXPECT_EQ(RunUnzip(archive_, options), c.failed.empty());
    std::vector<std::string> errors;
    for (const std::string& name : c.failed)
      errors.push_back("Unzip error 512 while unzipping " + target_ + "/" +
                       name + " in archive " + archive_ + c.reason + "\n");
    if (!c.failed.empty())
      errors.push_back("Unzip(): Number of successful items (" +
                       std::to_string(c.entries.size() - c.failed.size()) +
                       ") does not match expected number (" +
                       std::to_string(c.entries.size()) + ")");
    EXPECT_EQ(Errors(), errors);
    for (const auto& [name, content] : c.files)
      EXPECT_TRUE(ReadFile(Target(name)) == content) << name;
    std::vector<std::string> expected_list;
    for (const Entry& e : c.entries) {
      std::string listed =
          e.name.back() == '/' ? e.name.substr(0, e.name.size() - 1) : e.name;
      if (std::find(c.failed.begin(), c.failed.end(), listed) == c.failed.end())
        expected_list.push_back(listed);
    }
    EXPECT_EQ(extracted, expected_list);
  }
}

// Among many items running side by side, one whose data turns out wrong
// (in the middle of its stream, or only at the final check) fails alone:
// reported once and in its place, leaving no file, while every other item
// is whole and listed.
TEST_F(UnzipTest, ItemFailingAmongManyLeavesTheOthersWhole) {
  std::vector<Entry> entries;
  for (int i = 0; i < 120; ++i)
    entries.push_back(FileEntry(
        "part" + std::to_string(i % 4) + "/item" + std::to_string(i) + ".txt",
        SampleBytes(static_cast<uint32_t>(i), 40000)));
  const size_t bad = 61;
  std::string text = SampleBytes(0, 400000);
  Entry cut = FileEntry(entries[bad].name, text);
  std::string packed = zip_fixture::RawDeflate(text);
  packed[packed.size() / 2] ^= 0x55;
  cut.stored_bytes = packed;
  Entry wrong_crc = FileEntry(entries[bad].name, text);
  wrong_crc.crc = zip_fixture::Crc32(text) ^ 0x100;
  for (const auto& [label, item] :
       {std::pair<const char*, Entry>{"stream damaged in the middle", cut},
        {"wrong crc", wrong_crc}}) {
    SCOPED_TRACE(label);
    for (bool rename : {false, true}) {
      SCOPED_TRACE(rename);
      ResetTarget();
      std::vector<Entry> archive = entries;
      archive[bad] = item;
      Archive(BuildZip(archive));
      std::vector<std::string> extracted;
      UnzipOptions options;
      options.extracted = &extracted;
      options.replaceByRename = rename;
      EXPECT_FALSE(RunUnzip(archive_, options));
      EXPECT_THAT(
          Errors(),
          ElementsAre("Unzip error 1024 while unzipping " + target_ + "/" +
                          entries[bad].name + " in archive " + archive_ + "\n",
                      "Unzip(): Number of successful items (119) "
                      "does not match expected number (120)"));
      std::vector<std::string> expected_list;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i == bad) {
          EXPECT_FALSE(boost::filesystem::exists(Target(entries[i].name)));
          continue;
        }
        expected_list.push_back(entries[i].name);
        EXPECT_TRUE(ReadFile(Target(entries[i].name)) == entries[i].data)
            << entries[i].name;
      }
      EXPECT_EQ(extracted, expected_list);
      EXPECT_THAT(TemporaryFiles(target_), ElementsAre());
      ASSERT_EQ(calls_.size(), entries.size());
      EXPECT_EQ(calls_.back().done, calls_.back().total);
    }
  }
}

// A stop while many items are being written, from the progress callback
// or from another thread: the run ends without errors, every file left is
// whole and listed in archive order, nothing partial or temporary stays,
// and nothing is reported after the stop was seen.
TEST_F(UnzipTest, StopAmongManyItemsLeavesOnlyWholeFiles) {
  // More items than Unzip reads ahead of what it has reported, so the
  // workers cannot finish them all while the stop is being set.
  std::vector<Entry> entries;
  for (int i = 0; i < 2000; ++i) {
    Entry entry =
        FileEntry("s" + std::to_string(i % 6) + "/t" + std::to_string(i % 4) +
                      "/n" + std::to_string(i),
                  SampleBytes(static_cast<uint32_t>(2 * i),
                              20000 + static_cast<size_t>(i)));
    if (i % 3 == 0)
      entry.method = 0;
    entries.push_back(entry);
  }
  Archive(BuildZip(entries));
  for (bool rename : {false, true}) {
    for (bool from_thread : {false, true}) {
      SCOPED_TRACE(std::string(rename ? "rename " : "") +
                   (from_thread ? "from a thread" : "from the callback"));
      ResetTarget();
      std::atomic<bool> stop{false};
      std::vector<std::string> extracted;
      UnzipOptions options;
      options.stop = &stop;
      options.extracted = &extracted;
      options.replaceByRename = rename;
      int calls = 0;
      int calls_at_stop = -1;
      options.progress = [&](int32_t, int32_t, int32_t, int32_t) {
        if (stop && calls_at_stop < 0)
          calls_at_stop = calls;
        ++calls;
        if (!from_thread && calls == 40)
          stop = true;
      };
      std::atomic<bool> finished{false};
      std::thread watcher([&] {
        while (from_thread && !finished) {
          if (boost::filesystem::exists(Target("s0/t0/n96"))) {
            stop = true;
            return;
          }
          std::this_thread::yield();
        }
      });
      bool ok = Unzip(archive_, target_, options);
      finished = true;
      watcher.join();
      EXPECT_FALSE(ok);
      if (!from_thread)
        EXPECT_EQ(calls, 40);
      else
        EXPECT_EQ(calls_at_stop, -1) << "reported after the stop";
      EXPECT_THAT(Errors(), ElementsAre());
      EXPECT_EQ(Prints().back(), "Unzip(): Stopped");
      EXPECT_THAT(TemporaryFiles(target_), ElementsAre());
      std::vector<std::string> present;
      for (const Entry& e : entries) {
        if (!boost::filesystem::exists(Target(e.name)))
          continue;
        present.push_back(e.name);
        EXPECT_TRUE(ReadFile(Target(e.name)) == e.data) << e.name;
      }
      EXPECT_EQ(extracted, present);
      EXPECT_LT(present.size(), entries.size());
      EXPECT_GE(present.size(), static_cast<size_t>(from_thread ? 1 : 40));
    }
  }
}

// An archive that lies in its own target folder under the name of one of
// its items is read through a mapping: writing into it would cut short
// what is still being read. That item fails unless files are replaced by
// rename (the mapping keeps the old file); the rest comes out whole.
TEST_F(UnzipTest, ArchiveInTheTargetUnderAnItemsNameIsNotWrittenInto) {
  std::vector<Entry> entries = {FileEntry("self.zip", "not an archive")};
  for (int i = 0; i < 4; ++i)
    entries.push_back(
        FileEntry("after" + std::to_string(i) + ".bin",
                  SampleBytes(static_cast<uint32_t>(2 * i + 1), 1 << 20)));
  std::string bytes = BuildZip(entries);
  std::string inside = Target("self.zip");
  for (bool rename : {false, true}) {
    SCOPED_TRACE(rename);
    ResetTarget();
    WriteFile(inside, bytes);
    UnzipOptions options;
    options.replaceByRename = rename;
    calls_.clear();
    EXPECT_EQ(Unzip(inside, target_, options), rename);
    if (rename) {
      EXPECT_THAT(Errors(), ElementsAre());
      EXPECT_EQ(ReadFile(inside), "not an archive");
    } else {
      EXPECT_THAT(
          Errors(),
          ElementsAre("Unzip error 512 while unzipping " + target_ +
                          "/self.zip in archive " + inside + "\n",
                      "Unzip(): Number of successful items (4) does not "
                      "match expected number (5)"));
      EXPECT_TRUE(ReadFile(inside) == bytes);
    }
    for (size_t i = 1; i < entries.size(); ++i)
      EXPECT_TRUE(ReadFile(Target(entries[i].name)) == entries[i].data) << i;
  }
}

// The total comes from the central directory alone: damaged local headers
// do not change it, and what is not a zip archive gives -1.
TEST_F(UnzipTest, UncompressedTotalReadsTheDirectoryOnly) {
  Entry damaged = FileEntry("b.txt", std::string(70000, 'b'));
  damaged.method = 12;  // refused when its local header is read
  std::string zip =
      BuildZip({FileEntry("a.txt", "alpha"), damaged, FolderEntry("c/")});
  std::string empty = BuildZip({});
  struct Case {
    const char* label;
    std::optional<std::string> bytes;
    int64_t expected;
  } cases[] = {
      {"items", zip, 70005},
      {"no items", empty, 0},
      {"not a zip archive", std::string("plain text"), -1},
      {"directory cut short",
       zip.substr(0, zip.size() - 30) + zip.substr(zip.size() - 22), -1},
      {"missing file", std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    boost::filesystem::remove(archive_);
    if (c.bytes)
      Archive(*c.bytes);
    EXPECT_EQ(ZipUncompressedTotal(archive_), c.expected);
  }
  EXPECT_EQ(ZipUncompressedTotal(""), -1);
}

}  // namespace
