/*
 * The uninstaller program's front end. It checks its own resources and reads the installation's
 * folders, builds an UninstallPlan and an Uninstaller from them, takes the product's run lock and
 * then removes. With --yes it does so at once and prints each step. Otherwise it opens the
 * product's window, asks from a timer callback inside the window loop, and removes there while
 * painting the bar. Either way the full summary goes to standard output and the maker's log, the
 * window shows a shortened box, and the exit status is kRemoved, kIncomplete, kCancelled or kBusy.
 */
#include "uninstaller/uninstaller_app.h"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

#include "engine/delta_update.h"
#include "engine/install_manifest.h"
#include "engine/pause_point.h"
#include "engine/installer_settings.h"
#include "engine/product_icon.h"
#include "engine/run_lock_file.h"
#include "engine/version_file.h"
#include "platform/app_window.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "support/date_text.h"
#include "support/file_paths.h"
#include "support/text_utils.h"
#include "uninstaller/uninstall_summary.h"

namespace {

// Id of the one-shot timer through which RunWithWindow starts its work once the window loop is
// running.
constexpr int kStartTimer = 1;
// Names per group in the closing box; the log has them all.
constexpr size_t kMostNamesInBox = 5;
// How the desktop groups the uninstaller's windows.
constexpr const char* kWindowClass = "Uninstaller";

// Takes the folder by value, so JoinPath appends to a copy and the caller's string stays as it
// was.
std::string Joined(std::string folder, const std::string& component) {
  JoinPath(folder, component);
  return folder;
}

// Step lines and final words go out as they happen, for whoever watches.
void Say(const std::string& text) {
  std::cout << text << std::flush;
}

// Only the presence of either variable is checked, not its value, so a set but empty DISPLAY still
// counts as a display.
bool HasDisplay() {
  return platform::GetEnvironmentVariable("DISPLAY").has_value() ||
         platform::GetEnvironmentVariable("WAYLAND_DISPLAY").has_value();
}

// Paints the product's window (with the removal's bar) and closes it when
// the desktop asks.
class WindowHandler : public platform::AppWindowHandler {
 public:
  // The installation is borrowed and must outlive the handler; RunWithWindow keeps both alive
  // until its loop has ended.
  explicit WindowHandler(InstallerBase* installation)
      : installation_(installation) {}
  // Borrowed while it is open; null afterwards.
  void SetWindow(platform::Window* window) { window_ = window; }
  // The bar is painted after the installation's picture, so it lies on top of it.
  void OnPaint(platform::Canvas& canvas) override {
    installation_->Paint(canvas);
    installation_->PaintBar(canvas);
  }
  // Escape acts like the desktop's close button; before the question is answered, that leaves
  // RunWithWindow's result at kCancelled.
  void OnKeyDown(int key) override {
    if (key == platform::kKeyEscape)
      OnCloseRequest();
  }
  // Once RunWithWindow has cleared the window, a late close request does nothing.
  void OnCloseRequest() override {
    if (window_ != nullptr)
      window_->Destroy();
  }

 private:
  InstallerBase* installation_;
  platform::Window* window_ = nullptr;
};

}  // namespace

UninstallerApp::UninstallerApp(InstallerResources resources)
    : installation_(std::move(resources)) {}

// Any argument other than --yes or -y prints the usage and fails, so a mistyped option never
// removes anything. Loading comes before the mode is chosen, so both modes stop the same way on a
// damaged uninstaller. Without --yes and without a display, nothing is removed.
int UninstallerApp::Run(const std::vector<std::string>& arguments) {
  bool quiet = false;
  for (const std::string& argument : arguments) {
    if (argument == "--yes" || argument == "-y") {
      quiet = true;
    } else {
      std::cerr << "usage: Uninstaller.exe [--yes]\n"
                << "  --yes  remove without asking; progress on standard "
                   "output\n"
                << "exit status: 0 removed, 1 not fully removed, 2 "
                   "cancelled, 3 an installer or another uninstaller is "
                   "running\n";
      return kIncomplete;
    }
  }
  if (!LoadInstallation())
    return kIncomplete;
  if (quiet)
    return RunQuietly();
  if (!HasDisplay()) {
    std::cerr << "No display to ask on; run with --yes to remove "
              << ProductName() << " without asking.\n";
    return kIncomplete;
  }
  return RunWithWindow();
}

