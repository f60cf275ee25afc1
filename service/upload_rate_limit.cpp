#include "service/upload_rate_limit.h"

namespace {

constexpr int64_t kWindowMs = 60000;

}  // namespace

bool UploadRateLimit::Allow(const std::string& network, int64_t now_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  Forget(now_ms);
  std::deque<int64_t>& times = attempts_[network];
  while (!times.empty() && times.front() <= now_ms - kWindowMs)
    times.pop_front();
  const bool allowed = static_cast<int>(times.size()) < per_minute_;
  // A refused attempt is not recorded, so the window holds at most
  // per_minute_ entries and a client that keeps trying is let in again a
  // minute after its last accepted upload.
  if (allowed)
    times.push_back(now_ms);
  return allowed;
}

void UploadRateLimit::Forget(int64_t now_ms) {
  if (now_ms - last_forget_ms_ < kWindowMs)
    return;
  last_forget_ms_ = now_ms;
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    if (it->second.empty() || it->second.back() <= now_ms - kWindowMs)
      it = attempts_.erase(it);
    else
      ++it;
  }
}
