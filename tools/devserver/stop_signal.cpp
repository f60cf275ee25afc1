/*
 * A mutex-guarded flag whose condition variable wakes waiting replies when Set changes it.
 */
#include "tools/devserver/stop_signal.h"

void StopSignal::Set(bool stopping) {
  std::lock_guard<std::mutex> guard(lock_);
  stopping_ = stopping;
  changed_.notify_all();
}

bool StopSignal::Stopping() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stopping_;
}

bool StopSignal::Wait(std::chrono::microseconds duration) const {
  std::unique_lock<std::mutex> guard(lock_);
  // When already stopping, this returns false at once.
  return !changed_.wait_for(guard, duration, [this] { return stopping_; });
}
