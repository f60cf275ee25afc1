#include "shell/win_main.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "engine/installer.h"
#include "engine/string_resource.h"
#include "platform/app_window.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/console_window.h"
#include "shell/console_progress.h"
#include "shell/installer_window.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/text_utils.h"

namespace {

constexpr int32_t kClassNameId = 109;
// The class name has always lived in a buffer of 100 characters.
constexpr size_t kMaxClassName = 99;
// The console's redraw timer; the engine's own timer is Installer::kTimerId.
constexpr int kConsoleTimerId = Installer::kTimerId + 1;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Thread or file-system failures from a timer callback: the run cannot go
// on, but the engine must still be deleted so its log is closed.
template <typename LoopWindow>
void RunLoop(LoopWindow* window) {
  try {
    window->RunLoop();
  } catch (const std::exception& e) {
    ErrorReport("WinMain(): %s", e.what());
    window->Destroy();
  }
}

void Say(const std::string& text) {
  platform::WriteStandardError(text + "\n");
}

RunOutcome RunWindowed(Installer* installer, InstallerWindow* window) {
  if (!window->window()->IsDestroyed())
    RunLoop(window->window());
  return installer->Outcome();
}

RunOutcome RunSilent(Installer* installer) {
  ConsoleProgress progress(platform::StandardErrorIsTerminal(),
                           platform::TerminalColumns(),
                           &platform::WriteStandardError, &NowMs);
  std::string error;
  std::unique_ptr<platform::ConsoleWindow> console =
      platform::ConsoleWindow::Create(&progress, &error);
  if (!console) {
    ErrorReport("WinMain(): Could not run without a window: %s", error.c_str());
    Say("The installer could not run without a window: " + error);
    return RunOutcome::kFailed;
  }
  progress.SetInterruptAction([installer] { installer->CancelRun(); });
  installer->SetObserver(&progress);
  installer->SetUnattended(true);
  installer->SetHandle(console.get());
  console->SetTimer(kConsoleTimerId,
                    static_cast<int>(ConsoleProgress::kRedrawPeriodMs),
                    [&progress] { progress.Flush(); });
  try {
    installer->Start();
    installer->ProcessQueues();
  } catch (const std::exception& e) {
    ErrorReport("WinMain(): %s", e.what());
    console->Destroy();
  }
  if (!console->IsDestroyed())
    RunLoop(console.get());
  // The outcome is decided; what follows (the log's upload) must not end
  // with another status.
  platform::IgnoreInterruptsUntilExit();
  progress.Finish();
  installer->SetObserver(nullptr);
  const RunOutcome outcome = installer->Outcome();
  // The engine goes first, as under the window: it may still upload its log,
  // and an interrupt meanwhile must not end the process half-way.
  delete Installer::Instance();
  console.reset();
  return outcome;
}

// A run that may not start (another one is active, the data folder takes
// no files) says why in a box of its own; no progress window is shown.
// False when there is no box to show it in.
bool ShowStartRefusal(const std::string& class_name, Installer* installer) {
  if (installer->StartRefusal().empty())
    return false;
  InstallerWindow refusal(installer);
  refusal.RegisterWindowClass(class_name);
  std::string no_display;
  if (!refusal.Connect(&no_display))
    return false;
  const bool shown = refusal.Create();
  if (shown) {
    refusal.window()->ShowMessageBox(installer->StartRefusal(),
                                     installer->StartRefusalCaption(),
                                     platform::MessageBoxButtons::kOk);
    refusal.window()->Destroy();
  }
  platform::ShutdownWindowSystem();
  return shown;
}

// Why the run did not start, as a box's words read on standard error. The
// log is named only when there is one: a run refused this early often
// never opened it.
std::string StartRefusalLine(const Installer& installer) {
  if (installer.StartRefusal().empty()) {
    const std::string log = DefaultLogFilePath(installer.Config());
    if (IsExistingFile(log))
      return "The installer could not start; its log: " + log;
    return "The installer could not start.";
  }
  std::string line =
      installer.StartRefusalCaption() + ": " + installer.StartRefusal();
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  return line;
}

}  // namespace

