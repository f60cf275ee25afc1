#include "engine/package_stage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Every file below `folder` with its content; links as "-> target".
Tree ReadTree(const std::string& folder) {
  Tree tree;
  if (!fs::exists(folder))
    return tree;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const std::string name = it->path().lexically_relative(folder).generic_string();
    if (fs::is_symlink(it->symlink_status()))
      tree[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(it->status()))
      tree[name] = ReadFile(it->path().string());
  }
  return tree;
}

void MakeTree(const std::string& folder, const Tree& tree) {
  fs::create_directories(folder);
  for (const auto& [name, content] : tree) {
    const fs::path path = fs::path(folder) / name;
    fs::create_directories(path.parent_path());
    WriteFile(path.string(), content);
  }
}

ino_t Inode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

const Tree kOld = {{"app", "old program"}, {"data/a.txt", "old a"}};
const Tree kNew = {{"app", "new program"}, {"data/b.txt", "new b"}};

Tree WithMarker(Tree tree, int version) {
  tree[kStageMarkerName] = FormatStageMarker(StageMarker{version});
  return tree;
}

// A marker that does not read (damaged on the disk).
Tree WithUnreadableMarker(Tree tree) {
  tree[kStageMarkerName] = "format=1\nversion=0\n";
  return tree;
}

// Refuses every exchange as a file system without one does.
bool NoExchange(const std::string&, const std::string&, bool* unsupported) {
  *unsupported = true;
  return false;
}

TEST(StageMarkerTest, ReadsOnlyAWellFormedPositiveVersion) {
  struct Case {
    const char* text;
    bool valid;
    int32_t version;
  };
  const Case cases[] = {
      {"format=1\nversion=2\n", true, 2},
      {"version=2147483647", true, 2147483647},
      {"later=yes\nversion=7\n", true, 7},
      {"version=0\n", false, 0},
      {"format=1\nversion=none\n", true, 0},
      {"version=none\nversion=0\n", false, 0},
      {"version=-3\n", false, 0},
      {"version=\n", false, 0},
      {"version=12a\n", false, 0},
      {"version=2147483648\n", false, 0},
      {"version=99999999999\n", false, 0},
      {"format=1\n", false, 0},
      {"", false, 0},
      {"\x00\xff garbage", false, 0},
  };
  for (const Case& c : cases) {
    StageMarker marker;
    EXPECT_EQ(ParseStageMarker(c.text, &marker), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(marker.version, c.version) << c.text;
    }
  }
  StageMarker read;
  ASSERT_TRUE(ParseStageMarker(FormatStageMarker(StageMarker{42}), &read));
  EXPECT_EQ(read.version, 42);
  EXPECT_FALSE(read.itemsKnown);
}

// The marker carries the package's items for a run killed after the
// exchange; names with line breaks or '=' must come back as they went.
TEST(StageMarkerTest, CarriesThePackagesItems) {
  StageMarker written;
  written.version = 7;
  written.items = {"app",          "data/",       "data/a=b.txt",
                   "odd\nname\\x", "item=inside", std::string("nul\0byte", 8)};
  written.itemsKnown = true;
  StageMarker read;
  ASSERT_TRUE(ParseStageMarker(FormatStageMarker(written), &read));
  EXPECT_EQ(read.version, 7);
  EXPECT_TRUE(read.itemsKnown);
  EXPECT_EQ(read.items, written.items);

  // An empty package is known to have written nothing.
  StageMarker empty;
  empty.version = 3;
  empty.itemsKnown = true;
  ASSERT_TRUE(ParseStageMarker(FormatStageMarker(empty), &read));
  EXPECT_TRUE(read.itemsKnown);
  EXPECT_TRUE(read.items.empty());

  // A name that does not unescape makes the marker unreadable, as any
  // damage does.
  EXPECT_FALSE(
      ParseStageMarker("format=1\nversion=2\nitems\nitem=\\q\n", &read));
}

class PackageStageTest : public ::testing::Test {
 protected:
  std::string Live() const { return root_.Join("Cores/Core"); }
  std::string Staging() const { return Live() + ".staging"; }
  std::string Previous() const { return Live() + ".previous"; }

  TempFolder root_;
  PackageStage stage_{root_.Join("Cores/Core")};
};

TEST_F(PackageStageTest, StagingSharesTheLiveFilesWithoutTheMarker) {
  MakeTree(Live(), WithMarker(kOld, 1));
  fs::create_symlink("app", Live() + "/app-link");
  std::string error;
  ASSERT_TRUE(stage_.Prepare(true, nullptr, &error)) << error;
  Tree expected = kOld;
  expected["app-link"] = "-> app";
  EXPECT_EQ(ReadTree(Staging()), expected);
  EXPECT_EQ(Inode(Staging() + "/app"), Inode(Live() + "/app"));
  // The unpack must replace files by renaming here.
  EXPECT_TRUE(stage_.holdsLiveEntries());

  // A new file renamed over a linked one leaves the live file alone.
  WriteFile(Staging() + "/app.new", "new program");
  fs::rename(Staging() + "/app.new", Staging() + "/app");
  EXPECT_EQ(ReadFile(Live() + "/app"), "old program");
}

