// The services the engine asks of its one window. The shell implements them
// over the desktop's window system; engine tests use a double
// (platform/testing/fake_window.h) and drive the timer themselves.
//
// Every call is made on the window thread, except WakeTimer. None throws.
#ifndef PLATFORM_WINDOW_H_
#define PLATFORM_WINDOW_H_

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Pixel rectangle, right and bottom exclusive.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const Rect& other) const {
    return left == other.left && top == other.top && right == other.right &&
           bottom == other.bottom;
  }
};

// The first button is the default one (Enter); Escape or closing the box
// answers Cancel where there is one.
enum class MessageBoxButtons { kOk, kOkCancel, kRetryCancel };
enum class MessageBoxAnswer { kOk, kCancel, kRetry };

class Window {
 public:
  virtual ~Window() = default;

  // Starts (or restarts) the periodic timer `id`. The loop calls `callback`
  // on the window thread; a tick that falls due while the thread is busy is
  // skipped rather than queued, so ticks never come in bursts.
  virtual void SetTimer(int id,
                        int period_ms,
                        std::function<void()> callback) = 0;
  virtual void KillTimer(int id) = 0;
  // Makes timer `id` fall due at once and wakes the loop if it is waiting,
  // so the callback runs as soon as the window thread is free: once,
  // however often it was asked meanwhile; the timer keeps its period after
  // that. Nothing happens for a timer that is not set when the loop gets
  // to it. The one call any thread may make: a worker that ends makes it so
  // that the next step does not wait for a tick. The caller must make sure
  // the window still exists.
  virtual void WakeTimer(int id) = 0;

  // Marks a rectangle for the next paint; nothing is drawn yet.
  virtual void Invalidate(const Rect& rect) = 0;
  // Paints every invalid rectangle now, even while the window thread is
  // busy and no loop runs.
  virtual void Update() = 0;

  // A modal box owned by the window: the caller gets the answer back only
  // when the user gives it, but the loop keeps running meanwhile (timers
  // tick, the window repaints; it ignores input while the box is open). When
  // the window is destroyed while a box is open, the box closes and answers
  // kCancel.
  virtual MessageBoxAnswer ShowMessageBox(const std::string& text,
                                          const std::string& caption,
                                          MessageBoxButtons buttons) = 0;

  // The factor the window is drawn at: 1 on a 96 dpi display, 2 at 192
  // dpi (in steps of 0.25). Drawing objects lay themselves out at it.
  virtual double Scale() const { return 1.0; }

  // Closes the window; the loop ends once the current callback returns.
  // Calling it again does nothing.
  virtual void Destroy() = 0;
  virtual bool IsDestroyed() const = 0;
};

}  // namespace platform

#endif  // PLATFORM_WINDOW_H_
