/*
 * Records every window call, keeps timers in a map keyed by id that only the test's own calls
 * fire, and scripts message box answers. WakeTimer is the one path from other threads: it counts
 * under wake_mutex_ and signals woken_, which RunOnWakesOnly waits on before firing timer 0.
 * Destroy clears the timers, which ends both run loops.
 */
#include "platform/testing/fake_window.h"

#include <chrono>
#include <thread>

namespace platform {

void FakeWindow::SetTimer(int id,
                          int period_ms,
                          std::function<void()> callback) {
  // Setting an id that exists replaces its period and callback, as a restart.
  timers_[id] = {period_ms, std::move(callback)};
}

void FakeWindow::KillTimer(int id) {
  timers_.erase(id);
}

void FakeWindow::WakeTimer(int) {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  // wakes_pending_ is cleared by RunOnWakesOnly, while wake_count_ keeps the total for tests.
  ++wakes_pending_;
  ++wake_count_;
  woken_.notify_all();
}

int FakeWindow::wake_count() const {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  return wake_count_;
}

bool FakeWindow::RunOnWakesOnly(int max_wait_ms) {
  while (!destroyed_ && HasTimer(0)) {
    {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      // The predicate makes a wake that came before the wait count at once; a timeout answers
      // false.
      if (!woken_.wait_for(lock, std::chrono::milliseconds(max_wait_ms),
                           [this] { return wakes_pending_ > 0; }))
        return false;
      // Three wakes in a row still fire the timer once.
      wakes_pending_ = 0;
    }
    // Fired outside the lock, so the callback may call WakeTimer without deadlocking.
    FireTimer(0);
  }
  return true;
}

void FakeWindow::Invalidate(const Rect& rect) {
  invalidations_.push_back(rect);
}

void FakeWindow::Update() {
  ++update_count_;
}

MessageBoxAnswer FakeWindow::ShowMessageBox(const std::string& text,
                                            const std::string& caption,
                                            MessageBoxButtons buttons) {
  boxes_.push_back(Box{text, caption, buttons});
  if (while_box_open_) {
    // Taken out first: the action may open a box of its own.
    std::function<void()> action = std::move(while_box_open_);
    while_box_open_ = nullptr;
    action();
  }
  // Checked after the action, which may have destroyed the window.
  if (destroyed_)
    return MessageBoxAnswer::kCancel;
  if (answers_.empty())
    return MessageBoxAnswer::kOk;
  MessageBoxAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void FakeWindow::Destroy() {
  if (destroyed_)
    return;
  destroyed_ = true;
  ++destroy_count_;
  // A destroyed window runs no timers any more.
  timers_.clear();
}

bool FakeWindow::FireTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end())
    return false;
  // A copy: the callback may kill or replace its own timer.
  std::function<void()> callback = it->second.second;
  callback();
  return true;
}

int FakeWindow::TimerPeriod(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second.first;
}

void FakeWindow::RunUntilDestroyed(int pause_ms, int max_ticks) {
  for (int tick = 0; tick < max_ticks && !destroyed_; ++tick) {
    // Ends once timer 0 is gone, whether killed or cleared by Destroy.
    if (!FireTimer(0))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
}

}  // namespace platform
