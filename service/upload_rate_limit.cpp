#include "service/upload_rate_limit.h"

namespace {

constexpr int64_t kWindowMs = 60000;

}  // namespace

bool UploadRateLimit::Allow(const std::string& network, int64_t now_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  Forget(now_ms);
  std::deque<int64_t>& times = attempts_[network];
  DropTimesBefore(&times, now_ms, kWindowMs);
  const bool allowed = static_cast<int>(times.size()) < per_minute_;
  // A refused attempt is not recorded, so the window holds at most
  // per_minute_ entries and a client that keeps trying is let in again a
  // minute after its last accepted upload.
  if (allowed)
    times.push_back(now_ms);
  return allowed;
}

void UploadRateLimit::Forget(int64_t now_ms) {
  ForgetQuietNetworks(&attempts_, now_ms, kWindowMs, &last_forget_ms_);
}
