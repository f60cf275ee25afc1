/*
 * Checks that ExchangeFolders swaps the contents of two folders and fails when one is missing,
 * leaving the other untouched. It also checks that free space and a file system sync work for an
 * existing folder, and that a missing folder gives -1 free bytes.
 */
#include "platform/folder_exchange.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "tests/common/temp_folder.h"

namespace {

TEST(FolderExchangeTest, SwapsTwoFoldersAndRefusesAMissingOne) {
  TempFolder root;
  boost::filesystem::create_directories(root.Join("a"));
  boost::filesystem::create_directories(root.Join("b"));
  WriteFile(root.Join("a/file"), "from a");
  WriteFile(root.Join("b/file"), "from b");
  ASSERT_TRUE(platform::ExchangeFolders(root.Join("a"), root.Join("b")));
  EXPECT_EQ(ReadFile(root.Join("a/file")), "from b");
  EXPECT_EQ(ReadFile(root.Join("b/file")), "from a");

  EXPECT_FALSE(platform::ExchangeFolders(root.Join("a"), root.Join("none")));
  // After this failed exchange, ExchangeUnsupported reports false.
  EXPECT_FALSE(platform::ExchangeUnsupported());
  EXPECT_EQ(ReadFile(root.Join("a/file")), "from b");
}

TEST(FolderExchangeTest, FreeSpaceIsKnownForAnExistingFolderOnly) {
  TempFolder root;
  EXPECT_GE(platform::FreeBytesOf(root.path()), 0);
  EXPECT_EQ(platform::FreeBytesOf(root.Join("missing")), -1);
  EXPECT_TRUE(platform::SyncFileSystemOf(root.path()));
}

}  // namespace