// Every failure is reported on standard error and answered with false. The exceptions InitFolders
// may throw are caught here, so Run returns kIncomplete instead of ending the process.
bool UninstallerApp::LoadInstallation() {
  std::string damage;
  if (!installation_.ResourcesIntact(&damage)) {
    // Without its own names it could not tell which installation is its.
    std::cerr << "This uninstaller is damaged (its resources do not match "
                 "their hash); nothing removed. "
              << damage << "\n";
    return false;
  }
  installation_.ReadSettings();
  // The folder code creates the folders it names; the removal takes the
  // empty ones away again.
  try {
    return installation_.InitFolders();
  } catch (const max_path_exception&) {
    std::cerr << "A folder path of the installation reaches " << kMaxPath
              << " characters; nothing removed.\n";
  } catch (const boost::filesystem::filesystem_error& error) {
    std::cerr << "Could not read the installation's folders: " << error.what()
              << "; nothing removed.\n";
  }
  return false;
}

// The version file, the manifest and the kept index are all named inside topicDir. programsMenuDir
// is the shared Programs folder of the start menu, not the product's own menu folder.
UninstallPlan UninstallerApp::Plan() const {
  const InstallFolders folders = installation_.Folders();
  UninstallPlan plan;
  plan.dataRoot = folders.dataRoot;
  plan.topicDir = folders.topicDir;
  plan.coresDir = folders.coresDir;
  plan.coreDir = folders.coreDir;
  plan.tempDir = folders.tempDir;
  plan.versionFilePath = Joined(folders.topicDir, kVersionFileName);
  plan.manifestPath = InstallManifest::PathIn(folders.topicDir);
  plan.keptIndexPath = Joined(folders.topicDir, kKeptIndexName);
  plan.iconsDir = UserIconsFolder();
  plan.uninstallerPath = folders.uninstallerPath;
  plan.runLockPath = RunLockPath(folders.topicDir);
  plan.logFilePath = folders.logFilePath;
  plan.programsMenuDir =
      Joined(platform::GetSpecialFolder(platform::SpecialFolder::kStartMenu),
             platform::kProgramsMenuName);
  plan.startMenuDir = folders.startMenuDir;
  plan.startMenuShortcutPath =
      platform::ShellLinkFilePath(folders.startMenuShortcutPath);
  plan.uninstallerShortcutPath =
      platform::ShellLinkFilePath(folders.uninstallerShortcutPath);
  plan.desktopDir = folders.desktopDir;
  plan.desktopShortcutPath =
      platform::ShellLinkFilePath(folders.desktopShortcutPath);
  plan.appPath = folders.appPath;
  plan.uninstallKeyPath = folders.uninstallKeyPath;
  plan.productName = ProductName();
  return plan;
}

Uninstaller UninstallerApp::MakeUninstaller() const {
  // A failed key deletion returns false, so the Uninstaller keeps its manifest and itself. The
  // result of removing empty parent keys never makes the call fail.
  return Uninstaller(Plan(), [](const std::string& key, bool* existed) {
    platform::Registry& registry = platform::UserRegistry();
    if (!registry.DeleteUserKey(key, existed))
      return false;
    // Empty parent keys are folders of the registry's files, not the
    // product's record: one that stays is no reason to keep the entry.
    registry.DeleteEmptyParentKeys(key);
    return true;
  });
}

