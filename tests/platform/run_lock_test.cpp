/*
 * Tests RunLock, which claims a run through a file at a given path. A second lock object on the
 * same path gets kBusy while the first holds it, and the holder itself may acquire again. Release
 * removes the file and leaves the path free for others. The holder's name is stored in the file
 * and read back by HolderOf, a leftover empty file is taken over, and a path whose folder is
 * missing yields kError.
 */
#include "platform/run_lock.h"

#include <gtest/gtest.h>

#include "tests/common/temp_folder.h"

namespace {

TEST(RunLockTest, OneHolderAtATimeUntilReleased) {
  TempFolder folder;
  const std::string path = folder.Join("installer.lock");
  platform::RunLock first;
  platform::RunLock second;
  ASSERT_EQ(first.Acquire(path), platform::RunLock::Result::kAcquired);
  // Acquiring again through the object that holds the lock succeeds instead of reporting kBusy.
  EXPECT_EQ(first.Acquire(path), platform::RunLock::Result::kAcquired);
  EXPECT_EQ(second.Acquire(path), platform::RunLock::Result::kBusy);
  EXPECT_FALSE(second.Held());
  first.Release();
  // Release deletes the lock file itself, not just the hold on it.
  EXPECT_FALSE(boost::filesystem::exists(path));
  EXPECT_EQ(second.Acquire(path), platform::RunLock::Result::kAcquired);
}

// A refused program names who is at work; a new holder replaces the word of
// a killed one, also a longer one.
TEST(RunLockTest, TheHolderIsNamedInTheFile) {
  TempFolder folder;
  const std::string path = folder.Join("installer.lock");
  WriteFile(path, "a killed installer's word");
  platform::RunLock lock;
  ASSERT_EQ(lock.Acquire(path, "uninstaller"),
            platform::RunLock::Result::kAcquired);
  EXPECT_EQ(platform::RunLock::HolderOf(path), "uninstaller");
  lock.Release();
  // Once the lock is released there is no holder, so HolderOf gives an empty name.
  EXPECT_EQ(platform::RunLock::HolderOf(path), "");
}

TEST(RunLockTest, AFileLeftByAKilledHolderIsTakenOver) {
  TempFolder folder;
  const std::string path = folder.Join("installer.lock");
  // An empty leftover file names no holder and does not block a new one.
  WriteFile(path, "");
  platform::RunLock lock;
  EXPECT_EQ(lock.Acquire(path), platform::RunLock::Result::kAcquired);
}

TEST(RunLockTest, AFolderThatTakesNoFileIsAnError) {
  TempFolder folder;
  platform::RunLock lock;
  // The folder is not created on the way, and the lock is not held afterwards.
  EXPECT_EQ(lock.Acquire(folder.Join("missing/installer.lock")),
            platform::RunLock::Result::kError);
  EXPECT_FALSE(lock.Held());
}

}  // namespace
