// The "Creating links..." step: icons, the three entries and the record of
// both in the manifest, with an answer the run can trust.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/install_manifest.h"
#include "engine/installer.h"
#include "engine/installer_settings.h"
#include "engine/program_resources.h"
#include "support/basic_logger.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/log_capture.h"

namespace fs = boost::filesystem;

namespace {

// The engine test program's resources (data/config_test.rc) installed into
// a home of its own.
class CreateLinksTest : public ::testing::Test {
 protected:
  // HOME and the XDG data and config folders point into the temporary home before ReadSettings, so
  // every folder InitFolders resolves lands inside it. The program, one data file and the
  // uninstaller are then written so the step has files to record.
  void SetUp() override {
    Set("HOME", home_.path());
    Set("XDG_DATA_HOME", home_.Join("data"));
    Set("XDG_CONFIG_HOME", home_.Join("config"));
    installer_.ReadSettings();
    ASSERT_TRUE(installer_.InitFolders());
    WriteFile(installer_.Folders().appPath, "program");
    fs::create_directories(installer_.Folders().coreDir + "/data");
    WriteFile(installer_.Folders().coreDir + "/data/a.txt", "a");
    WriteFile(installer_.Folders().uninstallerPath, "uninstaller");
  }

  // Each variable that Set changed gets its earlier value back, or is removed if it had none
  // before the test.
  void TearDown() override {
    for (const auto& saved : saved_) {
      if (saved.second)
        setenv(saved.first.c_str(), saved.second->c_str(), 1);
      else
        unsetenv(saved.first.c_str());
    }
  }

  // map::emplace leaves an existing entry alone, so when a name is set twice the value saved is
  // still the one from before the test.
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

  // Loads the manifest the step last wrote in the topic folder. A failed load fails the test with
  // the loader's message, and the manifest is returned as far as it was read.
  InstallManifest Manifest() {
    InstallManifest manifest;
    std::string error;
    EXPECT_TRUE(InstallManifest::Load(
        InstallManifest::PathIn(installer_.Folders().topicDir), &manifest,
        &error))
        << error;
    return manifest;
  }

  TempFolder home_;
  std::map<std::string, std::optional<std::string>> saved_;
  Installer installer_{ProgramResources()};
};

TEST_F(CreateLinksTest, WritesIconsAndEntriesAndRecordsThem) {
  const std::string desktop_entry = home_.Join("Desktop/Lumenfield.desktop");
  {
    // No Desktop folder: that entry is skipped, not failed, and not
    // recorded, so the uninstaller knows it was never made.
    LogCapture log;
    EXPECT_TRUE(installer_.CreateLinks());
    EXPECT_EQ(0, BasicLogger::ErrorCount());
    EXPECT_NE(std::string::npos, log.Text().find("Skipped " + desktop_entry));
  }
  // Menu entries are recorded by their full paths inside the start menu folder.
  const std::string menu = installer_.Folders().startMenuDir + "/";
  const std::set<std::string> menu_entries = {
      menu + "Lumenfield.desktop", menu + "Uninstall Lumenfield.desktop"};
  InstallManifest manifest = Manifest();
  EXPECT_EQ(menu_entries, manifest.desktopEntries);
  const std::string icons = home_.Join("data/icons/hicolor/");
  EXPECT_EQ(
      (std::set<std::string>{icons + "16x16/apps/Tarnwick-P_Quillon_01.png",
                             icons + "32x32/apps/Tarnwick-P_Quillon_01.png",
                             icons + "48x48/apps/Tarnwick-P_Quillon_01.png"}),
      manifest.icons);
  for (const std::string& icon : manifest.icons)
    EXPECT_TRUE(fs::is_regular_file(icon)) << icon;
  EXPECT_EQ(1u, manifest.items.count("data/a.txt"));
  for (const std::string& entry : menu_entries) {
    const std::string text = ReadFile(entry);
    EXPECT_NE(std::string::npos, text.find("\nIcon=Tarnwick-P_Quillon_01\n"));
    // desktop-file-validate exits with 0 only for an entry it accepts, so any other exit,
    // including the tool being absent, fails with the entry's text.
    const std::string command = "desktop-file-validate '" + entry + "'";
    EXPECT_EQ(0, std::system(command.c_str())) << text;
  }

  // With a Desktop folder the next run adds that entry to the record.
  fs::create_directories(home_.Join("Desktop"));
  EXPECT_TRUE(installer_.CreateLinks());
  EXPECT_EQ(1u, Manifest().desktopEntries.count(desktop_entry));
}

// A plain file stands where the menu folder should be, so no entry can be written. The icons,
// which were written before that, are still recorded.
TEST_F(CreateLinksTest, AMenuEntryThatCannotBeWrittenFailsTheStep) {
  fs::remove_all(installer_.Folders().startMenuDir);
  WriteFile(installer_.Folders().startMenuDir,
            "a file where the menu folder goes");
  LogCapture log;
  EXPECT_FALSE(installer_.CreateLinks());
  EXPECT_GE(BasicLogger::ErrorCount(), 1);
  // What was made is still recorded, for the uninstaller.
  EXPECT_TRUE(Manifest().desktopEntries.empty());
  EXPECT_EQ(3u, Manifest().icons.size());

  // Once that file is removed the menu folder does not exist at all. The step still fails, and its
  // log now says there is no menu folder instead of reporting a failed write.
  fs::remove(installer_.Folders().startMenuDir);
  LogCapture missing;
  EXPECT_FALSE(installer_.CreateLinks());
  EXPECT_EQ(2, BasicLogger::ErrorCount());
  EXPECT_NE(std::string::npos, missing.Text().find("No menu folder for"));
}

}  // namespace