TEST_F(PackageStageTest, CopiesWhenAskedAndReplacesAnOldStagingFolder) {
  MakeTree(Live(), kOld);
  MakeTree(Staging(), {{"stale", "from a killed run"}});
  std::string error;
  ASSERT_TRUE(stage_.Prepare(false, nullptr, &error)) << error;
  EXPECT_EQ(ReadTree(Staging()), kOld);
  EXPECT_NE(Inode(Staging() + "/app"), Inode(Live() + "/app"));
}

// A first install (no live folder, an empty one, or one that holds only a
// marker) shares nothing with the staging folder, which the unpack may then
// write into directly; a later Prepare over content says so again.
TEST_F(PackageStageTest, AnEmptyStartSharesNothing) {
  struct Case {
    const char* live;
    bool exists;
    Tree content;
    bool holds;
  };
  const Case cases[] = {
      {"none", false, {}, false},
      {"empty", true, {}, false},
      {"marker only", true, WithMarker({}, 1), false},
      {"one file", true, {{"data/a.txt", "old a"}}, true},
      {"one empty folder", true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.live);
    fs::remove_all(root_.Join("Cores"));
    fs::create_directories(root_.Join("Cores"));
    if (c.exists)
      MakeTree(Live(), c.content);
    if (c.holds && c.content.empty())
      fs::create_directories(Live() + "/data");
    std::string error;
    ASSERT_TRUE(stage_.Prepare(true, nullptr, &error)) << error;
    EXPECT_EQ(stage_.holdsLiveEntries(), c.holds);
  }
}

// Prepare lists what it copied, a folder before what it holds; the
// carry-over tells by it what the user deleted since.
TEST_F(PackageStageTest, ListsWhatItCopied) {
  MakeTree(Live(), WithMarker(kOld, 1));
  std::string error;
  ASSERT_TRUE(stage_.Prepare(true, nullptr, &error)) << error;
  std::vector<std::string> copied = stage_.stagedFromLive();
  const auto at = [&](const std::string& name) {
    return std::find(copied.begin(), copied.end(), name) - copied.begin();
  };
  EXPECT_LT(at("data"), at("data/a.txt"));
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"app", "data", "data/a.txt"}));
}

// The user (or the running application) at work in the live folder while
// it is copied: what goes away on the way is no failure, whatever moment
// it goes. Many rounds, each removing the tree from its far end while the
// copy walks it from the near one, so the two meet somewhere inside.
TEST_F(PackageStageTest, EntriesRemovedWhileTheyAreCopiedArePassedOver) {
  int met = 0;
  for (int round = 0; round < 8; ++round) {
    std::vector<std::string> files;
    for (int folder = 0; folder < 20; ++folder) {
      for (int file = 0; file < 50; ++file)
        files.push_back(Live() + "/f" + std::to_string(folder) + "/s/" +
                        std::to_string(file));
    }
    for (const std::string& file : files) {
      fs::create_directories(fs::path(file).parent_path());
      WriteFile(file, "x");
    }
    std::atomic<bool> go{false};
    std::thread remover([&] {
      while (!go)
        std::this_thread::yield();
      for (auto it = files.rbegin(); it != files.rend(); ++it) {
        boost::system::error_code ignored;
        fs::remove(*it, ignored);
        fs::remove(fs::path(*it).parent_path(), ignored);
        fs::remove(fs::path(*it).parent_path().parent_path(), ignored);
      }
    });
    std::string error;
    go = true;
    const bool prepared = stage_.Prepare(true, nullptr, &error);
    remover.join();
    ASSERT_TRUE(prepared) << error;
    const size_t copied = stage_.stagedFromLive().size();
    met += copied > 0 && copied < files.size() + 40 ? 1 : 0;
    fs::remove_all(Live());
  }
  // The copy and the removal overlapped at least once.
  EXPECT_GT(met, 0);
}

// Removes what a version no longer has: files and links, folders once
// they are empty; a folder with something else in it stays, and says so.
TEST_F(PackageStageTest, RemovesFromStagingDeepestFirst) {
  MakeTree(Staging(), {{"app", "p"},
                       {"old/one.txt", "1"},
                       {"old/deeper/two.txt", "2"},
                       {"kept/gone.txt", "g"},
                       {"kept/mine.txt", "the user's"}});
  fs::create_symlink("app", Staging() + "/old-link");
  std::vector<std::string> names = {"old",        "old/one.txt",
                                    "old/deeper", "old/deeper/two.txt",
                                    "old-link",   "kept",
                                    "kept/gone.txt", "missing"};
  std::sort(names.rbegin(), names.rend());
  std::vector<std::string> kept;
  std::string error;
  ASSERT_TRUE(stage_.RemoveFromStaging(names, &kept, &error)) << error;
  EXPECT_EQ(ReadTree(Staging()),
            (Tree{{"app", "p"}, {"kept/mine.txt", "the user's"}}));
  EXPECT_FALSE(fs::exists(Staging() + "/old"));
  EXPECT_EQ(kept, std::vector<std::string>{"kept"});
}