std::string HelpText(const std::string& program, const std::string& log_path) {
  return FormatText(
      "Usage: %s [-update] [-silent] [-nolaunch]\n"
      "\n"
      "Installs the application, or updates it with -update, and starts "
      "it.\n"
      "\n"
      "  -update     update the installed application\n"
      "  -silent     no window: progress and messages go to standard error;\n"
      "              this is also how it runs when there is no display\n"
      "  -nolaunch   do everything except starting the application\n"
      "  -help, -h   print this and end\n"
      "Every command may also be written with two dashes (--silent).\n"
      "\n"
      "Exit status:\n"
      "  0  done\n"
      "  1  failed (the reason is printed, or shown in a box, and logged)\n"
      "  2  cancelled (the cancel question answered OK, Ctrl+C or "
      "SIGTERM)\n"
      "  3  another run of this installer is active\n"
      "  4  installed and registered, but the application could not be "
      "started\n"
      "\n"
      "Log: %s\n",
      program.c_str(), log_path.c_str());
}

bool InitInstance(Installer* installer,
                  const std::string& class_name,
                  std::unique_ptr<InstallerWindow>* window,
                  std::string* no_display) {
  auto created = std::make_unique<InstallerWindow>(installer);
  created->RegisterWindowClass(class_name);
  if (!created->Connect(no_display))
    return false;
  if (!created->Create()) {
    ErrorReport("InitInstance(): Could not create window.");
    Say("The installer could not create its window; its log: " +
        installer->Folders().logFilePath);
    platform::ShutdownWindowSystem();
    return false;
  }
  installer->SetHandle(created->window());
  created->SetInterruptAction([installer] { installer->CancelRun(); });
  created->window()->Show();  // the first paint, before any status is set
  *window = std::move(created);
  installer->Start();
  installer->ProcessQueues();
  return true;
}

int WinMain() {
  // Every way out of here, an early failure included, ends the log (and
  // uploads it) while the query client it needs still exists.
  struct LogShutdown {
    ~LogShutdown() { BasicLogger::Shutdown(); }
  } log_shutdown;
  const RunCommands commands = ReadRunCommands(platform::ProcessCommandLine());
  if (commands.help) {
    const InstallerConfig config(&LoadResourceString);
    std::fputs(
        HelpText(FileNameOf(ModulePath()), DefaultLogFilePath(config)).c_str(),
        stdout);
    return static_cast<int>(RunOutcome::kDone);
  }
  for (const std::string& unknown : commands.unknown)
    Say("Unknown command ignored: " + unknown);

  bool silent = commands.silent;
  std::string why_silent = "-silent";
  if (!silent && !platform::DisplayNamed()) {
    silent = true;
    why_silent = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    Say("No display: running without a window, as with -silent.");
  }

  if (silent)
    platform::ReserveStandardErrorForConsole();
  std::string class_name = LoadResourceString(kClassNameId);
  if (class_name.size() > kMaxClassName)
    class_name.resize(kMaxClassName);
  Installer* installer = Installer::Instance();
  if (!installer)
    installer = new Installer();  // owned through the singleton
  std::unique_ptr<InstallerWindow> window;
  try {
    if (!installer->Init()) {
      ErrorReport("InitInstance(): Could not init installer");
      if (silent || !ShowStartRefusal(class_name, installer))
        Say(StartRefusalLine(*installer));
      // The engine is left to the end; it knows why it stopped (another
      // run active: 3).
      return static_cast<int>(installer->Outcome());
    }
    if (!silent) {
      std::string no_display;
      if (!InitInstance(installer, class_name, &window, &no_display)) {
        if (window || no_display.empty())
          return static_cast<int>(RunOutcome::kFailed);
        silent = true;
        why_silent = "the display cannot be opened (" + no_display + ")";
        platform::ReserveStandardErrorForConsole();
        Say("The display cannot be opened (" + no_display +
            "): running without a window, as with -silent.");
      }
    }
  } catch (const std::exception& e) {
    ErrorReport("InitInstance(): %s", e.what());
    return static_cast<int>(RunOutcome::kFailed);
  }
  if (silent) {
    LogMessage("Running without a window: %s", why_silent.c_str());
    return static_cast<int>(RunSilent(installer));
  }
  const RunOutcome outcome = RunWindowed(installer, window.get());
  platform::IgnoreInterruptsUntilExit();
  delete Installer::Instance();
  window.reset();
  platform::ShutdownWindowSystem();
  return static_cast<int>(outcome);
}
