#include "engine/worker_wake.h"

#include <boost/thread/lock_guard.hpp>

void WorkerWake::Connect(platform::Window* window, int timer_id) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  window_ = window;
  timerId_ = timer_id;
}

void WorkerWake::Disconnect() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  window_ = nullptr;
}

void WorkerWake::Fire() {
  // Set before the wake: the timer it brings must find the worker ended.
  fired_ = true;
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (window_ != nullptr)
    window_->WakeTimer(timerId_);
}
