/*
 * Counts failed logins per network in a one-minute window under a lock, and turns those past the
 * free ones into a doubling wait after the latest failure; a success clears the network.
 */
#include "service/login_throttle.h"

#include <algorithm>

namespace {

constexpr int64_t kWindowMs = 60000;

}  // namespace

int64_t LoginThrottle::WaitMs(const std::string& network, int64_t now_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  Forget(now_ms);
  auto found = failures_.find(network);
  if (found == failures_.end())
    return 0;
  std::deque<int64_t>& times = found->second;
  DropTimesBefore(&times, now_ms, kWindowMs);
  const int excess = static_cast<int>(times.size()) - kFreeFailedLogins;
  if (excess < 0)
    return 0;
  // Each failure past the free ones doubles the delay from one second, so an excess of 3 gives
  // 8000 ms, capped at kMaxLoginDelayMs; the shift stops at 16.
  const int64_t delay = std::min<int64_t>(
      kMaxLoginDelayMs, int64_t{1000} << std::min(excess, 16));
  return std::max<int64_t>(0, times.back() + delay - now_ms);
}

int LoginThrottle::Failed(const std::string& network, int64_t now_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  std::deque<int64_t>& times = failures_[network];
  DropTimesBefore(&times, now_ms, kWindowMs);
  times.push_back(now_ms);
  return static_cast<int>(times.size());
}

void LoginThrottle::Succeeded(const std::string& network) {
  std::lock_guard<std::mutex> guard(lock_);
  failures_.erase(network);
}

void LoginThrottle::Forget(int64_t now_ms) {
  ForgetQuietNetworks(&failures_, now_ms, kWindowMs, &last_forget_ms_);
}
