#include "engine/user_file_carrier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <map>
#include <string>

#include "engine/package_stage.h"
#include "tests/common/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

// An update's folders as the run has them right before the exchange: the
// staging folder was a hard-link copy of the live one, then the package
// replaced its items by renaming new files over them.
class UserFileCarrierTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"app", "data/levels.dat", "saves/game1.sav", "settings.ini"})
      Live(name, std::string("old ") + name);
    std::string error;
    ASSERT_TRUE(stage_.Prepare(true, nullptr, &error)) << error;
    // The new version's items.
    for (const char* name : {"app", "data/levels.dat", "data/new.dat"})
      Staged(name, std::string("new ") + name);
  }

  void Live(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(live_ + "/" + name).parent_path());
    // A new file renamed over the old, as editors and applications save.
    WriteFile(live_ + "/" + name + ".tmp", text);
    fs::rename(live_ + "/" + name + ".tmp", live_ + "/" + name);
  }
  void Staged(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(staging_ + "/" + name).parent_path());
    WriteFile(staging_ + "/" + name + ".tmp", text);
    fs::rename(staging_ + "/" + name + ".tmp", staging_ + "/" + name);
  }
  std::string StagedText(const std::string& name) {
    return ReadFile(staging_ + "/" + name);
  }
  bool Carry(CarryResult* result) {
    return CarryUserFiles(live_, staging_, rules_, &stage_.stagedFromLive(),
                          result);
  }

  TempFolder temp_;
  const std::string live_ = temp_.Join("core");
  const std::string staging_ = live_ + ".staging";
  PackageStage stage_{live_};
  const CarryRules rules_ = {{"app", "data", "data/levels.dat"},
                             {"app", "data", "data/levels.dat", "data/new.dat"}};
};

TEST_F(UserFileCarrierTest, NothingSavedMeanwhileCarriesNothing) {
  CarryResult result;
  ASSERT_TRUE(Carry(&result)) << result.error;
  EXPECT_EQ(result.carried, 0);
  EXPECT_EQ(StagedText("saves/game1.sav"), "old saves/game1.sav");
  EXPECT_EQ(StagedText("app"), "new app");
}

TEST_F(UserFileCarrierTest, WhatTheUserSavedMeanwhileIsCarried) {
  // Saved by renaming over the old file; written in place; new files, a
  // new folder with a mode of its own, a link.
  Live("saves/game1.sav", "level 7");
  {
    std::ofstream in_place(live_ + "/settings.ini", std::ios::app);
    in_place << "\nfullscreen=1";
  }
  Live("notes.txt", "mine");
  fs::permissions(live_ + "/notes.txt", fs::owner_read | fs::owner_write);
  Live("exports/2026/report.csv", "a,b");
  fs::permissions(live_ + "/exports", fs::perms(0750));
  fs::create_symlink("saves/game1.sav", live_ + "/latest.sav");
  // The application rewrote an item of both versions: the package's stays.
  Live("data/levels.dat", "the application's");
  // A file of the user's inside a folder of the package.
  Live("data/levels-old.dat", "kept");

  CarryResult result;
  ASSERT_TRUE(Carry(&result)) << result.error;
  EXPECT_EQ(StagedText("saves/game1.sav"), "level 7");
  EXPECT_EQ(StagedText("settings.ini"), "old settings.ini\nfullscreen=1");
  EXPECT_EQ(StagedText("notes.txt"), "mine");
  EXPECT_EQ(fs::status(staging_ + "/notes.txt").permissions() & fs::all_all,
            fs::owner_read | fs::owner_write);
  EXPECT_EQ(StagedText("exports/2026/report.csv"), "a,b");
  EXPECT_EQ(fs::status(staging_ + "/exports").permissions() & fs::all_all,
            fs::perms(0750));
  EXPECT_EQ(fs::read_symlink(staging_ + "/latest.sav").string(),
            "saves/game1.sav");
  EXPECT_EQ(StagedText("data/levels.dat"), "new data/levels.dat");
  EXPECT_EQ(StagedText("data/levels-old.dat"), "kept");
  // game1.sav, notes.txt, exports, exports/2026, report.csv, latest.sav,
  // levels-old.dat.
  EXPECT_EQ(result.carried, 7);
  // Carried files keep their times: they are the same files.
  EXPECT_EQ(fs::last_write_time(staging_ + "/notes.txt"),
            fs::last_write_time(live_ + "/notes.txt"));
  for (fs::recursive_directory_iterator it(staging_), end; it != end; ++it)
    EXPECT_EQ(it->path().filename().string().find(".carry"), std::string::npos)
        << it->path();
}

