// A platform::Window for tests: no display, everything recorded. Tests fire
// the timer themselves (FireTimer, RunUntilDestroyed, RunOnWakesOnly) and
// script the answers of message boxes. Single-threaded like the real
// window: call it from the test's thread only, except WakeTimer.
#ifndef PLATFORM_TESTING_FAKE_WINDOW_H_
#define PLATFORM_TESTING_FAKE_WINDOW_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform {

class FakeWindow : public Window {
 public:
  struct Box {
    std::string text;
    std::string caption;
    MessageBoxButtons buttons = MessageBoxButtons::kOk;
  };

  FakeWindow() = default;
  FakeWindow(const FakeWindow&) = delete;
  FakeWindow& operator=(const FakeWindow&) = delete;

  void SetTimer(int id, int period_ms, std::function<void()> callback) override;
  void KillTimer(int id) override;
  // Counts the request; the loops below fire the timer for it.
  void WakeTimer(int id) override;
  void Invalidate(const Rect& rect) override;
  void Update() override;
  // Records the box, then runs the `while_box_open` action (if set) as the
  // loop behind a modal box would, then answers: kCancel when the window was
  // destroyed meanwhile, else the next scripted answer (kOk when none).
  MessageBoxAnswer ShowMessageBox(const std::string& text,
                                  const std::string& caption,
                                  MessageBoxButtons buttons) override;
  void Destroy() override;
  bool IsDestroyed() const override { return destroyed_; }

  // Calls the callback of timer `id` once; false when that timer is not set.
  bool FireTimer(int id);
  bool HasTimer(int id) const { return timers_.count(id) != 0; }
  int TimerPeriod(int id) const;
  // Fires timer 0 until the window is destroyed or no timer is left,
  // yielding `pause_ms` between ticks so workers get on. Gives up after
  // `max_ticks` (a hung run then shows as a test failure, not a hang).
  void RunUntilDestroyed(int pause_ms = 1, int max_ticks = 200000);
  // Fires timer 0 only when a WakeTimer call asked for it, as a loop whose
  // periodic tick never comes would, until the window is destroyed or no
  // timer is left. False when no wake came for `max_wait_ms` (the run
  // would hang there without its tick).
  bool RunOnWakesOnly(int max_wait_ms = 20000);
  int wake_count() const;

  void QueueAnswer(MessageBoxAnswer answer) { answers_.push_back(answer); }
  void SetWhileBoxOpen(std::function<void()> action) {
    while_box_open_ = std::move(action);
  }

  const std::vector<Rect>& invalidations() const { return invalidations_; }
  int update_count() const { return update_count_; }
  const std::vector<Box>& boxes() const { return boxes_; }
  int destroy_count() const { return destroy_count_; }

 private:
  std::map<int, std::pair<int, std::function<void()>>> timers_;
  std::vector<Rect> invalidations_;
  int update_count_ = 0;
  std::vector<Box> boxes_;
  std::deque<MessageBoxAnswer> answers_;
  std::function<void()> while_box_open_;
  bool destroyed_ = false;
  int destroy_count_ = 0;
  mutable std::mutex wake_mutex_;
  std::condition_variable woken_;
  int wakes_pending_ = 0;
  int wake_count_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_FAKE_WINDOW_H_
