#include "platform/saved_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

// A save cut short by a kill leaves its temporary file beside the target;
// only such files are named, never the user's look-alikes.
TEST(SavedFileTest, NamesTheTemporariesOfSavesCutShortAndNothingElse) {
  TempFolder folder;
  const std::string target = folder.Join("manifest.txt");
  ASSERT_TRUE(platform::SaveFileAtomically(target, "saved"));
  EXPECT_TRUE(platform::InterruptedSavesOf(target).empty());
  struct Entry {
    const char* name;
    bool leftover;
  };
  const Entry entries[] = {
      {"manifest.txt.Ab12Cd", true}, {"manifest.txt.zzzzzz", true},
      {"manifest.txt.bak", false},   {"manifest.txt.Ab12C", false},
      {"manifest.txt.Ab12Cd7", false}, {"manifest.txt.Ab-2Cd", false},
      {"manifest.txtXAb12Cd", false},  {"other.txt.Ab12Cd", false},
  };
  std::vector<std::string> expected;
  for (const Entry& entry : entries) {
    WriteFile(folder.Join(entry.name), "x");
    if (entry.leftover)
      expected.push_back(folder.Join(entry.name));
  }
  // Only files: a folder or a link of that name is somebody's.
  fs::create_directory(folder.Join("manifest.txt.F0lder"));
  fs::create_symlink("manifest.txt", folder.Join("manifest.txt.L1nk00"));
  std::vector<std::string> found = platform::InterruptedSavesOf(target);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(platform::InterruptedSavesOf(folder.Join("missing/x")).empty());
}

}  // namespace
