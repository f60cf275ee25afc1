// The same check of Window::WakeTimer for every window kind: a wake asked
// for from another thread must run its timer long before its period.
#ifndef TESTS_PLATFORM_WAKE_CHECK_H_
#define TESTS_PLATFORM_WAKE_CHECK_H_

#include <string>
#include <thread>

// Runs `window`'s loop with an hour-long timer 0, wakes it from another
// thread and answers which timer ended the loop: "wake" as it should, or
// "fallback" (a 20 s timer that only keeps a lost wake from hanging).
template <typename LoopWindow>
std::string TimerThatEndsTheLoopAfterAWake(LoopWindow& window) {
  std::string ended_by;
  window.SetTimer(0, 3600000, [&] {
    ended_by = "wake";
    window.Destroy();
  });
  window.SetTimer(1, 20000, [&] {
    ended_by = "fallback";
    window.Destroy();
  });
  std::thread worker([&window] { window.WakeTimer(0); });
  window.RunLoop();
  worker.join();
  return ended_by;
}

#endif  // TESTS_PLATFORM_WAKE_CHECK_H_
