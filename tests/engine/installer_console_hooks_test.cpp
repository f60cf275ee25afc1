// What the engine offers a run without a window: the observer of statuses
// and progress, the cancel without a question, and -nolaunch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "platform/testing/fake_window.h"
#include "support/basic_logger.h"
#include "support/report.h"
#include "tests/common/scoped_home.h"
#include "tests/engine/counting_launcher.h"
#include "tests/engine/installer_test_access.h"

namespace {

// Records each observer call as one line of text so a test can compare the whole sequence. Speed
// is truncated to a whole number, so 12.5 becomes 12.
class RecordingObserver : public RunObserver {
 public:
  void OnStatus(const std::string& text) override {
    events.push_back("status " + text);
  }
  void OnSpeed(float kbps) override {
    events.push_back("speed " + std::to_string(static_cast<int>(kbps)));
  }
  // The percentage is fraction * 100 truncated, followed by the bytes done and the total.
  void OnProgress(const RunProgress& progress) override {
    events.push_back(
        "progress " +
        std::to_string(static_cast<int>(progress.fraction * 100)) + " " +
        std::to_string(static_cast<int>(progress.bytesDone)) + "/" +
        std::to_string(static_cast<int>(progress.bytesTotal)));
  }
  std::vector<std::string> events;
};

class InstallerConsoleHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { BasicLogger::ResetForTesting(); }
  void TearDown() override {
    // The installer goes first, so the logger and hooks are cleared only after it can no longer
    // use them.
    installer_.reset();
    BasicLogger::ResetForTesting();
    PrintHook = ErrorHook = WarningHook = nullptr;
  }

  Installer& MakeInstaller(const std::string& command_line) {
    InstallerResources resources;
    resources.strings = [](int32_t id) {
      // Static, so it is built once for every call. Every id missing from it reads as empty.
      static const std::map<int32_t, std::string> kValues = {
          {1003, "P_Hooks_01"}, {1004, "C_Hooks_01"}, {1017, "Hooks"}};
      auto it = kValues.find(id);
      return it == kValues.end() ? std::string() : it->second;
    };
    resources.images = [](uint32_t) { return platform::Image(); };
    installer_ = std::make_unique<Installer>(resources);
    // Init must succeed before the uninstaller file is written, because it creates that file's
    // folder.
    EXPECT_TRUE(installer_->Init());
    // What a run that reaches its end has: a version and the uninstaller.
    Internals(*installer_).latestVersion = 1;
    WriteFile(installer_->Folders().uninstallerPath, "uninstaller");
    installer_->SetRunMode(command_line);
    Internals(*installer_).launcher = &launcher_;
    window_ = std::make_unique<platform::FakeWindow>();
    installer_->SetHandle(window_.get());
    return *installer_;
  }

  ScopedHome home_;
  std::unique_ptr<platform::FakeWindow> window_;
  CountingLauncher launcher_;
  std::unique_ptr<Installer> installer_;
};

// Finish must reach kDone, destroy the window and show no box whether or not the app is started.
// The counting launcher shows that -nolaunch, in any letter case and beside -update, suppresses
// the single open.
TEST_F(InstallerConsoleHooksTest, NoLaunchFinishesWithoutStartingTheApp) {
  struct Case {
    const char* command_line;
    int opens;
  } cases[] = {
      {"setup", 1},
      {"setup -nolaunch", 0},
      {"setup --NoLaunch -update", 0},
  };
  for (const Case& c : cases) {
    // The launcher is shared by all cases, so its count is reset for each one.
    launcher_.opens = 0;
    Installer& installer = MakeInstaller(c.command_line);
    EXPECT_TRUE(installer.Finish());
    EXPECT_EQ(launcher_.opens, c.opens) << c.command_line;
    EXPECT_EQ(Internals(installer).outcome, RunOutcome::kDone)
        << c.command_line;
    EXPECT_TRUE(window_->IsDestroyed()) << c.command_line;
    EXPECT_TRUE(window_->boxes().empty()) << c.command_line;
    // The installer is destroyed and the logger reset before the next case builds a new one.
    installer_.reset();
    BasicLogger::ResetForTesting();
  }
}

TEST_F(InstallerConsoleHooksTest, ObserverSeesStatusSpeedAndTransferBytes) {
  Installer& installer = MakeInstaller("setup");
  RecordingObserver observer;
  // The observer is local to the test, so it is detached at the end; otherwise the fixture's
  // installer would keep a pointer to it after it is gone.
  Internals(installer).observer = &observer;
  installer.SetStatus("Downloading %s...", "package");
  installer.SetSpeed(12.5f);
  Internals(installer).totalToDownload = 1000;
  Internals(installer).counters.AddDownloaded(400);
  // 400 of 1000 bytes gives 40; after 600 more, 1000 of 1000 gives 100.
  installer.OnTimer();
  installer.OnTimer();  // nothing moved: nothing told
  Internals(installer).counters.AddDownloaded(600);
  installer.OnTimer();
  // A package that is not unpacked: its download is the whole bar.
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"status Downloading package...",
                                      "speed 12", "progress 40 400/1000",
                                      "progress 100 1000/1000"}));
  Internals(installer).observer = nullptr;
}

TEST_F(InstallerConsoleHooksTest, CancelRunIsAConfirmedCancelWithoutQuestion) {
  Installer& installer = MakeInstaller("setup");
  // The window is destroyed at once with no question box, and the run is marked both cancelled and
  // stopping.
  installer.CancelRun();
  EXPECT_TRUE(window_->boxes().empty());
  EXPECT_TRUE(window_->IsDestroyed());
  EXPECT_EQ(Internals(installer).outcome, RunOutcome::kCancelled);
  EXPECT_TRUE(Internals(installer).stopping);
  // A second interrupt, or one after the end, changes nothing.
  installer.CancelRun();
  EXPECT_EQ(window_->destroy_count(), 1);
}

// After Finish has set kDone and destroyed the window, CancelRun neither changes the outcome nor
// destroys the window again.
TEST_F(InstallerConsoleHooksTest, CancelRunAfterTheEndKeepsTheOutcome) {
  Installer& installer = MakeInstaller("setup -nolaunch");
  installer.Finish();
  installer.CancelRun();
  EXPECT_EQ(Internals(installer).outcome, RunOutcome::kDone);
  EXPECT_EQ(window_->destroy_count(), 1);
}

}  // namespace
