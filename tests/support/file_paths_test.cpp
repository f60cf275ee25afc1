/*
 * Tests the path helpers: joining under a length limit, escaping for display, creating and
 * removing folders and files, and splitting names from their folders. Most checks work in a
 * temporary folder. JoinPath edits its first argument in place and either returns true or throws.
 */
#include "support/file_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "tests/common/temp_folder.h"

namespace {

TEST(JoinPathTest, PutsOneSeparatorBetween) {
  struct Case {
    const char* folder;
    const char* component;
    const char* expected;
  } cases[] = {
      {"a", "b", "a/b"},           {"a/", "b", "a/b"},
      {"a\\", "b", "a\\/b"},       {"", "b", "b"},
      {"a", "/b", "a/b"},          {"a", "", "a"},
      {"/x/y", "z/w", "/x/y/z/w"},
  };
  // Only "/" counts as a folder's trailing separator, so "a\\" still gets one added; a leading "/"
  // of the component is dropped, and an empty side leaves the other as it is.
  for (const Case& c : cases) {
    std::string folder = c.folder;
    EXPECT_TRUE(JoinPath(folder, c.component));
    EXPECT_EQ(c.expected, folder) << c.folder << " + " << c.component;
  }
}

// The limit is the system's own: any path it can open can be joined, and
// a path it could not open is refused before it reaches the system.
TEST(JoinPathTest, ThrowsAtThePlatformLimitAndLeavesTheFolderUnchanged) {
  // kMaxPath - 10 characters, a separator and 8 more make kMaxPath - 1, the longest accepted; 9
  // more would reach kMaxPath and throw.
  std::string folder(kMaxPath - 10, 'f');
  std::string fits = folder;
  EXPECT_TRUE(JoinPath(fits, std::string(8, 'n')));
  EXPECT_EQ(kMaxPath - 1, fits.size());

  std::string too_long = folder;
  EXPECT_THROW(JoinPath(too_long, std::string(9, 'n')), max_path_exception);
  EXPECT_EQ(folder, too_long);
  EXPECT_THROW(JoinPath(too_long, std::string(20, 'n')), max_path_exception);
  EXPECT_EQ(folder, too_long);

  // 250 characters, a separator and 20 more give 271, which is still accepted.
  std::string old_limit(250, 'f');
  EXPECT_TRUE(JoinPath(old_limit, std::string(20, 'n')));
  EXPECT_EQ(271u, old_limit.size());
}

TEST(PathTextTest, PathForDisplayEscapesWhatIsNotPlainText) {
  struct Case {
    const char* path;
    const char* shown;
  } cases[] = {
      {"/home/ana/.local/share", "/home/ana/.local/share"},
      {"/home/Zoë/データ", "/home/Zoë/データ"},
      {"/a\nb", "/a\\nb"},
      {"/a\tb\rc", "/a\\tb\\x0Dc"},
      {"/bad\xFF\xFE", "/bad\\xFF\\xFE"},
      {"/cut\xC3", "/cut\\xC3"},
      {"/c1\xC2\x85x", "/c1\\xC2\\x85x"},
      {"/del\x7F", "/del\\x7F"},
      {"/over\xC0\xAF", "/over\\xC0\\xAF"},
  };
  // Valid UTF-8 passes through unchanged. \n and \t become escapes and \r becomes \x0D. Invalid,
  // cut or overlong sequences and control bytes such as C1 next line and DEL are shown as one
  // "\xHH" per byte.
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, PathForDisplay(c.path)) << c.shown;
}

