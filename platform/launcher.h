// Starting a program or opening a document the way the desktop does it
// (the shell's "open" verb).
//
// ShellOpen blocks only until the new process has been started (or has
// failed to start); it never waits for the program itself. Thread-safe;
// never throws.
#ifndef PLATFORM_LAUNCHER_H_
#define PLATFORM_LAUNCHER_H_

#include <string>

namespace platform {

// What ShellOpen answers when the target was started.
inline constexpr int kShellOpenStarted = 42;

// On Windows it is ShellExecuteW's "open", whose own codes (32 or less)
// it answers on failure. On Linux an executable `target` is started directly; any other existing file is
// handed to "xdg-open" (found through PATH), but only when the desktop has
// an application for it ("xdg-mime query filetype", then "xdg-mime query
// default" of that type, each given at most 10 seconds); without one the
// answer is ENOEXEC, since xdg-open would start but open nothing. The new
// process runs detached in a session of its own, in `working_folder` (unchanged
// when empty), with its standard streams on /dev/null and none of the caller's
// other files open.
//
// Answers kShellOpenStarted (above 32) on success. On failure it answers
// the error code (an errno value) when that is 32 or less, else 0 with the
// platform's last error set to the code; either way SystemErrorText of the
// answer explains it (code 0 reads the last error).
int ShellOpen(const std::string& target, const std::string& working_folder);

// The same behind an interface, so the engine's tests can replace it.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual int Open(const std::string& target,
                   const std::string& working_folder) = 0;
};

// Calls ShellOpen; lives as long as the process.
Launcher& SystemLauncher();

}  // namespace platform

#endif  // PLATFORM_LAUNCHER_H_
