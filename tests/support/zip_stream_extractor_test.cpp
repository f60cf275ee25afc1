#include "support/zip_stream_extractor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/report.h"
#include "support/unzip.h"
#include "support/zip_archive.h"
#include "tests/common/temp_folder.h"
#include "tests/support/report_capture.h"
#include "tests/support/zip_fixture.h"

namespace {

using report_capture::Errors;
using ::testing::HasSubstr;
using zip_fixture::BuildZip;
using zip_fixture::Entry;
using zip_fixture::FileEntry;
using zip_fixture::FolderEntry;
using zip_fixture::LocalRecord;
using zip_fixture::TemporaryFiles;

int64_t ModificationTime(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

std::string Noise(size_t size, uint32_t seed) {
  std::string noise;
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(seed >> 24));
  }
  return noise;
}

int32_t ItemCount(const std::string& archive) {
  ZipArchive zip;
  ZipItemInfo info;
  if (zip.Open(archive) != ZipOk || zip.GetItem(-1, &info) != ZipOk)
    return -1;
  return info.index;
}

class ZipStreamExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boost::filesystem::create_directories(target_);
    boost::filesystem::create_directories(plain_);
  }

  // Writes `bytes` to the archive file piece by piece, as a download does,
  // while a stream follows it into `target`; `stop_after` ends the writing
  // early (and the stream is abandoned instead of finished).
  ZipStreamResult Stream(const std::string& bytes,
                         ZipStreamOptions options = Options(),
                         size_t stop_after = std::string::npos) {
    WriteFile(archive_, "");
    ZipStreamExtractor stream(archive_, target_, options);
    EXPECT_TRUE(stream.Start(nullptr));
    std::FILE* file = std::fopen(archive_.c_str(), "ab");
    std::setvbuf(file, nullptr, _IONBF, 0);
    size_t end = std::min(bytes.size(), stop_after);
    for (size_t at = 0; at < end; at += kPiece) {
      size_t n = std::min(kPiece, end - at);
      std::fwrite(bytes.data() + at, 1, n, file);
      stream.Grow(static_cast<int64_t>(at + n));
    }
    std::fclose(file);
    if (stop_after != std::string::npos) {
      stream.Abandon();
      return ZipStreamResult();
    }
    return stream.Finish(true);
  }

  // Streams the first `cut` bytes as far as the stream can take them, as
  // when the transfer ends there, and then lets the rest arrive.
  ZipStreamResult StreamUpTo(const std::string& bytes, size_t cut) {
    WriteFile(archive_, bytes.substr(0, cut));
    ZipStreamExtractor stream(archive_, target_, Options());
    EXPECT_TRUE(stream.Start(nullptr));
    stream.Grow(static_cast<int64_t>(cut));
    ZipStreamResult streamed = stream.Finish(true);
    WriteFile(archive_, bytes);
    return streamed;
  }

  void ResetTarget() {
    for (const std::string& folder : {target_, plain_}) {
      boost::filesystem::remove_all(folder);
      boost::filesystem::create_directories(folder);
    }
    Errors().clear();
  }

  static ZipStreamOptions Options() {
    ZipStreamOptions options;
    options.byteBudget = 1 << 30;
    return options;
  }

  // Unzip after the stream, taking over what it wrote.
  bool Finish(const ZipStreamResult& streamed, bool replace = false) {
    UnzipOptions options;
    options.streamed = &streamed;
    options.replaceByRename = replace;
    return Unzip(archive_, target_, options);
  }

  // The same archive unpacked without a stream, into `plain_`.
  bool UnzipPlain() {
    UnzipOptions options;
    return Unzip(archive_, plain_, options);
  }

  void ExpectSameTrees() {
    auto expected = zip_fixture::ListTree(plain_);
    auto actual = zip_fixture::ListTree(target_);
    for (const auto& [path, facts] : expected) {
      ASSERT_TRUE(actual.count(path)) << path;
      EXPECT_EQ(actual[path].folder, facts.folder) << path;
      EXPECT_EQ(actual[path].content, facts.content) << path;
      EXPECT_EQ(actual[path].mode, facts.mode) << path;
      if (!facts.folder) {
        EXPECT_EQ(ModificationTime(target_ + "/" + path),
                  ModificationTime(plain_ + "/" + path))
            << path;
      }
    }
    for (const auto& [path, facts] : actual)
      EXPECT_TRUE(expected.count(path)) << "unexpected " << path;
  }

  static constexpr size_t kPiece = 5000;
  TempFolder temp_;
  std::string target_ = temp_.Join("target");
  std::string plain_ = temp_.Join("plain");
  std::string archive_ = temp_.Join("package.zip");
  report_capture::Scope reports_;
};

