// A fresh file for received data: made new, never through a link, never
// into what another program or user put at that name.
#include "platform/fresh_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <cerrno>

#include "platform/system_error.h"
#include "tests/common/temp_folder.h"

namespace {

namespace fs = boost::filesystem;

TEST(FreshFileTest, MakesANewFileAndReplacesOnlyALeftoverFile) {
  TempFolder folder;
  bool removed = true;
  // removed starts true, so the false seen below is set by the call: nothing was at the name.
  std::FILE* file = platform::CreateFreshFile(folder.path(), "a.zip", &removed);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(removed);
  std::fputs("new", file);
  std::fclose(file);
  EXPECT_EQ(ReadFile(folder.Join("a.zip")), "new");

  // A second link to the leftover keeps its bytes: the name is replaced,
  // the old file is not truncated.
  fs::create_hard_link(folder.Join("a.zip"), folder.Join("other-name"));
  // The leftover plain file is unlinked and a new empty one made in its place, so removed comes
  // back true.
  file = platform::CreateFreshFile(folder.path(), "a.zip", &removed);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(removed);
  std::fclose(file);
  EXPECT_EQ(ReadFile(folder.Join("a.zip")), "");
  EXPECT_EQ(ReadFile(folder.Join("other-name")), "new");
}

TEST(FreshFileTest, WhatIsNotAPlainFileStays) {
  TempFolder folder;
  WriteFile(folder.Join("target.txt"), "keep");
  fs::create_symlink(folder.Join("target.txt"), folder.Join("link.zip"));
  fs::create_symlink(folder.Join("nowhere"), folder.Join("dangling.zip"));
  fs::create_directories(folder.Join("dir.zip"));
  ASSERT_EQ(mkfifo(folder.Join("fifo.zip").c_str(), 0600), 0);
  // A link, a dangling link, a folder and a FIFO are each refused with EEXIST and left as they
  // are; removed stays false because nothing was unlinked.
  for (const char* name : {"link.zip", "dangling.zip", "dir.zip", "fifo.zip"}) {
    bool removed = true;
    EXPECT_EQ(platform::CreateFreshFile(folder.path(), name, &removed), nullptr)
        << name;
    EXPECT_EQ(platform::LastErrorCode(), EEXIST) << name;
    EXPECT_FALSE(removed) << name;
  }
  EXPECT_EQ(ReadFile(folder.Join("target.txt")), "keep");
  // The dangling link's target was not created through it.
  EXPECT_FALSE(fs::exists(folder.Join("nowhere")));
  EXPECT_TRUE(fs::is_symlink(folder.Join("link.zip")));
  EXPECT_TRUE(fs::is_directory(folder.Join("dir.zip")));
}

TEST(FreshFileTest, NamesThatLeaveTheFolderAreRefused) {
  TempFolder folder;
  fs::create_directories(folder.Join("in"));
  // Empty names, dot names, parent steps, slashes and absolute names are refused with EINVAL
  // before anything is made, so x.zip never appears beside the folder.
  for (const char* name : {"", ".", "..", "../x.zip", "a/b.zip", "/x.zip"}) {
    EXPECT_EQ(platform::CreateFreshFile(folder.Join("in"), name), nullptr)
        << name;
    EXPECT_EQ(platform::LastErrorCode(), EINVAL) << name;
  }
  EXPECT_FALSE(fs::exists(folder.Join("x.zip")));
  // A folder that does not exist gives no file.
  EXPECT_EQ(platform::CreateFreshFile(folder.Join("missing"), "a.zip"),
            nullptr);
}

TEST(FreshFileTest, AKeptFileIsCutToItsVouchedBytesAndContinued) {
  TempFolder folder;
  // Bytes beyond the record's count may be anything a crash left.
  WriteFile(folder.Join("a.zip"), "kept-bytes+garbage");
  // 10 is the length of "kept-bytes": the garbage after it is cut off and writing continues from
  // there.
  std::FILE* file = platform::ReopenKeptFile(folder.path(), "a.zip", 10);
  ASSERT_NE(file, nullptr);
  std::fputs("+new", file);
  // SyncFileData reports success on the reopened stream before it is closed.
  EXPECT_TRUE(platform::SyncFileData(file));
  std::fclose(file);
  EXPECT_EQ(ReadFile(folder.Join("a.zip")), "kept-bytes+new");
}

TEST(FreshFileTest, OnlyAPlainFileLongEnoughIsReopened) {
  TempFolder folder;
  WriteFile(folder.Join("short.zip"), "abc");
  WriteFile(folder.Join("target.txt"), "a long enough target");
  fs::create_symlink(folder.Join("target.txt"), folder.Join("link.zip"));
  fs::create_directories(folder.Join("dir.zip"));
  ASSERT_EQ(mkfifo(folder.Join("fifo.zip").c_str(), 0600), 0);
  // Each of these needs at least 4 bytes: short.zip has only 3, and the link is refused although
  // its target is long enough. The folder, the FIFO, the missing file and names that leave the
  // folder are refused as well.
  for (const char* name : {"short.zip", "link.zip", "dir.zip", "fifo.zip",
                           "missing.zip", "..", "a/b.zip"})
    EXPECT_EQ(platform::ReopenKeptFile(folder.path(), name, 4), nullptr)
        << name;
  // Nothing refused was cut.
  EXPECT_EQ(ReadFile(folder.Join("short.zip")), "abc");
  EXPECT_EQ(ReadFile(folder.Join("target.txt")), "a long enough target");
}

}  // namespace
