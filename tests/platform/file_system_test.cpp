/*
 * Exercises the platform file-system layer on real files in a temporary folder. It covers
 * exclusive creation with a fixed mode, read-only and normal attributes mapped onto permission
 * bits, and conversion between Unix time and 100-ns file times. It also covers setting and reading
 * modification times, moves that replace a target or cross file systems, and system error
 * messages. Failures are checked through LastErrorCode, which carries errno values such as EEXIST
 * and ENOENT.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"
#include "tests/common/temp_folder.h"

namespace {

// Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits; a failed stat
// is reported as a test failure and yields 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, stat(path.c_str(), &st));
  return st.st_mode & 07777;
}

TEST(SecuredFileTest, CreatedExclusivelyWithFullAccessWhateverTheUmask) {
  TempFolder dir;
  const std::string path = dir.Join("secured");
  // With umask 077 a plain create would give 0600, so the 0666 checked below shows the mode is set
  // regardless of the umask; the old mask is restored before any check can end the test.
  mode_t old_mask = umask(077);
  EXPECT_TRUE(platform::CreateSecuredFile(path));
  umask(old_mask);
  EXPECT_EQ(0666u, ModeOf(path));
  // An existing file is never taken over.
  EXPECT_FALSE(platform::CreateSecuredFile(path));
  EXPECT_EQ(EEXIST, platform::LastErrorCode());
}

TEST(FileAttributesTest, ReadOnlyAndNormalKeepExecuteBits) {
  TempFolder dir;
  const std::string path = dir.Join("program");
  WriteFile(path, "x");
  ASSERT_EQ(0, chmod(path.c_str(), 0775));

  // From 0775, read-only clears every write bit, giving 0555, and keeps execute; normal then
  // restores only the owner's write bit, giving 0755 rather than the original 0775.
  ASSERT_TRUE(platform::SetFileAttributes(path, platform::kAttributeReadOnly));
  EXPECT_EQ(0555u, ModeOf(path));
  uint32_t attributes = 0;
  ASSERT_TRUE(platform::GetFileAttributes(path, &attributes));
  EXPECT_EQ(platform::kAttributeReadOnly, attributes);

  ASSERT_TRUE(platform::SetFileAttributes(path, platform::kAttributeNormal));
  EXPECT_EQ(0755u, ModeOf(path));
  ASSERT_TRUE(platform::GetFileAttributes(path, &attributes));
  EXPECT_EQ(platform::kAttributeNormal, attributes);

  // A folder carries the directory bit, and a path that does not exist makes GetFileAttributes
  // fail.
  ASSERT_TRUE(platform::GetFileAttributes(dir.path(), &attributes));
  EXPECT_TRUE(attributes & platform::kAttributeDirectory);
  EXPECT_FALSE(platform::GetFileAttributes(dir.Join("missing"), &attributes));
}

TEST(FileAttributesTest, RefusesToFollowALink) {
  TempFolder dir;
  WriteFile(dir.Join("target"), "x");
  // The relative target resolves inside the same folder, so the link points at the file just
  // written.
  ASSERT_EQ(0, symlink("target", dir.Join("link").c_str()));
  EXPECT_FALSE(platform::SetFileAttributes(dir.Join("link"),
                                           platform::kAttributeReadOnly));
  // The target's owner write bit is still set, so nothing was changed through the link.
  EXPECT_NE(0u, ModeOf(dir.Join("target")) & S_IWUSR);
}

TEST(FileTimeTest, ConvertsAtTheUnixEpochAndBack) {
  // 1970-01-01 in 100-ns units since 1601, a published constant.
  EXPECT_EQ(116444736000000000ULL, platform::FileTimeFromUnix(0));
  int64_t seconds = 0;
  uint32_t nanos = 0;
  // 123456700 ns is a whole number of 100-ns ticks, so the round trip is exact.
  platform::FileTimeToUnix(platform::FileTimeFromUnix(1700000000, 123456700),
                           &seconds, &nanos);
  EXPECT_EQ(1700000000, seconds);
  EXPECT_EQ(123456700u, nanos);
  // Before 1970 the seconds floor and the remainder stays positive.
  platform::FileTimeToUnix(platform::FileTimeFromUnix(0) - 1, &seconds, &nanos);
  EXPECT_EQ(-1, seconds);
  // One tick before the epoch is -1 s plus 1000000000 - 100 ns.
  EXPECT_EQ(999999900u, nanos);
}

TEST(FileTimeTest, SetsModificationTimeOfAFile) {
  TempFolder dir;
  const std::string path = dir.Join("dated");
  WriteFile(path, "x");
  // Whole seconds, so the time read back can be compared exactly.
  const platform::FileTime when = platform::FileTimeFromUnix(1000000000);
  ASSERT_TRUE(platform::SetFileTimes(path, 0, when, when));
  platform::FileTime read_back = 0;
  ASSERT_TRUE(platform::GetModificationTime(path, &read_back));
  EXPECT_EQ(when, read_back);
}

TEST(MoveFileTest, ReplacesAnExistingTarget) {
  TempFolder dir;
  WriteFile(dir.Join("a"), "new");
  WriteFile(dir.Join("b"), "old");
  ASSERT_TRUE(platform::MoveFileReplace(dir.Join("a"), dir.Join("b")));
  EXPECT_EQ("new", ReadFile(dir.Join("b")));
  EXPECT_FALSE(boost::filesystem::exists(dir.Join("a")));
  // The source is gone after the first move, so a second one fails with ENOENT.
  EXPECT_FALSE(platform::MoveFileReplace(dir.Join("a"), dir.Join("b")));
  EXPECT_EQ(ENOENT, platform::LastErrorCode());
}

TEST(MoveFileTest, CopiesAcrossFileSystems) {
  // /dev/shm is a tmpfs on Debian; skip the crossing only where it is absent.
  if (access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to move across";
  TempFolder dir;
  // The process id keeps concurrent runs from sharing one source name.
  const std::string from =
      "/dev/shm/installer-move-test-" + std::to_string(getpid());
  WriteFile(from, std::string(200000, 'z'));
  ASSERT_EQ(0, chmod(from.c_str(), 0750));
  ASSERT_TRUE(platform::MoveFileReplace(from, dir.Join("moved")));
  EXPECT_EQ(std::string(200000, 'z'), ReadFile(dir.Join("moved")));
  // The copy keeps the source's 0750 mode, and the source no longer exists afterwards.
  EXPECT_EQ(0750u, ModeOf(dir.Join("moved")));
  EXPECT_NE(0, access(from.c_str(), F_OK));
}

TEST(SystemErrorTest, KnownAndUnknownCodes) {
  EXPECT_EQ("No such file or directory", platform::SystemMessage(ENOENT));
  // An unknown code gives an empty message, not a generic text.
  EXPECT_EQ("", platform::SystemMessage(987654));
}

}  // namespace
