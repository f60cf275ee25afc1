// The engine's window for a run without a display: the same timers and
// loop as the desktop window, but nothing is drawn and no display server is
// contacted. Message boxes are handed to the owner to print and are
// answered at once: OK when OK is the only button, Cancel when there is a
// choice (nobody is there to agree to anything). SIGINT and SIGTERM are
// caught while the window exists and reach the owner from the loop, never
// from the signal handler.
//
// Everything runs on the thread that created the window (the window
// thread). One console window may exist at a time, as it owns the process's
// handling of the two signals. Nothing here throws.
#ifndef PLATFORM_CONSOLE_WINDOW_H_
#define PLATFORM_CONSOLE_WINDOW_H_

#include <memory>
#include <string>

#include "platform/window.h"

namespace platform {

// What the console window asks of its owner; called on the window thread.
class ConsoleWindowHandler {
 public:
  virtual ~ConsoleWindowHandler() = default;
  // A box would show `text` under `caption` now; its answer is given by the
  // window after this returns.
  virtual void OnMessageBox(const std::string& text,
                            const std::string& caption,
                            MessageBoxButtons buttons) = 0;
  // SIGINT or SIGTERM arrived (once per signal; signals that arrive close
  // together may be told once). Called from RunLoop only.
  virtual void OnInterrupt() = 0;
};

class ConsoleWindow : public Window {
 public:
  // Starts catching SIGINT and SIGTERM; the previous handling comes back
  // when the window is deleted. nullptr (with the reason in `error`) when
  // the signals cannot be caught or another console window exists. The
  // handler is borrowed and must outlive the window.
  static std::unique_ptr<ConsoleWindow> Create(ConsoleWindowHandler* handler,
                                               std::string* error);

  // Runs timers and delivers interrupts until the window is destroyed.
  // Sleeps until the next timer falls due or a signal arrives.
  virtual void RunLoop() = 0;
};

}  // namespace platform

#endif  // PLATFORM_CONSOLE_WINDOW_H_
