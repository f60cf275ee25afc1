#include "platform/linux/x11_event_wait.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace platform {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::unique_ptr<X11EventWait> X11EventWait::Create(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  const XlibFunctions* xlib = Xlib();
  if (!xlib || !SDL_GetWindowWMInfo(window, &info) ||
      info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
    return nullptr;
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0)
    return nullptr;
  return std::unique_ptr<X11EventWait>(
      new X11EventWait(xlib, info.info.x11.display, wake_fd));
#else
  (void)window;
  return nullptr;
#endif
}

X11EventWait::X11EventWait(const XlibFunctions* xlib,
                           Display* display,
                           int wake_fd)
    : xlib_(xlib),
      display_(display),
      connection_fd_(ConnectionNumber(display)),
      wake_fd_(wake_fd),
      last_pump_(NowMs()) {}

X11EventWait::~X11EventWait() {
  close(wake_fd_);
}

bool X11EventWait::PumpNow(int64_t now) {
  last_pump_ = now;
  return true;
}

bool X11EventWait::Wait(int64_t limit_ms) {
  // XPending also sends what Xlib buffered; a poll alone would wait for
  // the answer to a request that never left.
  if (xlib_->pending(display_) > 0)
    return PumpNow(NowMs());
  pollfd fds[2] = {{connection_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const int timeout = limit_ms < 0 ? -1
                      : limit_ms > INT32_MAX ? INT32_MAX
                                             : static_cast<int>(limit_ms);
  const int ready = poll(fds, 2, timeout);
  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    if (read(wake_fd_, &count, sizeof count) < 0) {
      // Already drained by an earlier wake-up: nothing is lost.
    }
  }
  const int64_t now = NowMs();
  // A failed poll is a signal (EINTR) in all but name: let SDL look.
  if (ready < 0 || fds[0].revents != 0 || now - last_pump_ >= kPumpEveryMs)
    return PumpNow(now);
  return false;
}

void X11EventWait::Wake() {
  const uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full: a wake is pending already.
  }
}

}  // namespace platform
