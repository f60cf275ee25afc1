/*
 * StartTiming stores a start time per named channel. CheckTiming returns the seconds since that
 * start, or reports an error and returns 0 for a channel never started. Time comes from
 * steady_clock unless a test clock is set.
 */
#include "support/timing.h"

#include <unordered_map>

#include "support/report.h"

namespace {

struct TimingElement {
  std::chrono::steady_clock::time_point startTime;
};

TimingClock g_clock = nullptr;

std::unordered_map<std::string, TimingElement>& Channels() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* channels = new std::unordered_map<std::string, TimingElement>;
  return *channels;
}

std::chrono::steady_clock::time_point Now() {
  return g_clock != nullptr ? g_clock() : std::chrono::steady_clock::now();
}

}  // namespace

void StartTiming(const std::string& channel) {
  // operator[] creates the channel on first use; a later start overwrites the time.
  Channels()[channel].startTime = Now();
}

float CheckTiming(const std::string& channel) {
  auto it = Channels().find(channel);
  if (it == Channels().end()) {
    ErrorReport("Cannot CheckTiming on a channel that does not yet exist (%s)",
                channel.c_str());
    return 0.0f;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      Now() - it->second.startTime);
  // 1500000 microseconds gives 1.5 seconds.
  return static_cast<float>(elapsed.count()) * 1e-6f;
}

void SetTimingClockForTesting(TimingClock clock) {
  g_clock = clock;
}
