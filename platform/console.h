// The program's standard error as its only face when it runs without a
// window, and the question whether there is a desktop to show a window on.
//
// On Windows, Ctrl+C, Ctrl+Break and the console's close button stand for
// SIGINT and SIGTERM, and a Windows desktop is always there to be named.
//
// Callable from any thread; nothing here throws.
#ifndef PLATFORM_CONSOLE_H_
#define PLATFORM_CONSOLE_H_

#include <string>

namespace platform {

// Whether the environment names a display server (DISPLAY or
// WAYLAND_DISPLAY set and not empty). Nothing is connected to.
bool DisplayNamed();

// From now on standard error belongs to WriteStandardError alone: anything
// else the process writes there (the debug trace, libraries, programs it
// starts) is discarded, so that it cannot break the console's lines. A
// reader that goes away (a closed pipe) no longer ends the process either.
// Call once, on the main thread, before other threads exist.
void ReserveStandardErrorForConsole();

// From now on SIGINT and SIGTERM do nothing: once a run's outcome is
// decided, a signal must not end the process with another status. Stays in
// force until the process exits (window systems that restore their own
// handlers leave it alone).
void IgnoreInterruptsUntilExit();

// Whether standard error is a terminal, where a line can be redrawn in
// place.
bool StandardErrorIsTerminal();
// Columns of the terminal on standard error; 0 when unknown.
int TerminalColumns();
// Writes all of `text` to standard error, unbuffered. Errors (a closed
// pipe) are ignored: the run does not depend on being watched.
void WriteStandardError(const std::string& text);

}  // namespace platform

#endif  // PLATFORM_CONSOLE_H_
