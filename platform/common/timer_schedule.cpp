#include "platform/common/timer_schedule.h"

#include <algorithm>
#include <utility>

namespace platform {

void TimerSchedule::Set(int id,
                        int period_ms,
                        std::function<void()> callback,
                        int64_t now) {
  Timer& timer = timers_[id];
  timer.period = std::max(period_ms, 1);
  timer.deadline = now + timer.period;
  timer.generation = next_generation_++;
  timer.callback = std::move(callback);
  // A restart from inside its own callback keeps the running mark, so the
  // nested loops of that callback still leave it alone.
}

void TimerSchedule::Kill(int id) {
  timers_.erase(id);
}

void TimerSchedule::MakeDue(int id, int64_t now) {
  auto it = timers_.find(id);
  if (it != timers_.end())
    it->second.deadline = std::min(it->second.deadline, now);
}

int64_t TimerSchedule::TimeUntilNext(int64_t now) const {
  int64_t best = -1;
  for (const auto& entry : timers_) {
    const Timer& timer = entry.second;
    if (timer.running)
      continue;
    const int64_t wait = std::max<int64_t>(timer.deadline - now, 0);
    if (best < 0 || wait < best)
      best = wait;
  }
  return best;
}

std::vector<int> TimerSchedule::DueIds(int64_t now) const {
  std::vector<int> due;
  for (const auto& entry : timers_) {
    if (!entry.second.running && entry.second.deadline <= now)
      due.push_back(entry.first);
  }
  return due;
}

void TimerSchedule::RunDue(const std::function<int64_t()>& clock) {
  for (int id : DueIds(clock()))
    RunOne(id, clock);
}

void TimerSchedule::RunOne(int id, const std::function<int64_t()>& clock) {
  auto it = timers_.find(id);
  // Killed, entered or already run (by a nested loop) since the round began.
  if (it == timers_.end() || it->second.running ||
      it->second.deadline > clock())
    return;
  const uint64_t generation = it->second.generation;
  it->second.running = true;
  // A copy: the callback may replace or erase its own timer.
  const std::function<void()> callback = it->second.callback;
  if (callback)
    callback();
  it = timers_.find(id);
  if (it == timers_.end())
    return;
  it->second.running = false;
  if (it->second.generation != generation)
    return;  // restarted by the callback: its new schedule stands
  Timer& timer = it->second;
  const int64_t now = clock();
  if (timer.deadline <= now) {
    const int64_t missed = (now - timer.deadline) / timer.period + 1;
    timer.deadline += missed * timer.period;
  }
}

void TimerWakes::Add(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ids_.push_back(id);
}

void TimerWakes::MakeDue(TimerSchedule* schedule, int64_t now) {
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ids.swap(ids_);
  }
  for (int id : ids)
    schedule->MakeDue(id, now);
}

}  // namespace platform
