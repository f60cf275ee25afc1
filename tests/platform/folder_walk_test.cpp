/*
 * Walks a folder tree through a callback that gets each entry's kind and its name relative to the
 * root, with '/' between steps; returning false from the callback ends the walk. The tests check
 * that every entry comes exactly once and that links are reported but never entered. They also
 * check that folders come before their contents and that a stop is honoured. An unreadable root is
 * named in the failure string, and a folder that vanishes during the walk is skipped.
 */
#include "platform/folder_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <map>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

using platform::EntryKind;

TEST(FolderWalkTest, EveryEntryOnceWithItsKindFoldersFirstLinksNotFollowed) {
  TempFolder root;
  TempFolder outside;
  WriteFile(outside.Join("secret"), "x");
  fs::create_directories(root.Join("a/b/c"));
  WriteFile(root.Join("a/b/c/deep.txt"), "deep");
  WriteFile(root.Join("top.txt"), "top");
  fs::create_symlink("a/b", root.Join("to-b"));
  // Neither link is entered: to-b would repeat a/b/c and out would reach secret, and neither path
  // appears in the expected map.
  fs::create_directory_symlink(outside.path(), root.Join("out"));
  std::map<std::string, EntryKind> seen;
  std::vector<std::string> order;
  std::string failed;
  ASSERT_TRUE(platform::WalkFolder(
      root.path(),
      [&](const std::string& name, EntryKind kind) {
        // emplace fails for a name already seen, which catches any entry reported twice.
        EXPECT_TRUE(seen.emplace(name, kind).second) << name;
        order.push_back(name);
        return true;
      },
      &failed))
      << failed;
  const std::map<std::string, EntryKind> expected = {
      {"a", EntryKind::kFolder},     {"a/b", EntryKind::kFolder},
      {"a/b/c", EntryKind::kFolder}, {"a/b/c/deep.txt", EntryKind::kFile},
      {"top.txt", EntryKind::kFile}, {"to-b", EntryKind::kLink},
      {"out", EntryKind::kLink},
  };
  EXPECT_EQ(seen, expected);
  auto at = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  EXPECT_LT(at("a"), at("a/b"));
  EXPECT_LT(at("a/b/c"), at("a/b/c/deep.txt"));
}

TEST(FolderWalkTest, StopsWhenAskedAndNamesWhatCannotBeRead) {
  TempFolder root;
  for (const char* name : {"one", "two", "three"})
    WriteFile(root.Join(name), name);
  int visits = 0;
  EXPECT_TRUE(platform::WalkFolder(
      root.path(), [&](const std::string&, EntryKind) { return ++visits < 2; },
      nullptr));
  EXPECT_EQ(visits, 2);
  std::string failed;
  EXPECT_FALSE(platform::WalkFolder(
      root.Join("missing"), [](const std::string&, EntryKind) { return true; },
      &failed));
  EXPECT_EQ(failed, root.Join("missing"));
}

// Others at work in the tree: a folder removed after it was listed is no
// failure of the walk.
TEST(FolderWalkTest, AFolderRemovedOnTheWayIsPassedOver) {
  TempFolder root;
  fs::create_directories(root.Join("gone/inside"));
  WriteFile(root.Join("gone/inside/file"), "x");
  WriteFile(root.Join("stays"), "x");
  std::vector<std::string> seen;
  std::string failed;
  EXPECT_TRUE(platform::WalkFolder(
      root.path(),
      [&](const std::string& name, EntryKind) {
        seen.push_back(name);
        // Removed as soon as it is reported, before the walk descends into it.
        if (name == "gone")
          fs::remove_all(root.Join("gone"));
        return true;
      },
      &failed))
      << failed;
  // Sorted because the test does not fix the order among siblings.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"gone", "stays"}));
}

}  // namespace