TEST_F(PackageStageTest, StopsWhenAskedWithoutAnError) {
  MakeTree(Live(), kOld);
  std::atomic<bool> stop{true};
  std::string error = "not cleared";
  EXPECT_FALSE(stage_.Prepare(true, &stop, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadTree(Live()), kOld);
}

TEST_F(PackageStageTest, CommitsOnlyAMarkedStagingFolder) {
  MakeTree(Live(), kOld);
  MakeTree(Staging(), kNew);
  std::string error;
  EXPECT_FALSE(stage_.Commit(&error));
  EXPECT_NE(error, "");
  EXPECT_EQ(ReadTree(Live()), kOld);
}

TEST_F(PackageStageTest, CommitExchangesOrRenamesAndTheRestCleansUp) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    fs::remove_all(root_.Join("Cores"));
    if (!exchange)
      stage_.SetExchangeFunction(&NoExchange);
    MakeTree(Live(), kOld);
    std::string error;
    ASSERT_TRUE(stage_.Prepare(true, nullptr, &error)) << error;
    fs::remove(Staging() + "/data/a.txt");
    WriteFile(Staging() + "/app.new", "new program");
    fs::rename(Staging() + "/app.new", Staging() + "/app");
    WriteFile(Staging() + "/data/b.txt", "new b");
    ASSERT_TRUE(stage_.WriteMarker(StageMarker{2}, &error)) << error;
    ASSERT_TRUE(stage_.Commit(&error)) << error;
    EXPECT_EQ(ReadTree(Live()), WithMarker(kNew, 2));
    EXPECT_EQ(stage_.replaced(), exchange ? Staging() : Previous());
    EXPECT_EQ(ReadTree(stage_.replaced()), kOld);
    ASSERT_TRUE(stage_.RemoveLeftovers());
    ASSERT_TRUE(stage_.ClearMarker(&error)) << error;
    EXPECT_EQ(ReadTree(Live()), kNew);
    EXPECT_FALSE(fs::exists(Staging()));
    EXPECT_FALSE(fs::exists(Previous()));
  }
}

// What a run killed at each moment leaves, and what the next run makes of
// it: always one whole version in the live folder.
TEST_F(PackageStageTest, RepairLeavesOneWholeVersion) {
  struct Case {
    const char* moment;
    Tree live;
    bool live_exists;
    Tree staging;
    bool staging_exists;
    Tree previous;
    bool previous_exists;
    Tree expected_live;
    int32_t pending;
  };
  const Case cases[] = {
      {"while unpacking",
       kOld,
       true,
       {{"app", "half"}},
       true,
       {},
       false,
       kOld,
       0},
      {"marker written, not exchanged",
       kOld,
       true,
       WithMarker(kNew, 2),
       true,
       {},
       false,
       kOld,
       0},
      {"exchanged, not registered",
       WithMarker(kNew, 2),
       true,
       kOld,
       true,
       {},
       false,
       WithMarker(kNew, 2),
       2},
      {"removing the previous version",
       WithMarker(kNew, 2),
       true,
       {{"data/a.txt", "old a"}},
       true,
       {},
       false,
       WithMarker(kNew, 2),
       2},
      {"registered, marker cleared",
       kNew,
       true,
       kOld,
       true,
       {},
       false,
       kNew,
       0},
      {"between the two renames",
       {},
       false,
       WithMarker(kNew, 2),
       true,
       kOld,
       true,
       WithMarker(kNew, 2),
       2},
      {"between the renames, folder made again",
       {},
       true,
       WithMarker(kNew, 2),
       true,
       kOld,
       true,
       WithMarker(kNew, 2),
       2},
      {"first rename, staging unfinished",
       {},
       true,
       {{"app", "half"}},
       true,
       kOld,
       true,
       kOld,
       0},
      {"renamed, previous not removed",
       WithMarker(kNew, 2),
       true,
       {},
       false,
       kOld,
       true,
       WithMarker(kNew, 2),
       2},
      {"unreadable marker",
       WithUnreadableMarker(kNew),
       true,
       {},
       false,
       {},
       false,
       kNew,
       0},
      {"nothing left", kOld, true, {}, false, {}, false, kOld, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    fs::remove_all(root_.Join("Cores"));
    fs::create_directories(root_.Join("Cores"));
    if (c.live_exists)
      MakeTree(Live(), c.live);
    if (c.staging_exists)
      MakeTree(Staging(), c.staging);
    if (c.previous_exists)
      MakeTree(Previous(), c.previous);
    StageRepair repair;
    std::string error;
    ASSERT_TRUE(stage_.Repair(&repair, &error)) << error;
    EXPECT_EQ(ReadTree(Live()), c.expected_live);
    EXPECT_EQ(repair.pendingVersion, c.pending);
    EXPECT_FALSE(fs::exists(Staging()));
    EXPECT_FALSE(fs::exists(Previous()));
  }
}

}  // namespace