struct ToolCase {
  const char* label;
  const char* command;  // see zip_fixture::PackSampleTree
  bool streams_every_item;
};

class ZipStreamRealToolTest : public ZipStreamExtractorTest,
                              public ::testing::WithParamInterface<ToolCase> {};

// Streamed and then taken over, every archiver's output ends as Unzip alone
// makes it: contents, bits and times, and no temporary file left.
TEST_P(ZipStreamRealToolTest, EndsAsUnzipAloneWouldMakeIt) {
  ASSERT_EQ(zip_fixture::PackSampleTree(temp_.Join("source"),
                                        GetParam().command, archive_),
            0);
  std::string bytes = ReadFile(archive_);

  ZipStreamResult streamed = Stream(bytes);
  int32_t count = ItemCount(archive_);
  if (GetParam().streams_every_item)
    EXPECT_EQ(static_cast<int32_t>(streamed.items.size()), count);
  else
    EXPECT_LT(static_cast<int32_t>(streamed.items.size()), count);
  EXPECT_TRUE(Finish(streamed)) << ::testing::PrintToString(Errors());
  ASSERT_TRUE(UnzipPlain());
  EXPECT_TRUE(TemporaryFiles(target_).empty());
  ExpectSameTrees();
}

INSTANTIATE_TEST_SUITE_P(
    Tools,
    ZipStreamRealToolTest,
    ::testing::Values(
        ToolCase{"InfoZip", "zip -q -r ARCHIVE .", true},
        ToolCase{"InfoZipStored", "zip -q -r -0 ARCHIVE .", true},
        // Deflated items with data descriptors stream; stored ones (zip
        // stores empty files) cannot.
        ToolCase{"InfoZipStreamed", "zip -q -r - . | cat > ARCHIVE", false},
        ToolCase{"InfoZipStoredStreamed", "zip -q -r -0 - . | cat > ARCHIVE",
                 false},
        ToolCase{"Bsdtar", "bsdtar --format zip -cf ARCHIVE .", true},
        ToolCase{"SevenZip", "7z a -tzip -bd ARCHIVE . > /dev/null", true},
        ToolCase{"Python", "PYTHON 8", true}),
    [](const ::testing::TestParamInfo<ToolCase>& tool) {
      return std::string(tool.param.label);
    });

