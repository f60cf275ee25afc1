// Named timing channels that measure elapsed seconds. Used by the window
// thread only; there is no lock.
//
// Elapsed time is read from a monotonic clock, so a change of the wall clock
// or of daylight-saving time can neither end a wait early nor make it
// endless.
#ifndef SUPPORT_TIMING_H_
#define SUPPORT_TIMING_H_

#include <chrono>
#include <string>

// Creates the channel when missing and (re)starts it now.
void StartTiming(const std::string& channel);
// Seconds since the channel was started; reports an error and answers 0 for
// a channel that was never started.
float CheckTiming(const std::string& channel);

// Replaces the clock the channels read (null restores the real one), so
// tests can let ten minutes pass in no time.
using TimingClock = std::chrono::steady_clock::time_point (*)();
void SetTimingClockForTesting(TimingClock clock);

#endif  // SUPPORT_TIMING_H_
