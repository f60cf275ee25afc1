// The program's entry: reads the commands, creates the one engine and runs
// it either under the progress window and its loop or, with -silent or
// without a display, under the console window with progress and messages
// on standard error.
//
// Main thread only (it becomes the window thread). Nothing escapes by
// exception: the entry is the boundary and reports what reaches it.
#ifndef SHELL_WIN_MAIN_H_
#define SHELL_WIN_MAIN_H_

#include <memory>
#include <string>

class Installer;
class InstallerWindow;

// The whole program; the process's exit code is the run's outcome
// (RunOutcome: 0 done, 1 failed, 2 cancelled, 3 another run active, 4
// installed but not started).
int WinMain();

// What -help prints: the commands, the exit codes and where the log is.
std::string HelpText(const std::string& program, const std::string& log_path);

// Window and start of the run, before the loop, for an initialised engine.
// False when the window cannot be made (reported); the caller then ends
// without a loop. `window` receives the window object on which the loop is
// to run. A display that cannot be opened is not reported: `no_display`
// is set with the reason, and the caller may run without a window.
bool InitInstance(Installer* installer,
                  const std::string& class_name,
                  std::unique_ptr<InstallerWindow>* window,
                  std::string* no_display);

#endif  // SHELL_WIN_MAIN_H_
