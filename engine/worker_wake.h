// How a worker that ends tells the window thread at once: it marks itself
// ended and asks the window to run the engine's timer now
// (platform::Window::WakeTimer), so the next step starts without waiting
// for the next tick. The window thread still learns of the end only from
// the timer, and still joins the worker there.
//
// Threads: one object is shared (std::shared_ptr) by the engine and each
// worker body; Fire runs on the worker, everything else on the window
// thread. Disconnect makes sure that no worker reaches the window any more
// (Fire in progress is waited for), so the engine calls it before the
// window can go while a worker it stopped waiting for (the version query)
// may still end. Nothing throws.
#ifndef ENGINE_WORKER_WAKE_H_
#define ENGINE_WORKER_WAKE_H_

#include <atomic>
#include <boost/thread/mutex.hpp>

#include "platform/window.h"

class WorkerWake {
 public:
  // The window whose timer `timer_id` a Fire makes due; null: none.
  void Connect(platform::Window* window, int timer_id);
  void Disconnect();
  // Before a worker starts: it has not ended.
  void Arm() { fired_ = false; }
  // The worker's last act.
  void Fire();
  // The worker armed last has fired: its thread is about to end, so a join
  // waits for no more than that.
  bool Fired() const { return fired_; }

 private:
  boost::mutex mutex_;
  platform::Window* window_ = nullptr;
  int timerId_ = 0;
  std::atomic<bool> fired_{false};
};

#endif  // ENGINE_WORKER_WAKE_H_