// The central directory and the local headers must tell one story: every
// way they can differ fails the unpack and leaves nothing of what only the
// local headers brought. Some ways the reader of the directory notices by
// itself (an archive it calls damaged); the others only the comparison with
// what was streamed shows, and it names the item.
TEST_F(ZipStreamExtractorTest, DisagreementsWithTheDirectoryFail) {
  struct Case {
    const char* label;
    std::function<void(std::vector<Entry>*)> bend;
    const char* why;
    // The directory does not list the hidden item as itself.
    bool hidden_unlisted = true;
  };
  const Case cases[] = {
      {"a local item the directory leaves out",
       [](std::vector<Entry>* e) { (*e)[1].listed = 0; },
       "hidden.bin of " /* named, then */},
      {"another name of the same length",
       [](std::vector<Entry>* e) { (*e)[1].central_name = "hidden.txt"; },
       "possibly corrupted"},
      {"another name of another length",
       [](std::vector<Entry>* e) { (*e)[1].central_name = "b.bin"; },
       "possibly corrupted"},
      {"another CRC",
       [](std::vector<Entry>* e) { (*e)[1].central_crc = 0x12345678; },
       "possibly corrupted"},
      {"another size", [](std::vector<Entry>* e) { (*e)[1].central_size = 3; },
       "possibly corrupted"},
      {"an entry pointing into another item's data",
       [](std::vector<Entry>* e) { (*e)[1].central_offset_shift = 40; },
       "possibly corrupted"},
      {"one local header listed twice",
       [](std::vector<Entry>* e) { (*e)[1].listed = 2; }, "is listed twice",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    boost::filesystem::remove_all(target_);
    boost::filesystem::create_directories(target_);
    Errors().clear();
    std::vector<Entry> entries = {FileEntry("a.txt", "alpha"),
                                  FileEntry("hidden.bin", Noise(3000, 7)),
                                  FileEntry("c/d.txt", "delta")};
    c.bend(&entries);
    ZipStreamResult streamed = Stream(BuildZip(entries));
    ASSERT_EQ(streamed.items.size(), 3u);
    EXPECT_FALSE(Finish(streamed));
    EXPECT_THAT(::testing::PrintToString(Errors()), HasSubstr(c.why));
    if (c.hidden_unlisted) {
      EXPECT_FALSE(boost::filesystem::exists(target_ + "/hidden.bin"));
    }
    EXPECT_TRUE(TemporaryFiles(target_).empty());
  }
}

// A local header that names another item than its directory entry, or
// disagrees with it on how the item is read, fails the item and the
// archive, streamed or not, and nothing made for it stays. Here the stream
// gives the item up at its missing descriptor, after making its folders.
TEST_F(ZipStreamExtractorTest, ALocalHeaderOfAnotherItemFailsStreamedOrNot) {
  struct Case {
    const char* label;
    std::function<void(Entry*)> bend;
  };
  const Case cases[] = {
      {"another name of the same length",
       [](Entry* e) { e->central_name = "aa/b/f"; }},
      {"another method", [](Entry* e) { e->central_method = 0; }},
      {"no descriptor flag in the directory",
       [](Entry* e) { e->central_flags = 0; }},
      {"encrypted by the directory", [](Entry* e) { e->central_flags = 0x9; }},
      {"another size in the local header", [](Entry* e) { e->local_size = 7; }},
  };
  for (const Case& c : cases) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (streamed ? ", streamed" : ""));
      ResetTarget();
      Entry other = FileEntry("zz/q/f", Noise(5000, 9));
      other.descriptor = true;
      other.descriptor_written = false;
      c.bend(&other);
      std::string bytes = BuildZip(
          {FileEntry("a.txt", "alpha"), other, FileEntry("c.txt", "gamma")});
      bool result = true;
      if (streamed) {
        ZipStreamResult stream = Stream(bytes);
        ASSERT_EQ(stream.items.size(), 1u);
        EXPECT_TRUE(boost::filesystem::is_directory(target_ + "/zz/q"));
        result = Finish(stream);
      } else {
        WriteFile(archive_, bytes);
        UnzipOptions options;
        result = Unzip(archive_, target_, options);
      }
      EXPECT_FALSE(result);
      EXPECT_FALSE(boost::filesystem::exists(target_ + "/zz"));
      EXPECT_FALSE(boost::filesystem::exists(target_ + "/aa"));
      EXPECT_EQ(ReadFile(target_ + "/a.txt"), "alpha");
    }
  }
}

// A download that holds an item but no readable directory fails, and the
// stream's file goes with it, whether written under its name or a
// temporary one.
TEST_F(ZipStreamExtractorTest, NoReadableDirectoryLeavesNothingOfTheStream) {
  Entry stored = FileEntry("d/one.bin", "stored bytes");
  stored.method = 0;
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace by rename" : "in place");
    ResetTarget();
    ZipStreamOptions options = Options();
    options.replaceByRename = replace;
    ZipStreamResult streamed = Stream(LocalRecord(stored), options);
    ASSERT_EQ(streamed.items.size(), 1u);
    EXPECT_FALSE(Finish(streamed, replace));
    EXPECT_THAT(zip_fixture::ListTree(target_), ::testing::IsEmpty());
  }
}

