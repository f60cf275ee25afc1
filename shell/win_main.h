// The program's entry: creates the one engine, opens the progress window,
// starts the run and runs the window loop until the window is destroyed.
//
// Main thread only (it becomes the window thread). Nothing escapes by
// exception: the entry is the boundary and reports what reaches it.
#ifndef SHELL_WIN_MAIN_H_
#define SHELL_WIN_MAIN_H_

#include <memory>
#include <string>

class InstallerWindow;

// The whole program; the process's exit code, which is 0 whatever happened
// (failures were shown and logged on the way).
int WinMain();

// Engine, window and start of the run, before the loop. False when the
// engine cannot be initialised or the window cannot be made (reported);
// the caller then ends without a loop. `window` receives the window object
// on which the loop is to run.
bool InitInstance(const std::string& class_name,
                  std::unique_ptr<InstallerWindow>* window);

#endif  // SHELL_WIN_MAIN_H_
