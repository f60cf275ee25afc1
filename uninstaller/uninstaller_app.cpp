#include "uninstaller/uninstaller_app.h"

#include <boost/filesystem/exception.hpp>
#include <iostream>
#include <memory>
#include <utility>

#include "engine/installer_settings.h"
#include "platform/app_window.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "support/file_paths.h"
#include "support/text_utils.h"

namespace {

constexpr int kStartTimer = 1;
// How the desktop groups the uninstaller's windows.
constexpr const char* kWindowClass = "Uninstaller";

std::string Joined(std::string folder, const std::string& component) {
  JoinPath(folder, component);
  return folder;
}

std::string Describe(const UninstallOutcome& outcome) {
  std::string text;
  for (const std::string& path : outcome.removed)
    text += "removed " + path + "\n";
  for (const std::string& path : outcome.keptAlone)
    text += "kept " + path + "\n";
  for (const std::string& path : outcome.failed)
    text += "could not remove " + path + "\n";
  return text;
}

bool HasDisplay() {
  return platform::GetEnvironmentVariable("DISPLAY").has_value() ||
         platform::GetEnvironmentVariable("WAYLAND_DISPLAY").has_value();
}

// Paints the product's window and closes it when the desktop asks.
class WindowHandler : public platform::AppWindowHandler {
 public:
  explicit WindowHandler(InstallerBase* installation)
      : installation_(installation) {}
  void OnPaint(platform::Canvas& canvas) override {
    installation_->Paint(canvas);
  }
  void OnKeyDown(int key) override {
    if (key == platform::kKeyEscape)
      OnCloseRequest();
  }
  void OnCloseRequest() override {
    if (installation_->window != nullptr)
      installation_->window->Destroy();
  }

 private:
  InstallerBase* installation_;
};

}  // namespace

UninstallerApp::UninstallerApp(InstallerResources resources)
    : installation_(std::move(resources)) {}

int UninstallerApp::Run(const std::vector<std::string>& arguments) {
  bool quiet = false;
  for (const std::string& argument : arguments) {
    if (argument == "--yes" || argument == "-y") {
      quiet = true;
    } else {
      std::cerr << "usage: Uninstaller.exe [--yes]\n";
      return kNotRun;
    }
  }
  if (!LoadInstallation())
    return kNotRun;
  if (quiet)
    return RunQuietly();
  if (!HasDisplay()) {
    std::cerr << "No display to ask on; run with --yes to remove "
              << ProductName() << " without asking.\n";
    return kNotRun;
  }
  return RunWithWindow();
}

bool UninstallerApp::LoadInstallation() {
  installation_.settings = LoadSettings(installation_.config);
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

UninstallPlan UninstallerApp::Plan() const {
  const InstallerBase& base = installation_;
  UninstallPlan plan;
  plan.dataRoot = base.dataRoot;
  plan.topicDir = base.topicDir;
  plan.coresDir = base.coresDir;
  plan.coreDir = base.coreDir;
  plan.tempDir = base.tempDir;
  plan.versionFilePath = Joined(base.topicDir, "version.txt");
  plan.uninstallerPath = base.uninstallerPath;
  plan.programsMenuDir =
      Joined(platform::GetSpecialFolder(platform::SpecialFolder::kStartMenu),
             platform::kProgramsMenuName);
  plan.startMenuDir = base.startMenuDir;
  plan.startMenuShortcutPath =
      platform::ShellLinkFilePath(base.startMenuShortcutPath);
  plan.uninstallerShortcutPath =
      platform::ShellLinkFilePath(base.uninstallerShortcutPath);
  plan.desktopDir = base.desktopDir;
  plan.desktopShortcutPath =
      platform::ShellLinkFilePath(base.desktopShortcutPath);
  plan.appPath = base.appPath;
  plan.uninstallKeyPath = base.uninstallKeyPath;
  return plan;
}

UninstallOutcome UninstallerApp::Remove() const {
  return Uninstaller(Plan(),
                     [](const std::string& key, bool* existed) {
                       return platform::UserRegistry().DeleteUserKey(key,
                                                                     existed);
                     })
      .Run();
}

int UninstallerApp::RunQuietly() {
  const UninstallOutcome outcome = Remove();
  std::cout << Describe(outcome);
  std::cout << (outcome.Complete()
                    ? ProductName() + " is removed.\n"
                    : ProductName() + " is not fully removed.\n");
  return outcome.Complete() ? kRemoved : kIncomplete;
}

int UninstallerApp::RunWithWindow() {
  std::string error;
  if (!platform::InitWindowSystem(kWindowClass, &error)) {
    std::cerr << "Could not open the display: " << error << "\n";
    return kNotRun;
  }
  const InstallerSettings& settings = installation_.settings;
  platform::AppWindowOptions options;
  options.title = ProductName() + " Uninstaller";
  options.width = settings.width;
  options.height = settings.height;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  if (platform::PrimaryScreenSize(&screen_width, &screen_height)) {
    options.x = (screen_width - settings.width) / 2;
    options.y = (screen_height - settings.height) / 2;
  }
  WindowHandler handler(&installation_);
  std::unique_ptr<platform::AppWindow> window =
      platform::AppWindow::Create(options, &handler, &error);
  if (!window) {
    std::cerr << "Could not create the window: " << error << "\n";
    platform::ShutdownWindowSystem();
    return kNotRun;
  }
  installation_.window = window.get();
  installation_.InitWindow();
  int result = kNotRun;
  window->SetTimer(kStartTimer, 10, [&] {
    window->KillTimer(kStartTimer);
    const std::string caption = "Uninstall " + ProductName();
    if (window->ShowMessageBox(
            FormatText("Remove %s and everything its installer put on this "
                       "computer?",
                       ProductName().c_str()),
            caption, platform::MessageBoxButtons::kOkCancel) ==
        platform::MessageBoxAnswer::kOk) {
      installation_.statusLine.SetText("Removing " + ProductName() + "...");
      window->Update();
      const UninstallOutcome outcome = Remove();
      // Also on the terminal, for whoever started it from one.
      std::cout << Describe(outcome) << std::flush;
      result = outcome.Complete() ? kRemoved : kIncomplete;
      installation_.statusLine.SetText(outcome.Complete() ? "Removed."
                                                          : "Not removed.");
      window->Update();
      window->ShowMessageBox(outcome.Complete()
                                 ? ProductName() + " has been removed."
                                 : ProductName() +
                                       " could not be removed completely:\n\n" +
                                       Describe(outcome),
                             caption, platform::MessageBoxButtons::kOk);
    }
    window->Destroy();
  });
  window->Show();
  window->RunLoop();
  installation_.window = nullptr;
  window.reset();
  platform::ShutdownWindowSystem();
  return result;
}

std::string UninstallerApp::ProductName() const {
  const InstallerSettings& settings = installation_.settings;
  return settings.uninstallName.empty() ? settings.productName
                                        : settings.uninstallName;
}
