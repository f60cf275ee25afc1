// Whether the server is stopping, for the replies that wait on purpose
// (delay, rate, stall): they end early once it is.
#ifndef TOOLS_DEVSERVER_STOP_SIGNAL_H_
#define TOOLS_DEVSERVER_STOP_SIGNAL_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

// Every operation may be called from any thread.
class StopSignal {
 public:
  void Set(bool stopping);
  bool Stopping() const;
  // Waits `duration`, or less when the stop comes first; false then.
  bool Wait(std::chrono::microseconds duration) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
};

#endif  // TOOLS_DEVSERVER_STOP_SIGNAL_H_
