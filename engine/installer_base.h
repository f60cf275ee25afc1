// What every installer program has before it runs anything: its
// configuration, the folders and files of the installation, the run mode
// with its words, the window and the window's drawing objects.
//
// Window thread only (the process's main thread). Init is the first call
// after construction; it must not be repeated. Nothing leaves Init by
// exception: failures are logged and answered with false.
#ifndef ENGINE_INSTALLER_BASE_H_
#define ENGINE_INSTALLER_BASE_H_

#include <boost/thread/thread.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/close_control.h"
#include "engine/failure_reason.h"
#include "engine/installer_config.h"
#include "engine/installer_settings.h"
#include "engine/product_image.h"
#include "engine/progress_bar.h"
#include "engine/shown_paths.h"
#include "engine/status_line.h"
#include "engine/window_layout.h"
#include "platform/canvas.h"
#include "platform/window.h"
#include "support/basic_logger.h"

enum InstallMode : int32_t {
  kInstallModeInstall = 0,
  kInstallModeUpdate = 1,
};

// What the command line asks of a run. Commands take one dash or two
// ("-silent", "--silent"), in any order and any case.
struct RunCommands {
  bool update = false;    // -update: update rather than install
  bool silent = false;    // -silent: no window, progress on standard error
  bool noLaunch = false;  // -nolaunch: everything except starting the app
  bool help = false;      // -help, -h: print the commands and end
  // Commands this program does not know, as written (with their dash); they
  // are named to the user and otherwise ignored.
  std::vector<std::string> unknown;
};

RunCommands ReadRunCommands(const std::string& command_line);

inline constexpr const char* kInstallLogFileName = "InstallLog.txt";

// Where every run of this maker's installers writes its log, as Init will
// set it for `config`, computed without creating anything.
std::string DefaultLogFilePath(const InstallerConfig& config);

// Where the configuration texts and pictures come from: the program's own
// resources (ProgramResources in engine/program_resources.h) or, in tests,
// anything else.
struct InstallerResources {
  StringSource strings;
  std::function<platform::Image(uint32_t id)> images;
  // Whether they are whole, else false with the reason; null for resources
  // that cannot be damaged.
  std::function<bool(std::string* why)> intact;
};

// Where an installation lives: its folders, the files and entries it
// makes and its uninstall key, as InitFolders built them. A copy, for the
// programs that work on an installation without running one (the
// uninstaller) and for the shell's log.
struct InstallFolders {
  std::string dataRoot;
  std::string topicDir;
  std::string coresDir;
  std::string coreDir;
  std::string tempDir;
  std::string logFilePath;
  std::string appPath;
  std::string installDir;
  std::string startMenuDir;
  std::string startMenuShortcutPath;
  std::string uninstallerShortcutPath;
  std::string desktopDir;
  std::string desktopShortcutPath;
  std::string uninstallerDir;
  std::string uninstallerPath;
  std::string uninstallKeyPath;
};

class InstallerBase {
 public:
  explicit InstallerBase(InstallerResources resources);
  InstallerBase(const InstallerBase&) = delete;
  InstallerBase& operator=(const InstallerBase&) = delete;
  // Closes the log first, which uploads it when errors were logged.
  virtual ~InstallerBase();

  // Settings, query-client host and name, folders, log, run mode. False
  // (logged, and the reason left in `startRefusal`) when the resources are
  // damaged or the folders cannot be built; the program then ends. A data
  // folder whose path desktop entries cannot name (not UTF-8, or with a control
  // character such as a line break) is refused before anything is created.
  virtual bool Init();
  // Builds every path first, then creates the folders, so a path that is
  // too long leaves nothing made. Throws max_path_exception for a path of
  // kMaxPath characters or more and boost::filesystem::filesystem_error for
  // a folder that cannot be created; Init turns both into false.
  virtual bool InitFolders();
  // Lays out the drawing objects for `window` (set before) at its scale
  // (WindowLayout) and loads their pictures, drawn larger with a smoothing
  // filter on a denser screen. Always true.
  virtual bool InitWindow();
  // Background, product image, status and detail line, close control.
  virtual void Paint(platform::Canvas& canvas);
  virtual void OnComplete() {}
  virtual void Cancel() {}

