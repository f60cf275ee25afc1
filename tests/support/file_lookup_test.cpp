/*
 * Exercises FileLookup, which turns a file name into a shared view of its bytes, searching mounted
 * archives from the latest mount back before it tries the disk. The tests check whole-file reads
 * and how backslash and leading "./" spellings fold into one name. They separate no view (folders,
 * missing or empty names) from an empty view (files that exist but yield no bytes). They also
 * check that a view keeps its bytes after the file or archive is gone. Mounts are process-wide, so
 * the archive fixture unmounts everything after each test.
 */
#include "support/file_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <string>

#include "tests/common/temp_folder.h"

namespace {

// Copies by size rather than up to a NUL, so embedded zero bytes survive the comparison.
std::string Bytes(const std::shared_ptr<VoBaseFile>& view) {
  return std::string(reinterpret_cast<const char*>(view->Data()), view->Size());
}

// An empty view is still an object with a readable zero byte at Data(), so it reads as an empty C
// string.
void ExpectEmptyView(const std::shared_ptr<VoBaseFile>& view) {
  ASSERT_TRUE(view);
  EXPECT_EQ(0u, view->Size());
  ASSERT_NE(nullptr, view->Data());
  EXPECT_EQ(0, view->Data()[0]);
}

// Runs a test body inside a folder and goes back afterwards, since "./"
// names are relative to the current folder.
class InFolder {
 public:
  explicit InFolder(const std::string& folder)
      : previous_(boost::filesystem::current_path()) {
    boost::filesystem::current_path(folder);
  }
  ~InFolder() { boost::filesystem::current_path(previous_); }

 private:
  boost::filesystem::path previous_;
};

TEST(FileLookupTest, MapsTheWholeDiskFile) {
  TempFolder folder;
  // A NUL after four bytes and 5000 bytes beyond it show that the read does not stop at the first
  // zero.
  const std::string data =
      std::string("head\0tail", 9) + std::string(5000, 'x');
  WriteFile(folder.Join("file.bin"), data);
  auto view = FileLookup::OpenFile(folder.Join("file.bin"));
  ASSERT_TRUE(view);
  EXPECT_EQ(data, Bytes(view));
  EXPECT_EQ(folder.Join("file.bin"), view->Name());
}

TEST(FileLookupTest, BackslashAndDotSlashNamesFindTheSameFile) {
  TempFolder folder;
  boost::filesystem::create_directories(folder.Join("sub"));
  WriteFile(folder.Join("sub/query.ssq"), "payload");
  InFolder inside(folder.path());
  for (const char* name : {"sub/query.ssq", "sub\\query.ssq", "./sub/query.ssq",
                           ".\\sub\\query.ssq", ".\\sub/query.ssq"}) {
    auto view = FileLookup::OpenFile(name);
    ASSERT_TRUE(view) << name;
    EXPECT_EQ("payload", Bytes(view)) << name;
    EXPECT_EQ("sub/query.ssq", view->Name()) << name;
  }
}

TEST(FileLookupTest, NormalizesOnlyALeadingDotSlashOfLongerNames) {
  struct Case {
    const char* name;
    const char* normal;
  } cases[] = {
      {"./a", "a"},
      {"./", "./"},
      {".\\", "./"},
      {"a/./b", "a/./b"},
      {"../a", "../a"},
      {"././a", "./a"},
      {"\\\\srv\\x", "//srv/x"},
  };
  // Backslashes turn into slashes first, and then one leading "./" goes only when something
  // follows it: "./" stays, "././a" becomes "./a", and a leading double backslash becomes "//".
  for (const Case& c : cases)
    EXPECT_EQ(c.normal, FileLookup::NormalizeName(c.name)) << c.name;
}

TEST(FileLookupTest, FoldersAndMissingNamesGiveNoView) {
  TempFolder folder;
  InFolder inside(folder.path());
  // The folder itself, "./" inside it, a missing name and the empty name each give a null pointer,
  // not the empty view.
  EXPECT_FALSE(FileLookup::OpenFile(folder.path()));
  EXPECT_FALSE(FileLookup::OpenFile("./"));
  EXPECT_FALSE(FileLookup::OpenFile(folder.Join("missing")));
  EXPECT_FALSE(FileLookup::OpenFile(""));
}

TEST(FileLookupTest, FilesThatCannotBeMappedGiveTheEmptyView) {
  TempFolder folder;
  WriteFile(folder.Join("empty"), "");
  ExpectEmptyView(FileLookup::OpenFile(folder.Join("empty")));
  ExpectEmptyView(FileLookup::OpenFile("/dev/null"));

  // A pipe with no writer would block an open for reading.
  const std::string fifo = folder.Join("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ExpectEmptyView(FileLookup::OpenFile(fifo));

  if (geteuid() != 0) {  // root reads regardless of mode bits
    WriteFile(folder.Join("secret"), "secret");
    ASSERT_EQ(0, chmod(folder.Join("secret").c_str(), 0));
    ExpectEmptyView(FileLookup::OpenFile(folder.Join("secret")));
  }
}

TEST(FileLookupTest, ViewOutlivesTheFileName) {
  TempFolder folder;
  WriteFile(folder.Join("gone"), "still here");
  auto view = FileLookup::OpenFile(folder.Join("gone"));
  // Removing the name after opening leaves the view's bytes readable.
  boost::filesystem::remove(folder.Join("gone"));
  ASSERT_TRUE(view);
  EXPECT_EQ("still here", Bytes(view));
}

class MountedArchiveTest : public testing::Test {
 protected:
  // Mounts are shared by every test, so each test ends with none left.
  ~MountedArchiveTest() override { FileLookup::UnmountAll(); }

  static MountedArchive Archive(const std::string& prefix,
                                const std::string& member,
                                const std::string& stored_name,
                                const std::shared_ptr<std::string>& bytes) {
    MountedArchive archive;
    archive.prefix = prefix;
    archive.members[member] = {stored_name,
                               reinterpret_cast<const uint8_t*>(bytes->data()),
                               bytes->size()};
    // The member's pointer aims into *bytes; storing the shared_ptr as owner keeps that buffer
    // alive as long as the archive or a view taken from it.
    archive.owner = bytes;
    return archive;
  }
};

TEST_F(MountedArchiveTest, LatestMountWinsAndTheDiskComesLast) {
  TempFolder folder;
  WriteFile(folder.Join("b.txt"), "disk");
  auto older = std::make_shared<std::string>("older");
  auto newer = std::make_shared<std::string>("newer");
  FileLookup::Mount(Archive("", "a.txt", "A.TXT", older));
  FileLookup::Mount(Archive("pack/", "pack/a.txt", "Pack/A.txt", newer));

  auto view = FileLookup::OpenFile(".\\a.txt");
  ASSERT_TRUE(view);
  EXPECT_EQ("newer", Bytes(view));
  EXPECT_EQ("Pack/A.txt", view->Name());

  auto disk = FileLookup::OpenFile(folder.Join("b.txt"));
  ASSERT_TRUE(disk);
  EXPECT_EQ("disk", Bytes(disk));

  // The view keeps the archive's bytes alive after it is unmounted.
  FileLookup::UnmountAll();
  newer.reset();
  EXPECT_EQ("newer", Bytes(view));
  EXPECT_FALSE(FileLookup::OpenFile("a.txt"));
}

}  // namespace
