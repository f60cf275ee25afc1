// The periodic timers of a window loop: when each falls due next and which
// are due now. Each timer keeps an absolute schedule (start + n * period),
// so a slow callback does not make it drift; ticks missed while the thread
// was busy are skipped, never delivered in a burst.
//
// Times are milliseconds of any monotonic clock, passed in, so the rules can
// be checked without waiting. Not thread-safe: the window thread only.
#ifndef PLATFORM_COMMON_TIMER_SCHEDULE_H_
#define PLATFORM_COMMON_TIMER_SCHEDULE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

class TimerSchedule {
 public:
  // Starts or restarts timer `id`: first due one period after `now`. A
  // period below 1 ms counts as 1 ms.
  void Set(int id, int period_ms, std::function<void()> callback, int64_t now);
  void Kill(int id);
  // Timer `id` falls due at `now`; from its next run on it keeps its
  // period. Nothing for a timer that is not set.
  void MakeDue(int id, int64_t now);
  void Clear() { timers_.clear(); }
  bool Has(int id) const { return timers_.count(id) != 0; }
  bool Empty() const { return timers_.empty(); }

  // Milliseconds from `now` until the earliest deadline (0 when one is
  // already due), or -1 with no timers.
  int64_t TimeUntilNext(int64_t now) const;

  // Runs the callback of every timer due at `now`, once each, then moves
  // its deadline to the first one after `now`. A callback may set, kill or
  // re-enter (through a nested loop) freely: a timer whose callback is still
  // running is not called again, and a timer killed or restarted by a
  // callback keeps what the callback did. `clock` is read again after each
  // callback so the next deadline follows the real time.
  void RunDue(const std::function<int64_t()>& clock);

 private:
  struct Timer {
    int64_t period = 1;
    int64_t deadline = 0;
    uint64_t generation = 0;
    bool running = false;
    std::function<void()> callback;
  };

  std::vector<int> DueIds(int64_t now) const;
  void RunOne(int id, const std::function<int64_t()>& clock);

  std::map<int, Timer> timers_;
  uint64_t next_generation_ = 1;
};

// Wakes that other threads ask for (Window::WakeTimer), kept until the
// window thread hands them to its schedule. Add is thread-safe.
class TimerWakes {
 public:
  void Add(int id);
  // Window thread: every timer asked for since the last call falls due at
  // `now`.
  void MakeDue(TimerSchedule* schedule, int64_t now);

 private:
  std::mutex mutex_;
  std::vector<int> ids_;
};

}  // namespace platform

#endif  // PLATFORM_COMMON_TIMER_SCHEDULE_H_