// Maps the lock's answer to an exit status. Here kRemoved only means "granted, go on".
// kUnavailable leaves the switch for the general refusal, which quotes the lock's error. `refusal`
// must not be null.
int UninstallerApp::Lock(Uninstaller* uninstaller, std::string* refusal) const {
  std::string error;
  switch (uninstaller->Lock(&error)) {
    case Uninstaller::Access::kGranted:
      return kRemoved;
    case Uninstaller::Access::kInstalling:
      *refusal = FormatText(
          "An installation or update of %s is running. Try again when it "
          "has finished.",
          ProductName().c_str());
      return kBusy;
    case Uninstaller::Access::kUninstalling:
      *refusal = FormatText(
          "Another uninstaller of %s is running. Try again when it has "
          "finished.",
          ProductName().c_str());
      return kBusy;
    case Uninstaller::Access::kUnavailable:
      break;
  }
  *refusal = FormatText("%s cannot be removed now: %s. Nothing was removed.",
                        ProductName().c_str(), error.c_str());
  return kIncomplete;
}

// The lock is taken before ReadRecord, so no installer can change the manifest between the reading
// and Run. A damaged manifest's error is not printed here; it shows up in the outcome. The warning
// about a run without manifest does not wait for an answer, since --yes is the consent.
int UninstallerApp::RunQuietly() {
  Uninstaller uninstaller = MakeUninstaller();
  std::string error;
  const int locked = Lock(&uninstaller, &error);
  if (locked != kRemoved) {
    Say(error + "\n");
    return locked;
  }
  // The warning is printed only when there is no manifest and the core folder holds something.
  if (uninstaller.ReadRecord(&error) == Uninstaller::Record::kNoManifest &&
      uninstaller.HasCoreFolder())
    Say("This installation keeps no record of its files (it was made "
        "before records were kept), so the whole folder " +
        installation_.Folders().coreDir +
        " is removed, with anything saved in it.\n");
  const UninstallOutcome outcome =
      uninstaller.Run([](const std::string& step) { Say(step + "\n"); });
  Report(outcome);
  return outcome.Complete() ? kRemoved : kIncomplete;
}

// The window is created before anything is asked, so the refusal, the question and the summary all
// appear as its message boxes.
int UninstallerApp::RunWithWindow() {
  std::string error;
  if (!platform::InitWindowSystem(kWindowClass, &error)) {
    std::cerr << "Could not open the display: " << error << "\n";
    return kIncomplete;
  }
  const InstallerSettings& settings = installation_.Settings();
  platform::AppWindowOptions options;
  options.title = ProductName() + " Uninstaller";
  options.scale = WindowScale(platform::DesktopScaleFactor());
  options.width = Scaled(settings.width, options.scale);
  options.height = Scaled(settings.height, options.scale);
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  // The window is centred only when the primary screen's size is known; otherwise the default
  // position in `options` stays.
  if (platform::PrimaryScreenSize(&screen_width, &screen_height)) {
    options.x = (screen_width - options.width) / 2;
    options.y = (screen_height - options.height) / 2;
  }
  WindowHandler handler(&installation_);
  std::unique_ptr<platform::AppWindow> window =
      platform::AppWindow::Create(options, &handler, &error);
  if (!window) {
    std::cerr << "Could not create the window: " << error << "\n";
    platform::ShutdownWindowSystem();
    return kIncomplete;
  }
  handler.SetWindow(window.get());
  installation_.AttachWindow(window.get());
  // Closing the window before confirming is a cancel too.
  int result = kCancelled;
  // The timer is killed before anything else, so this callback and its removal run only once.
  window->SetTimer(kStartTimer, 10, [&] {
    window->KillTimer(kStartTimer);
    const std::string caption = "Uninstall " + ProductName();
    // The lock belongs to this local Uninstaller, so after a refusal or a cancel it is let go when
    // the callback returns.
    Uninstaller uninstaller = MakeUninstaller();
    std::string refusal;
    const int locked = Lock(&uninstaller, &refusal);
    if (locked != kRemoved) {
      Say(refusal + "\n");
      window->ShowMessageBox(refusal, caption,
                             platform::MessageBoxButtons::kOk);
      result = locked;
      window->Destroy();
      return;
    }
    std::string question = FormatText(
        "Remove %s and everything its installer put on this computer?",
        ProductName().c_str());
    // The record is read under the lock. The question grows only when there is no manifest and the
    // core folder holds something.
    if (uninstaller.ReadRecord() == Uninstaller::Record::kNoManifest &&
        uninstaller.HasCoreFolder())
      question +=
          "\n\nThis installation keeps no record of its files, so all of " +
          installation_.Shown().Path(installation_.Folders().coreDir) +
          " will be removed, with anything you saved in it.";
    // Cancel skips straight to Destroy and leaves the result at kCancelled.
    if (window->ShowMessageBox(question, caption,
                               platform::MessageBoxButtons::kOkCancel) ==
        platform::MessageBoxAnswer::kOk) {
      installation_.ShowStatus("Removing " + ProductName() + "...");
      installation_.ShowBar(0);
      window->Update();
      // The removal runs here, on the window thread, without the loop:
      // every step and every bit of the bar is painted at once.
      const UninstallOutcome outcome = uninstaller.Run(
          [&](const std::string& step) {
            installation_.ShowStatus(step);
            window->Update();
          },
          [&, halfway = false](size_t done, size_t total) mutable {
            installation_.ShowBar(static_cast<float>(done) /
                                  static_cast<float>(total));
            window->Update();
            if (!halfway && done * 2 >= total) {
              halfway = true;
              PausePoint("removal");
            }
          });
      // Also on the terminal, for whoever started it from one.
      Report(outcome);
      result = outcome.Complete() ? kRemoved : kIncomplete;
      installation_.ShowStatus(outcome.Complete() ? "Removed."
                                                  : "Not removed.");
      window->Update();
      // Report wrote every name there, unless the removal took the log.
      boost::system::error_code missing;
      const std::string log = installation_.Folders().logFilePath;
      window->SetFullTextLog(
          boost::filesystem::exists(log, missing) ? log : std::string());
      window->ShowMessageBox(BoxSummary(outcome), caption,
                             platform::MessageBoxButtons::kOk);
    }
    window->Destroy();
  });
  window->Show();
  window->RunLoop();
  installation_.AttachWindow(nullptr);
  handler.SetWindow(nullptr);
  window.reset();
  platform::ShutdownWindowSystem();
  return result;
}

