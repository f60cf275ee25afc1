// Waiting for the window's input on X11 without entering SDL's event pump
// on every wake-up. SDL's own wait pumps its whole event machinery when it
// is entered and again when it wakes, a dozen reads of the X connection
// that find nothing; with the engine's 10 ms timer that was most of what
// the window thread cost while a package downloads. This waits with one
// poll on the X connection and a wake descriptor of its own, and tells the
// caller when a pump is due:
// - the connection has something to read, or Xlib already holds events
//   (read together with a reply, a paint's for instance);
// - a signal interrupted the wait: SDL turns SIGINT and SIGTERM into a
//   quit event only when it pumps;
// - the last pump is kPumpEveryMs old: SDL settles focus changes against
//   deadlines of its own inside the pump.
//
// Window thread only, except Wake. Nothing throws.
#ifndef PLATFORM_LINUX_X11_EVENT_WAIT_H_
#define PLATFORM_LINUX_X11_EVENT_WAIT_H_

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "platform/linux/xlib_functions.h"

namespace platform {

class X11EventWait {
 public:
  // A pump is due at the first wake-up this long after the last one.
  static constexpr int64_t kPumpEveryMs = 100;

  // nullptr when `window` is not on X11 (or no descriptor can be made):
  // the caller then waits as SDL does.
  static std::unique_ptr<X11EventWait> Create(SDL_Window* window);
  ~X11EventWait();
  X11EventWait(const X11EventWait&) = delete;
  X11EventWait& operator=(const X11EventWait&) = delete;

  // Waits at most `limit_ms` (negative: without a limit) for input or a
  // Wake; true when SDL's pump should run now. The periodic pump never
  // shortens the wait: an idle window wakes no more often for it.
  bool Wait(int64_t limit_ms);
  // Any thread: ends the current Wait, or the next one, at once.
  void Wake();

 private:
  X11EventWait(const XlibFunctions* xlib, Display* display, int wake_fd);
  bool PumpNow(int64_t now);

  const XlibFunctions* xlib_;
  Display* display_;
  int connection_fd_;
  int wake_fd_;
  int64_t last_pump_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_X11_EVENT_WAIT_H_