// How far the stream got before the transfer ended is a matter of timing;
// the verdict must rest on the bytes alone. Each archive is streamed up to
// every local header (and not at all, and whole), the rest arriving after
// the stream ended, and must end as a plain unpack of the same bytes does.
TEST_F(ZipStreamExtractorTest, TheVerdictIsTheSameWhereverTheStreamStopped) {
  const Entry a = FileEntry("a.txt", "alpha");
  Entry inner = FileEntry("inner.txt", "hidden inside another item");
  inner.method = 0;
  Entry outer = FileEntry("outer.bin", LocalRecord(inner));
  outer.method = 0;
  // Listed where its local header lies inside the data of `outer`.
  Entry inside = inner;
  inside.local_record = false;
  inside.central_offset =
      static_cast<uint32_t>(LocalRecord(a).size() + 30 + outer.name.size());
  Entry twice = FileEntry("b.txt", "bravo");
  twice.listed = 2;
  Entry unlisted = FileEntry("b.txt", "bravo");
  unlisted.listed = 0;
  Entry stops = FileEntry("stored.bin", "stored with a descriptor");
  stops.method = 0;
  stops.descriptor = true;
  Entry renamed = FileEntry("b.txt", "bravo");
  renamed.central_name = "x.txt";
  // A descriptor must state the data's CRC-32 and both its sizes, with its
  // signature or without; the directory and the local header agree with
  // the data in every case.
  Entry described = FileEntry("e.txt", Noise(3000, 7));
  described.descriptor = true;
  Entry bare = described;
  bare.descriptor_signature = false;
  Entry packed_wrong = described;
  packed_wrong.descriptor_compressed_size = 5;
  Entry size_wrong = bare;
  size_wrong.descriptor_uncompressed_size = 2999;
  Entry crc_wrong = described;
  crc_wrong.descriptor_crc = zip_fixture::Crc32(described.data) ^ 1;
  const Entry c = FileEntry("c/d.txt", "delta");
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    bool sound;
  };
  const Case cases[] = {
      {"sound", {a, FileEntry("b.txt", "bravo"), stops, c}, true},
      {"an item inside another one's data", {a, outer, inside, c}, false},
      {"a local header listed twice", {a, twice, c}, false},
      {"an unlisted item", {a, unlisted, c}, false},
      {"an unlisted item after one the stream cannot take",
       {a, stops, unlisted, c},
       false},
      {"a local header of another name", {a, renamed, c}, false},
      {"descriptors that state the data", {a, described, bare, c}, true},
      {"a descriptor with another compressed size",
       {a, packed_wrong, c},
       false},
      {"a descriptor with another uncompressed size",
       {a, size_wrong, c},
       false},
      {"a descriptor with another CRC-32", {a, crc_wrong, c}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const std::string bytes = BuildZip(k.entries);
    std::vector<size_t> cuts = {0, bytes.size()};
    for (size_t at = bytes.find("PK\3\4", 1); at != std::string::npos;
         at = bytes.find("PK\3\4", at + 1))
      cuts.push_back(at);
    for (size_t cut : cuts) {
      SCOPED_TRACE(cut);
      ResetTarget();
      WriteFile(archive_, bytes);
      const bool plain = UnzipPlain();
      EXPECT_EQ(plain, k.sound);
      ZipStreamResult streamed = StreamUpTo(bytes, cut);
      EXPECT_EQ(Finish(streamed), plain) << ::testing::PrintToString(Errors());
      EXPECT_TRUE(TemporaryFiles(target_).empty());
      if (plain)
        ExpectSameTrees();
    }
  }
}

// Folders and files cost a disk more than their bytes: a small package of
// many deep, unique folders (or empty files) stops the stream once their
// blocks fill the budget, and Unzip does the rest after the checks.
TEST_F(ZipStreamExtractorTest, EveryFolderAndFileCostsABlockOfTheBudget) {
  struct Case {
    const char* label;
    std::function<Entry(const std::string&)> item;
  };
  const Case cases[] = {
      {"deep folders",
       [](const std::string& n) { return FolderEntry(n + "/x/y/z/"); }},
      {"files in deep folders",
       [](const std::string& n) { return FileEntry(n + "/x/y/f", ""); }},
      {"empty files", [](const std::string& n) { return FileEntry(n, ""); }},
  };
  constexpr int64_t kBlocks = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResetTarget();
    std::vector<Entry> entries;
    for (int i = 0; i < 200; ++i)
      entries.push_back(c.item("n" + std::to_string(i)));
    WriteFile(archive_, BuildZip(entries));
    ASSERT_TRUE(UnzipPlain());
    ZipStreamOptions options = Options();
    options.byteBudget = kBlocks * 4096;
    ZipStreamResult streamed = Stream(ReadFile(archive_), options);
    EXPECT_GT(streamed.items.size(), 0u);
    EXPECT_LE(static_cast<int64_t>(zip_fixture::ListTree(target_).size()),
              kBlocks);
    EXPECT_TRUE(Finish(streamed)) << ::testing::PrintToString(Errors());
    ExpectSameTrees();
  }
}