// Deleted while the package arrived (or while the update waited for the
// application): the staging copy's link must not bring it back.
TEST_F(UserFileCarrierTest, WhatTheUserDeletedMeanwhileStaysDeleted) {
  Live("saves/old/one.sav", "one");
  Live("saves/old/two.sav", "two");
  std::string error;
  ASSERT_TRUE(stage_.Prepare(true, nullptr, &error)) << error;
  for (const char* name : {"app", "data/levels.dat", "data/new.dat"})
    Staged(name, std::string("new ") + name);
  fs::remove(live_ + "/settings.ini");
  fs::remove_all(live_ + "/saves/old");
  // An item of the installed version is the package's to decide.
  fs::remove(live_ + "/data/levels.dat");

  CarryResult result;
  ASSERT_TRUE(Carry(&result)) << result.error;
  EXPECT_FALSE(fs::exists(staging_ + "/settings.ini"));
  EXPECT_FALSE(fs::exists(staging_ + "/saves/old"));
  EXPECT_EQ(StagedText("saves/game1.sav"), "old saves/game1.sav");
  EXPECT_EQ(StagedText("data/levels.dat"), "new data/levels.dat");
  // settings.ini, the folder and its two files.
  EXPECT_EQ(result.dropped, 4);
  EXPECT_EQ(result.carried, 0);
}

// The user put a link where a folder of theirs was: what the folder held
// is dropped from the staging folder, never what the link leads to.
TEST_F(UserFileCarrierTest, AFolderReplacedByALinkIsNeverFollowed) {
  Live("exports/a.csv", "mine");
  std::string error;
  ASSERT_TRUE(stage_.Prepare(true, nullptr, &error)) << error;
  const std::string elsewhere = temp_.Join("elsewhere");
  fs::create_directories(elsewhere);
  WriteFile(elsewhere + "/a.csv", "not the installation's");
  fs::remove_all(live_ + "/exports");
  fs::create_symlink(elsewhere, live_ + "/exports");

  CarryResult result;
  ASSERT_TRUE(Carry(&result)) << result.error;
  EXPECT_EQ(ReadFile(elsewhere + "/a.csv"), "not the installation's");
  EXPECT_EQ(fs::read_symlink(staging_ + "/exports").string(), elsewhere);
}

// The second look, after the exchange: the previous version lies where the
// staging folder was, and what was saved into it between the first look and
// the exchange goes into the new live folder.
TEST_F(UserFileCarrierTest, WhatWasSavedAtTheExchangeIsCarriedAfterIt) {
  CarryResult result;
  ASSERT_TRUE(Carry(&result)) << result.error;
  // Saved in the moment before the exchange.
  Live("saves/game1.sav", "level 9");
  Live("saves/game2.sav", "new game");
  Live("data/levels.dat", "the application's");
  const std::string previous = temp_.Join("previous");
  fs::rename(live_, previous);
  fs::rename(staging_, live_);

  ASSERT_TRUE(CarryUserFiles(previous, live_, rules_, nullptr, &result))
      << result.error;
  EXPECT_EQ(result.carried, 2);
  EXPECT_EQ(ReadFile(live_ + "/saves/game1.sav"), "level 9");
  EXPECT_EQ(ReadFile(live_ + "/saves/game2.sav"), "new game");
  EXPECT_EQ(ReadFile(live_ + "/data/levels.dat"), "new data/levels.dat");
  EXPECT_EQ(ReadFile(live_ + "/settings.ini"), "old settings.ini");
  // Nothing new: nothing to carry, whatever the first look carried.
  ASSERT_TRUE(CarryUserFiles(previous, live_, rules_, nullptr, &result));
  EXPECT_EQ(result.carried, 0);
}

// The new version no longer has a folder of the installed one, in which the
// user keeps a file: the file comes over with the folder.
TEST_F(UserFileCarrierTest, AFolderTheNewVersionDroppedComesWithTheUsersFile) {
  fs::remove_all(staging_ + "/data");
  Live("data/mine.txt", "mine");
  const CarryRules rules = {rules_.installed, {"app"}};
  CarryResult result;
  ASSERT_TRUE(CarryUserFiles(live_, staging_, rules, &stage_.stagedFromLive(),
                             &result))
      << result.error;
  EXPECT_EQ(StagedText("data/mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(staging_ + "/data/levels.dat"));
}

TEST_F(UserFileCarrierTest, WhatCannotBeCarriedFailsAndNamesThePath) {
  Live("saves/game2.sav", "level 2");
  // A staging folder that went away, a file in its place, cannot take the
  // user's file.
  fs::remove_all(staging_);
  WriteFile(staging_, "in the way");
  CarryResult result;
  EXPECT_FALSE(Carry(&result));
  EXPECT_EQ(result.failedPath.rfind(live_ + "/", 0), 0u) << result.failedPath;
  EXPECT_FALSE(result.error.empty());
}

}  // namespace
