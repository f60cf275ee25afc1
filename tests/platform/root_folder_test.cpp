/*
 * Tests RootFolder, which creates, replaces, links, re-modes and removes entries only below the
 * folder given to its constructor, addressed by relative paths. Each test builds its tree in a
 * TempFolder and then checks the result on disk directly, through boost::filesystem, lstat and
 * ReadFile, rather than through RootFolder itself. The checks cover paths that leave the root or
 * are malformed, links and FIFOs that must never be followed or opened, and files that must land
 * correctly while RootFolder moves between folders. They also cover modes and the umask, temporary
 * files swapped in by Replace, where link targets lead, and the removal of only empty folders.
 */
#include "platform/root_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <boost/filesystem.hpp>
#include <string>

#include "tests/common/temp_folder.h"

namespace {

// Uses lstat, so a link reports its own mode rather than its target's; the mask keeps the
// permission bits plus set-id and sticky, and drops the file type.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(RootFolderTest, RefusesPathsThatLeaveOrRenameTheFolder) {
  TempFolder temp;
  boost::filesystem::create_directories(temp.Join("root/sub"));
  platform::RootFolder root(temp.Join("root"));
  // Refused shapes: climbs above the root, directly or after a name, an absolute path, a leading
  // "./", an empty path and a trailing slash; the same list is refused by both creating calls.
  for (const char* relative : {"../out.txt", "sub/../../out.txt",
                               "/tmp/out.txt", "./x.txt", "", "sub/"}) {
    SCOPED_TRACE(relative);
    EXPECT_FALSE(root.CreateFile(relative).IsOpen());
    EXPECT_FALSE(root.CreateSecuredFile(relative));
  }
  EXPECT_FALSE(root.CreateFolders("../outside"));
  // Refusal alone is not enough: nothing may have been created beside the root either.
  EXPECT_FALSE(boost::filesystem::exists(temp.Join("out.txt")));
  EXPECT_FALSE(boost::filesystem::exists(temp.Join("outside")));
}

// Links are never followed below the root, whether they point inside or
// out, and a FIFO in place of a file neither blocks nor is written.
TEST(RootFolderTest, NeverFollowsLinksNorOpensSpecialFiles) {
  TempFolder temp;
  std::string base = temp.Join("root");
  boost::filesystem::create_directories(base + "/real");
  boost::filesystem::create_directories(temp.Join("outside"));
  // "away" leads out by an absolute path, "near" stays inside, "file-link" dangles (real/f does
  // not exist), and "pipe" is a FIFO that would block an open for writing until a reader came.
  ASSERT_EQ(symlink(temp.Join("outside").c_str(), (base + "/away").c_str()), 0);
  ASSERT_EQ(symlink("real", (base + "/near").c_str()), 0);
  ASSERT_EQ(symlink("real/f", (base + "/file-link").c_str()), 0);
  ASSERT_EQ(mkfifo((base + "/pipe").c_str(), 0644), 0);
  platform::RootFolder root(base);
  for (const char* relative :
       {"away/x", "near/x", "file-link", "pipe", "away/deeper/x"}) {
    SCOPED_TRACE(relative);
    EXPECT_FALSE(root.CreateFile(relative).IsOpen());
  }
  EXPECT_FALSE(root.CreateSecuredFile("file-link"));
  EXPECT_FALSE(root.CreateFolders("away/made"));
  EXPECT_FALSE(root.CreateFolders("near/made"));
  // Both link targets stay empty, so nothing was written or created through any link.
  EXPECT_TRUE(boost::filesystem::is_empty(temp.Join("outside")));
  EXPECT_TRUE(boost::filesystem::is_empty(base + "/real"));
}