// Where the stream cannot go on, it stops before the item and leaves it
// and everything after it to Unzip, which ends as it would alone.
TEST_F(ZipStreamExtractorTest, StopsAtWhatItCannotTakeAndUnzipDoesTheRest) {
  struct Case {
    const char* label;
    std::function<void(Entry*)> bend;
    int64_t budget;
  };
  const Case cases[] = {
      {"stored data with a descriptor",
       [](Entry* e) {
         e->method = 0;
         e->descriptor = true;
       },
       1 << 30},
      {"stored data with a descriptor without its signature",
       [](Entry* e) {
         e->method = 0;
         e->descriptor = true;
         e->descriptor_signature = false;
       },
       1 << 30},
      {"a descriptor that disagrees with the data",
       [](Entry* e) {
         e->descriptor = true;
         e->descriptor_crc = 0x12345678;
       },
       1 << 30},
      {"an unknown method",
       [](Entry* e) {
         e->method = 99;
         e->stored_bytes = e->data;
       },
       1 << 30},
      {"a name that climbs out", [](Entry* e) { e->name = "../out.bin"; },
       1 << 30},
      {"an item beyond the byte budget", [](Entry*) {}, 50000},
      {"a descriptor item beyond the byte budget",
       [](Entry* e) { e->descriptor = true; }, 50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& folder : {target_, plain_}) {
      boost::filesystem::remove_all(folder);
      boost::filesystem::create_directories(folder);
    }
    Entry special = FileEntry("big/middle.bin", std::string(60000, 'm'));
    c.bend(&special);
    std::vector<Entry> entries = {
        FileEntry("a.txt", "alpha"), FolderEntry("big/"), special,
        FileEntry("z.txt", Noise(20000, 3)), FileEntry("z2.txt", "zeta")};
    std::string bytes = BuildZip(entries);
    ZipStreamOptions options = Options();
    options.byteBudget = c.budget;
    ZipStreamResult streamed = Stream(bytes, options);
    ASSERT_EQ(streamed.items.size(), 2u);
    EXPECT_EQ(streamed.end, static_cast<int64_t>(
                                bytes.find("PK\3\4", 1 + bytes.find("big/"))));
    EXPECT_FALSE(boost::filesystem::exists(target_ + "/big/middle.bin"));
    EXPECT_TRUE(TemporaryFiles(target_).empty());
    bool plain = UnzipPlain();
    EXPECT_EQ(Finish(streamed), plain);
    ExpectSameTrees();
  }
}

// Whether the stream got as far as an unlisted item before the transfer
// ended is a matter of timing; the outcome must not be. Here the stream
// stops before it (a stored item with a descriptor), and the archive still
// fails for it, wherever it lies up to the directory.
TEST_F(ZipStreamExtractorTest, UnlistedItemsBeyondTheStreamFailToo) {
  for (bool signature : {true, false}) {
    SCOPED_TRACE(signature ? "descriptor with signature" : "bare descriptor");
    boost::filesystem::remove_all(target_);
    boost::filesystem::create_directories(target_);
    Errors().clear();
    Entry stored = FileEntry("stored.bin", Noise(3000, 5));
    stored.method = 0;
    stored.descriptor = true;
    stored.descriptor_signature = signature;
    Entry unlisted = FileEntry("unlisted.txt", "not for installing");
    unlisted.listed = 0;
    ZipStreamResult streamed = Stream(BuildZip(
        {FileEntry("a.txt", "alpha"), stored, FileEntry("b.txt", "beta"),
         unlisted, FileEntry("c.txt", "gamma")}));
    ASSERT_EQ(streamed.items.size(), 1u);
    EXPECT_FALSE(Finish(streamed));
    EXPECT_THAT(::testing::PrintToString(Errors()),
                HasSubstr("that its central directory does not list"));
    EXPECT_FALSE(boost::filesystem::exists(target_ + "/unlisted.txt"));
  }
}