// Lists every removed name as well. The same text goes to standard output and, through WriteLog,
// to the maker's log.
void UninstallerApp::Report(const UninstallOutcome& outcome) const {
  SummaryOptions every_name;
  every_name.listRemoved = true;
  const std::string text = UninstallSummary(outcome, ProductName(), every_name);
  Say(text);
  WriteLog(text);
}

// Written once the removal is done, where the maker's programs keep the
// log of their last run, and only while the maker's folder is there: the
// removal may have taken it away, with the log, as the product's last.
// Not through the process log, which echoes every line on standard error.
void UninstallerApp::WriteLog(const std::string& report) const {
  // The log is truncated, so it holds only this run, and every line carries the same stamp.
  // Nothing is written when dataRoot is no longer a directory (or cannot be checked), so the log
  // does not bring back a folder the removal took.
  const InstallFolders folders = installation_.Folders();
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(folders.dataRoot, error))
    return;
  const std::string stamp = "[" + TimeStamp(0) + "] ";
  std::ofstream log(folders.logFilePath, std::ios::binary | std::ios::trunc);
  log << stamp << "Uninstaller of " << ProductName() << ", installation in "
      << folders.topicDir << ":\n";
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);)
    log << stamp << line << "\n";
}

// Each group is cut to kMostNamesInBox names. The log is named only when it still exists; after a
// removal that took the maker's folder, logPath stays empty.
std::string UninstallerApp::BoxSummary(const UninstallOutcome& outcome) const {
  SummaryOptions options;
  options.mostNames = kMostNamesInBox;
  // The log goes with the maker's folder once nothing else is left there.
  const std::string log = installation_.Folders().logFilePath;
  boost::system::error_code error;
  if (boost::filesystem::exists(log, error))
    options.logPath = log;
  return UninstallSummary(outcome, ProductName(), options);
}

std::string UninstallerApp::ProductName() const {
  return installation_.ProductName();
}