// The open folder is reused and walked on from; switching between
// siblings and back must still land every file where its path says.
TEST(RootFolderTest, FilesLandWhereTheirPathsSayAcrossFolderSwitches) {
  TempFolder temp;
  platform::RootFolder root(temp.path());
  // The order goes deeper, switches to the sibling a/d, returns to a/b, drops to the root and goes
  // deep again, which exercises each kind of folder change.
  const char* paths[] = {"a/b/one",  "a/b/c/two", "a/d/three",
                         "a/b/four", "five",      "a/b/c/six"};
  for (const char* path : paths) {
    std::string relative = path;
    // The folder part is everything before the last '/', e.g. "a/b/c/two" gives "a/b/c"; "five"
    // has no '/', so it gets "" and the root itself.
    ASSERT_TRUE(root.CreateFolders(relative.substr(
        0,
        relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/'))));
    platform::FileHandle file = root.CreateFile(relative);
    ASSERT_TRUE(file.IsOpen()) << path;
    // Each file holds its own path, so a file written into the wrong folder shows up as a content
    // mismatch below.
    ASSERT_TRUE(file.Write(path, relative.size()));
  }
  for (const char* path : paths)
    EXPECT_EQ(ReadFile(temp.Join(path)), path);
}

TEST(RootFolderTest, SecuredFileIsReplaceableByAllAndExistingFilesStay) {
  TempFolder temp;
  platform::RootFolder root(temp.path());
  // Under umask 022 a plain create would lose group and other write, so the 0666 below shows that
  // the secured file's mode does not depend on the umask.
  mode_t old_mask = umask(022);
  bool created = false;
  EXPECT_TRUE(root.CreateSecuredFile("shared", &created));
  umask(old_mask);
  EXPECT_TRUE(created);
  EXPECT_EQ(ModeOf(temp.Join("shared")), 0666u);

  WriteFile(temp.Join("kept"), "content");
  // An existing file counts as success, reports created as false and keeps its content.
  EXPECT_TRUE(root.CreateSecuredFile("kept", &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(ReadFile(temp.Join("kept")), "content");
  // A missing parent folder is not created on the way.
  EXPECT_FALSE(root.CreateSecuredFile("missing/file"));
}

TEST(RootFolderTest, MakeWritableRestoresOwnerWriteOnRegularFilesOnly) {
  TempFolder temp;
  WriteFile(temp.Join("locked"), "x");
  chmod(temp.Join("locked").c_str(), 0444);
  WriteFile(temp.Join("target"), "x");
  chmod(temp.Join("target").c_str(), 0444);
  ASSERT_EQ(symlink("target", temp.Join("link").c_str()), 0);
  platform::RootFolder root(temp.path());
  // 0444 becomes 0644: only owner write (0200) is added.
  EXPECT_TRUE(root.MakeWritable("locked"));
  EXPECT_EQ(ModeOf(temp.Join("locked")), 0644u);
  // Absent paths, even under an absent folder, count as success.
  EXPECT_TRUE(root.MakeWritable("absent"));
  EXPECT_TRUE(root.MakeWritable("absent-folder/file"));
  // A link is refused, and the check below shows its target keeps 0444.
  EXPECT_FALSE(root.MakeWritable("link"));
  EXPECT_EQ(ModeOf(temp.Join("target")), 0444u);
}

TEST(RootFolderTest, CreateFileReplacesContentAndPermissionsApply) {
  TempFolder temp;
  WriteFile(temp.Join("f"), "a much longer earlier content");
  platform::RootFolder root(temp.path());
  platform::FileHandle file = root.CreateFile("f");
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(file.Write("new", 3));
  struct Case {
    uint32_t attributes;
    uint32_t unix_mode;
    unsigned expected;
  } cases[] = {
      {platform::kAttributeNormal, 0100755, 0755},
      {platform::kAttributeNormal | platform::kAttributeReadOnly, 0100755,
       0555},
      {platform::kAttributeNormal, 0104777, 0777},  // no set-id from archives
      {platform::kAttributeReadOnly, 0, 0555},      // keeps what it had
      {platform::kAttributeNormal, 0, 0555},
  };
  // The cases run in order on one file, each starting from the mode the one before left. Read-only
  // strips every write bit (0755 to 0555), and set-id bits are dropped (04777 to 0777). A
  // unix_mode of 0 keeps the current mode, so the fourth case turns 0777 into 0555 and the fifth
  // leaves 0555 alone.
  for (const Case& c : cases) {
    EXPECT_TRUE(file.SetPermissions(c.attributes, c.unix_mode));
    EXPECT_EQ(ModeOf(temp.Join("f")), c.expected) << c.unix_mode;
  }
  EXPECT_TRUE(file.Close());
  // The longer earlier content is gone, so CreateFile truncated the file.
  EXPECT_EQ(ReadFile(temp.Join("f")), "new");
}

TEST(RootFolderTest, CreateFileReplacesAProgramThatIsRunning) {
  TempFolder temp;
  const std::string program = temp.Join("app");
  boost::filesystem::copy_file("/bin/sleep", program);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(program.c_str(), "app", "30", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit keeps the child from running the parent's test machinery.
    _exit(127);
  }
  // Writing over the running program fails with ETXTBSY until exec is done;
  // wait until the program text is in use.
  for (int i = 0;
       i < 500 &&
       access(("/proc/" + std::to_string(child) + "/exe").c_str(), F_OK) == 0 &&
       boost::filesystem::read_symlink("/proc/" + std::to_string(child) +
                                       "/exe")
               .string() != program;
       ++i)
    usleep(10000);

  // Results are kept in bools so the child is always killed and reaped before any assertion can
  // end the test.
  platform::RootFolder root(temp.path());
  platform::FileHandle file = root.CreateFile("app");
  const bool opened = file.IsOpen();
  const bool written = opened && file.Write("v2", 2) && file.Close();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(written);
  EXPECT_EQ("v2", ReadFile(program));
}

TEST(RootFolderTest, FileCreationMaskIsReadWithoutChangingIt) {
  for (mode_t mask : {022, 077, 027}) {
    // umask can only be read by setting it, so each round sets a mask, asks, and checks through
    // the value umask hands back that the mask was left as it was.
    mode_t saved = umask(mask);
    EXPECT_EQ(platform::FileCreationMask(), mask);
    EXPECT_EQ(umask(saved), mask);
  }
}

// Where a link would lead, with links already on disk that lead inside
// ("near"), out ("away", "sneaky") or into each other ("loop-a", "loop-b").
TEST(RootFolderTest, LinkStaysInsideFollowsLinksOnTheWay) {
  TempFolder temp;
  std::string base = temp.Join("root");
  boost::filesystem::create_directories(base + "/real/deep");
  boost::filesystem::create_directories(temp.Join("outside"));
  ASSERT_EQ(symlink(temp.Join("outside").c_str(), (base + "/away").c_str()), 0);
  ASSERT_EQ(symlink("real/deep", (base + "/near").c_str()), 0);
  ASSERT_EQ(symlink("real/deep/../../..", (base + "/sneaky").c_str()), 0);
  ASSERT_EQ(symlink("..", (base + "/real/up").c_str()), 0);
  ASSERT_EQ(symlink("loop-b", (base + "/loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", (base + "/loop-b").c_str()), 0);
  platform::RootFolder root(base);
  // link is the link's own path below the root, and target is its text. "real/deep/l" ->
  // "../../.." ends one level above the root. "sneaky" leads through real/deep/../../.. to the
  // root's parent. "real/up" resolves to real/.. and so to the root. "../up/.." from real/deep
  // reaches real/up, which is the root, and then climbs out. A loop, an empty target, an embedded
  // NUL and a link standing outside the root all fail.
  struct Case {
    const char* link;
    std::string target;
    bool inside;
  } cases[] = {
      {"l", "real", true},
      {"l", "./real/./deep/", true},
      {"l", "missing/file", true},
      {"real/deep/l", "../../real", true},
      {"real/deep/l", "../../..", false},
      {"l", "..", false},
      {"l", "/etc", false},
      {"l", "", false},
      {"l", std::string("real\0x", 6), false},
      {"l", "real/../real", false},  // a climb after a name
      {"l", "near/x", true},
      {"l", "near/../x", false},
      {"l", "away/x", false},
      {"l", "sneaky", false},
      {"l", "real/up", true},
      {"real/deep/l", "../up/..", false},
      {"l", "loop-a", false},
      {"../l", "real", false},
      {"away/l", "x", true},  // where it may stand is CreateLink's concern
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
    EXPECT_EQ(root.LinkStaysInside(c.link, c.target), c.inside);
  }
}

TEST(RootFolderTest, CreateLinkReplacesFilesAndLinksButNotFolders) {
  TempFolder temp;
  boost::filesystem::create_directories(temp.Join("folder"));
  boost::filesystem::create_directories(temp.Join("outside"));
  WriteFile(temp.Join("file"), "x");
  ASSERT_EQ(symlink("old", temp.Join("link").c_str()), 0);
  ASSERT_EQ(symlink(temp.Join("outside").c_str(), temp.Join("away").c_str()),
            0);
  platform::RootFolder root(temp.path());
  // An existing file or link is replaced by the new link, and a new name is simply created.
  for (const char* name : {"new", "file", "link"}) {
    EXPECT_TRUE(root.CreateLink(name, "target")) << name;
    EXPECT_EQ(boost::filesystem::read_symlink(temp.Join(name)), "target");
  }
  EXPECT_FALSE(root.CreateLink("folder", "target"));
  // The link would stand beyond "away", which leads outside, so it is refused.
  EXPECT_FALSE(root.CreateLink("away/x", "target"));
  EXPECT_TRUE(boost::filesystem::is_directory(temp.Join("folder")));
  EXPECT_TRUE(boost::filesystem::is_empty(temp.Join("outside")));
  // The six entries are folder, outside, file, link, away and new, so the refused calls left
  // nothing behind.
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(temp.path()),
                          boost::filesystem::directory_iterator()),
            6);
}

// A temporary file takes the mode asked less the umask, is renamed over an
// existing file without touching that file's inode, and never over a folder.
TEST(RootFolderTest, TemporaryFileReplacesByRename) {
  TempFolder temp;
  boost::filesystem::create_directories(temp.Join("sub/folder"));
  WriteFile(temp.Join("sub/file"), "old");
  // "kept" is a hard link sharing sub/file's inode, so a rename over sub/file leaves "kept"
  // reading "old", while writing in place would change both.
  ASSERT_EQ(link(temp.Join("sub/file").c_str(), temp.Join("kept").c_str()), 0);
  platform::RootFolder root(temp.path());
  mode_t saved = umask(027);
  std::string first;
  platform::FileHandle file =
      root.CreateTemporaryFile("sub/file", 0777, &first);
  umask(saved);
  ASSERT_TRUE(file.IsOpen());
  // The temporary file is made in the target's own folder, so Replace can rename it there.
  EXPECT_EQ(first.rfind("sub/", 0), 0u) << first;
  // 0777 less umask 027 gives 0750.
  EXPECT_EQ(ModeOf(temp.Join(first)), 0750u);
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Close());
  std::string second;
  EXPECT_TRUE(root.CreateTemporaryFile("sub/file", 0600, &second).IsOpen());
  // Each call picks a fresh name even for the same target.
  EXPECT_NE(first, second);

  EXPECT_TRUE(root.Replace(first, "sub/file"));
  EXPECT_EQ(ReadFile(temp.Join("sub/file")), "new");
  EXPECT_EQ(ReadFile(temp.Join("kept")), "old");
  EXPECT_FALSE(root.Replace(second, "sub/folder"));
  EXPECT_TRUE(boost::filesystem::is_directory(temp.Join("sub/folder")));
  EXPECT_TRUE(root.RemoveFile(second));
  // Removing a file that is already gone still counts as success.
  EXPECT_TRUE(root.RemoveFile(second));  // gone already
  EXPECT_FALSE(boost::filesystem::exists(temp.Join(second)));
  // RemoveFile refuses folders.
  EXPECT_FALSE(root.RemoveFile("sub/folder"));
}

// Only an empty folder goes, and a folder kept open for earlier work does
// not lead later calls into the removed one.
TEST(RootFolderTest, RemovesOnlyEmptyFolders) {
  TempFolder temp;
  platform::RootFolder root(temp.path());
  ASSERT_TRUE(root.CreateFolders("a/b"));
  WriteFile(temp.Join("a/kept"), "x");
  // A link to "a" must not be taken for the folder when removing.
  ASSERT_TRUE(symlink("a", temp.Join("link").c_str()) == 0);
  EXPECT_FALSE(root.RemoveEmptyFolder("a"));
  EXPECT_FALSE(root.RemoveEmptyFolder("link"));
  EXPECT_TRUE(root.RemoveEmptyFolder("a/b"));
  EXPECT_TRUE(root.RemoveEmptyFolder("a/b"));  // gone already
  EXPECT_FALSE(boost::filesystem::exists(temp.Join("a/b")));
  EXPECT_TRUE(boost::filesystem::exists(temp.Join("a/kept")));
  ASSERT_TRUE(root.CreateFolders("a/b"));
  bool existed = true;
  // The file must land in the recreated a/b.
  EXPECT_TRUE(root.CreateNewFile("a/b/f", 0600, &existed).IsOpen());
  EXPECT_FALSE(existed);
  EXPECT_TRUE(boost::filesystem::exists(temp.Join("a/b/f")));
}

TEST(RootFolderTest, ModesAreReadAndSetWithoutFollowingLinks) {
  TempFolder temp;
  WriteFile(temp.Join("f"), "x");
  chmod(temp.Join("f").c_str(), 0640);
  ASSERT_EQ(symlink("f", temp.Join("link").c_str()), 0);
  platform::RootFolder root(temp.path());
  uint32_t mode = 0;
  ASSERT_TRUE(root.GetMode("f", &mode));
  // GetMode returns the full st_mode, type bits included: 0100000 marks a regular file.
  EXPECT_EQ(mode, 0100640u);
  ASSERT_TRUE(root.GetMode("link", &mode));
  // The link reports the link type 0120000, not its target's type.
  EXPECT_EQ(mode & 0170000, 0120000u);
  EXPECT_FALSE(root.GetMode("missing", &mode));
  // The set-uid bit is dropped: 04755 is stored as 0755.
  EXPECT_TRUE(root.SetMode("f", 04755));
  EXPECT_EQ(ModeOf(temp.Join("f")), 0755u);
  // SetMode on a link is refused, and its target keeps 0755.
  EXPECT_FALSE(root.SetMode("link", 0777));
  EXPECT_EQ(ModeOf(temp.Join("f")), 0755u);
}

}  // namespace