// Two items of one name, the directory listing the later one first, and
// the stream reaching only the first: the one listed last must win, as
// it does without a stream, although the other is written after the stream
// has put its file in place.
TEST_F(ZipStreamExtractorTest, ItemsOfOneNameEndInTheDirectorysOrder) {
  Entry stops = FileEntry("stored.bin", "stored");
  stops.method = 0;
  stops.descriptor = true;
  Entry later = FileEntry("x.txt", "written after the stream");
  later.central_first = true;
  std::string bytes =
      BuildZip({FileEntry("x.txt", "streamed, listed last"), stops, later});
  ZipStreamResult streamed = Stream(bytes);
  ASSERT_EQ(streamed.items.size(), 1u);
  EXPECT_TRUE(Finish(streamed)) << ::testing::PrintToString(Errors());
  ASSERT_TRUE(UnzipPlain());
  EXPECT_EQ(ReadFile(plain_ + "/x.txt"), "streamed, listed last");
  ExpectSameTrees();
  EXPECT_TRUE(TemporaryFiles(target_).empty());
}

// An update streams into a copy of the live folder made of hard links: no
// live file may change, whatever the package brings.
TEST_F(ZipStreamExtractorTest, AnUpdateNeverWritesIntoALiveFile) {
  std::string live = temp_.Join("live");
  boost::filesystem::create_directories(live + "/c");
  boost::filesystem::create_directories(target_ + "/c");
  WriteFile(live + "/a.txt", "old alpha");
  WriteFile(live + "/c/d.txt", "old delta");
  WriteFile(live + "/kept.txt", "kept");
  for (const char* name : {"a.txt", "c/d.txt", "kept.txt"})
    boost::filesystem::create_hard_link(live + "/" + name,
                                        target_ + "/" + name);
  ZipStreamOptions options = Options();
  options.replaceByRename = true;
  ZipStreamResult streamed = Stream(
      BuildZip({FileEntry("a.txt", "alpha"), FileEntry("c/d.txt", "delta")}),
      options);
  ASSERT_EQ(streamed.items.size(), 2u);
  EXPECT_TRUE(Finish(streamed, true)) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(live + "/a.txt"), "old alpha");
  EXPECT_EQ(ReadFile(live + "/c/d.txt"), "old delta");
  EXPECT_EQ(ReadFile(target_ + "/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(target_ + "/c/d.txt"), "delta");
  EXPECT_EQ(ReadFile(target_ + "/kept.txt"), "kept");
  EXPECT_TRUE(TemporaryFiles(target_).empty());
}

// What the directory calls a folder or a link replaces the file the stream
// wrote under its name (the stream, which took the unmarked folder for a
// file, stopped at the item inside it).
TEST_F(ZipStreamExtractorTest, FolderAndLinkItemsReplaceWhatTheStreamWrote) {
  Entry link = FileEntry("link", "a.txt");
  link.method = 0;
  link.external = 0120777u << 16;
  Entry folder = FileEntry("folder", "");
  folder.method = 0;
  folder.external = (040755u << 16) | 0x10;
  ZipStreamResult streamed =
      Stream(BuildZip({FileEntry("a.txt", "alpha"), link, folder,
                       FileEntry("folder/inner.txt", "inner")}));
  ASSERT_EQ(streamed.items.size(), 3u);
  EXPECT_TRUE(Finish(streamed)) << ::testing::PrintToString(Errors());
  EXPECT_TRUE(boost::filesystem::is_symlink(target_ + "/link"));
  EXPECT_EQ(boost::filesystem::read_symlink(target_ + "/link").string(),
            "a.txt");
  EXPECT_TRUE(boost::filesystem::is_directory(target_ + "/folder"));
  EXPECT_EQ(ReadFile(target_ + "/folder/inner.txt"), "inner");
  EXPECT_TRUE(TemporaryFiles(target_).empty());
}

// A stream abandoned in the middle of an item (a failed transfer) or
// stopped there (a cancel) leaves whole items only.
TEST_F(ZipStreamExtractorTest, AbandonedOrStoppedInAnItemLeavesOnlyWholeItems) {
  std::string bytes = BuildZip({FileEntry("first.txt", "first"),
                                FileEntry("large.bin", Noise(400000, 11)),
                                FileEntry("last.txt", "last")});
  for (bool abandon : {true, false}) {
    SCOPED_TRACE(abandon ? "abandoned" : "stopped");
    boost::filesystem::remove_all(target_);
    boost::filesystem::create_directories(target_);
    std::atomic<bool> stop{false};
    ZipStreamOptions options = Options();
    options.stop = &stop;
    WriteFile(archive_, bytes.substr(0, bytes.size() / 2));
    ZipStreamExtractor stream(archive_, target_, options);
    ASSERT_TRUE(stream.Start(nullptr));
    stream.Grow(static_cast<int64_t>(bytes.size() / 2));
    // The stream has taken the first item and waits for the large one. The
    // file shows before its content does (a first install writes in place):
    // wait for the whole item, boundedly.
    for (int i = 0;
         i < 3000 && (!boost::filesystem::exists(target_ + "/first.txt") ||
                      ReadFile(target_ + "/first.txt") != "first");
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ReadFile(target_ + "/first.txt"), "first");
    ZipStreamResult streamed;
    if (abandon) {
      stream.Abandon();
    } else {
      stop = true;
      streamed = stream.Finish();
      EXPECT_EQ(streamed.items.size(), 1u);
    }
    EXPECT_FALSE(boost::filesystem::exists(target_ + "/large.bin"));
    EXPECT_TRUE(TemporaryFiles(target_).empty());
  }
}

// A small package that inflates without end (a descriptor item knows no
// size) stops at the budget instead of filling the disk before anything
// has been checked.
TEST_F(ZipStreamExtractorTest, ABombStopsAtTheBudget) {
  Entry bomb = FileEntry("bomb.bin", std::string(16 << 20, '\0'));
  bomb.descriptor = true;
  std::string bytes = BuildZip({FileEntry("a.txt", "alpha"), bomb});
  ASSERT_LT(bytes.size(), 100000u);
  ZipStreamOptions options = Options();
  options.byteBudget = 1 << 20;
  ZipStreamResult streamed = Stream(bytes, options);
  EXPECT_EQ(streamed.items.size(), 1u);
  EXPECT_LE(streamed.bytes_written, 1 << 20);
  EXPECT_FALSE(boost::filesystem::exists(target_ + "/bomb.bin"));
  EXPECT_TRUE(TemporaryFiles(target_).empty());
}

}  // namespace