TEST(FolderTest, EnsureDirectoryCreatesParentsAndThrowsWhenBlocked) {
  TempFolder dir;
  EXPECT_FALSE(EnsureDirectory(""));
  EXPECT_TRUE(EnsureDirectory(dir.Join("a/b/c")));
  EXPECT_TRUE(IsExistingFolder(dir.Join("a/b/c")));
  EXPECT_TRUE(EnsureDirectory(dir.Join("a/b/c")));
  WriteFile(dir.Join("file"), "x");
  // A regular file on the way makes creation throw rather than return false.
  EXPECT_THROW(EnsureDirectory(dir.Join("file/sub")),
               boost::filesystem::filesystem_error);
  EXPECT_TRUE(IsExistingFile(dir.Join("file")));
  EXPECT_FALSE(IsExistingFile(dir.path()));
  EXPECT_FALSE(IsExistingFolder(dir.Join("file")));
}

TEST(FolderTest, RemoveFileCountsAMissingFileAsRemoved) {
  TempFolder dir;
  WriteFile(dir.Join("f"), "x");
  EXPECT_TRUE(RemoveFile(dir.Join("f")));
  EXPECT_FALSE(IsExistingFile(dir.Join("f")));
  // A second removal of the same name still reports success.
  EXPECT_TRUE(RemoveFile(dir.Join("f")));
  EnsureDirectory(dir.Join("full/inner"));
  EXPECT_FALSE(RemoveFile(dir.Join("full")));  // a non-empty folder
}

TEST(FolderTest, SecuredFileLeavesAnExistingFileAlone) {
  TempFolder dir;
  WriteFile(dir.Join("kept"), "content");
  EXPECT_TRUE(CreateSecuredFile(dir.Join("kept")));
  EXPECT_EQ("content", ReadFile(dir.Join("kept")));
  EXPECT_TRUE(CreateSecuredFile(dir.Join("new")));
  struct stat st {};
  ASSERT_EQ(0, stat(dir.Join("new").c_str(), &st));
  // A newly made file ends up with mode 0666.
  EXPECT_EQ(0666u, st.st_mode & 0777);
  // With no parent folder the call returns false.
  EXPECT_FALSE(CreateSecuredFile(dir.Join("missing/new")));
}

TEST(PathTextTest, NamesParentsAndTrailingSeparators) {
  EXPECT_EQ("c.txt", FileNameOf("/a/b/c.txt"));
  // A trailing separator makes the name "."; ParentFolderText instead drops it first, so "a/b/"
  // gives "a".
  EXPECT_EQ(".", FileNameOf("/a/b/"));
  EXPECT_EQ("a/b", ParentFolderText("a/b/c"));
  EXPECT_EQ("a\\b", ParentFolderText("a\\b\\c"));
  EXPECT_EQ("a", ParentFolderText("a/b/"));
  EXPECT_EQ("", ParentFolderText("name"));
  EXPECT_EQ("", ParentFolderText(""));
  // Either separator, as a Windows path may hold both.
  EXPECT_EQ("C:\\Temp", FolderOfFile("C:\\Temp\\p.zip"));
  EXPECT_EQ("C:\\Temp/x", FolderOfFile("C:\\Temp/x\\p.zip"));
  EXPECT_EQ("/tmp", FolderOfFile("/tmp/p.zip"));
  // With no separator the file's folder is "." while its parent text is empty.
  EXPECT_EQ(".", FolderOfFile("p.zip"));

  std::string path;
  // An empty path is refused; a path ending in either separator is kept as it is, and any other
  // gets "/".
  EXPECT_FALSE(AddTrailingBackslash(path));
  for (const char* kept : {"a\\", "a/"}) {
    path = kept;
    EXPECT_TRUE(AddTrailingBackslash(path));
    EXPECT_EQ(kept, path);
  }
  path = "a";
  EXPECT_TRUE(AddTrailingBackslash(path));
  EXPECT_EQ("a/", path);
}

TEST(PathTextTest, ModulePathAndCurrentFolder) {
  bool ok = false;
  // ModulePath names the running test binary.
  EXPECT_EQ("support_tests", FileNameOf(ModulePath(&ok)));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(IsExistingFolder(CurrentFolder()));
}

}  // namespace