  // Run mode and flags from a command line (ReadRunCommands): "-update"
  // selects the update; unknown commands are logged.
  void SetRunMode(const std::string& command_line);
  // The settings from the configuration, as Init reads them first; for a
  // program that needs the folders without the rest of Init (InitFolders
  // after this).
  void ReadSettings();
  // Borrows `handle` for the drawing objects and lays them out
  // (InitWindow); null lets go of it, before the window goes away.
  void AttachWindow(platform::Window* handle);
  // Puts `text` in the status line (the uninstaller's steps; a run's
  // status goes through Installer::SetStatus).
  void ShowStatus(const std::string& text);
  // The bar at `fraction` for a program that paints it itself (the
  // uninstaller's removal): marks what moved; PaintBar draws it.
  void ShowBar(float fraction);
  void PaintBar(platform::Canvas& canvas) const;

  // The close control, where the window shows one: whether (x, y) is on
  // it, and the pointer it follows for its hover look.
  bool IsControlAt(int32_t x, int32_t y) const;
  void FollowPointer(int32_t x, int32_t y);

  const InstallerSettings& Settings() const { return settings; }
  // The product's name as people know it: the uninstall entry's name,
  // else the window's title.
  std::string ProductName() const;
  // How boxes and status lines name the installation's places (after
  // InitFolders).
  const ShownPaths& Shown() const { return shownPaths; }
  const InstallerConfig& Config() const { return config; }
  InstallFolders Folders() const;
  // False with the reason when the resources are damaged (see
  // InstallerResources::intact): nothing they name may be trusted.
  bool ResourcesIntact(std::string* why) const;
  // See `startRefusal` below.
  const std::string& StartRefusal() const { return startRefusal; }
  const std::string& StartRefusalCaption() const { return startRefusalCaption; }

 protected:
  // The refusal for a data folder that cannot be used, unless a reason was
  // already given.
  void RefuseDataFolder(const std::string& folder, const FailureReason& why);

  InstallerSettings settings;
  platform::Window* window = nullptr;
  // Why the run did not start, in the user's words; the shell shows it in a
  // box (caption `startRefusalCaption`) or prints it without a window.
  // Empty when the run started. The first reason found is kept.
  std::string startRefusal;
  std::string startRefusalCaption;
  std::string dataRoot;
  std::string topicDir;
  std::string coresDir;
  std::string coreDir;
  std::string tempDir;
  std::string localPackagePath;
  std::string logFilePath;
  std::string appPath;
  std::string installDir;
  std::string startMenuShortcutPath;
  std::string uninstallerShortcutPath;
  std::string desktopShortcutPath;
  std::string uninstallerPath;
  std::string uninstallKeyPath;
  boost::thread worker;
  int32_t mode = kInstallModeInstall;
  std::string modeNoun;
  std::string modeNounCap;
  // -nolaunch: the run ends without starting the application.
  bool noLaunch = false;
  ShownPaths shownPaths;
  ProgressBar progressBar;
  StatusLine statusLine;
  CloseControl closeControl;
  WindowLayout layout;
  InstallerConfig config;
  // Names the server-side folder of uploaded error logs; set by the derived
  // class before Init.
  std::string componentName;
  // Hands the closed log to the web service; set by the derived class
  // before Init. A program that never uploads (the uninstaller) leaves it
  // null and so carries no network code.
  LogUploadHook logUpload = nullptr;
  InstallerResources resources_;

 private:
  // The engine's tests reach the state through it
  // (tests/engine/installer_base_test_access.h).
  friend class InstallerBaseTestAccess;

  // The rest of the folder table: only InitFolders and Folders use it.
  std::string startMenuDir;
  std::string desktopDir;
  std::string logFileName = kInstallLogFileName;
  std::string uninstallerDir;
  std::string uninstallKeyBase;
  ProductImage productImage;
  float shownBar_ = -1;  // ShowBar's fraction; below 0: no bar

  void SetUpLog();
  bool IsNameableDataFolder(const std::string& folder);
};

#endif  // ENGINE_INSTALLER_BASE_H_