// The budget grows while the archive arrives: an item too large for it
// waits (it is not given up), goes on once the budget is raised, and what
// never fits is left to Unzip; the written total stays within what was
// allowed when it was written.
TEST_F(ZipStreamExtractorTest, ItemsWaitForTheBudgetToGrow) {
  for (bool descriptor : {false, true}) {
    SCOPED_TRACE(descriptor ? "descriptor items" : "sized items");
    for (const std::string& folder : {target_, plain_}) {
      boost::filesystem::remove_all(folder);
      boost::filesystem::create_directories(folder);
    }
    std::vector<Entry> entries = {
        FileEntry("a.txt", "alpha"), FileEntry("one.bin", Noise(60000, 1)),
        FileEntry("two.bin", Noise(60000, 2)), FileEntry("z.txt", "zeta")};
    for (Entry& entry : entries)
      entry.descriptor = descriptor;
    const std::string bytes = BuildZip(entries);
    WriteFile(archive_, bytes);
    ZipStreamOptions options = Options();
    options.byteBudget = 10000;
    ZipStreamExtractor stream(archive_, target_, options);
    ASSERT_TRUE(stream.Start(nullptr));
    stream.Grow(static_cast<int64_t>(bytes.size()));
    auto wait_for_file = [this](const std::string& name) {
      for (int i = 0; i < 1000 && !boost::filesystem::exists(target_ + name);
           ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return boost::filesystem::exists(target_ + name);
    };
    ASSERT_TRUE(wait_for_file("/a.txt"));
    // Lowering changes nothing; raising lets the waiting item go on.
    stream.RaiseBudget(5);
    stream.RaiseBudget(70000);
    ASSERT_TRUE(wait_for_file("/one.bin"));
    const ZipStreamResult streamed = stream.Finish();
    ASSERT_EQ(streamed.items.size(), 2u);
    EXPECT_EQ(streamed.items[1].name, "one.bin");
    EXPECT_EQ(streamed.bytes_written, 60005);
    EXPECT_FALSE(boost::filesystem::exists(target_ + "/two.bin"));
    EXPECT_TRUE(TemporaryFiles(target_).empty());
    EXPECT_TRUE(UnzipPlain());
    EXPECT_TRUE(Finish(streamed));
    ExpectSameTrees();
  }
}
