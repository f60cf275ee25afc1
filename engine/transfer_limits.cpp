#include "engine/transfer_limits.h"

#include <algorithm>

namespace {

constexpr int64_t kStreamRatio = 16;
constexpr int64_t kStreamAllowance = 16LL * 1024 * 1024;
// Readings closer together than this are merged: libcurl reports every
// block it receives, and a window needs only a reading a second or so.
constexpr int64_t kReadingStepMs = 1000;

}  // namespace

int64_t BodyLimit(int64_t announced, int64_t free_bytes) {
  if (announced >= 0)
    return announced;
  return free_bytes >= 0 ? free_bytes : kNoLimit;
}

int64_t StreamBudget(int64_t arrived, int64_t room) {
  // Beyond this the product would overflow; no disk is that large.
  constexpr int64_t kHuge = INT64_MAX / (2 * kStreamRatio);
  const int64_t allowed =
      kStreamRatio * std::min(std::max<int64_t>(arrived, 0), kHuge) +
      kStreamAllowance;
  return std::max<int64_t>(0, std::min(allowed, room));
}

TransferPace::TransferPace(int64_t window_seconds, int64_t min_bytes_per_second)
    : window_ms_(window_seconds * 1000), min_rate_(min_bytes_per_second) {}

void TransferPace::Restart(int64_t now_ms) {
  readings_.clear();
  readings_.push_back(Reading{now_ms, 0});
  too_slow_ = false;
}

void TransferPace::Add(int64_t now_ms, int64_t total) {
  if (readings_.empty()) {
    readings_.push_back(Reading{now_ms, total});
    return;
  }
  if (now_ms < readings_.back().time_ms)
    return;
  const size_t count = readings_.size();
  if (count >= 2 && now_ms - readings_[count - 2].time_ms < kReadingStepMs)
    readings_.back() = Reading{now_ms, total};
  else
    readings_.push_back(Reading{now_ms, total});
  const int64_t window_start = now_ms - window_ms_;
  while (readings_.size() >= 2 && readings_[1].time_ms <= window_start)
    readings_.pop_front();
  const Reading& first = readings_.front();
  if (first.time_ms > window_start || window_ms_ <= 0)
    return;
  // Over the whole span, which is the window or a little more.
  const int64_t elapsed_ms = now_ms - first.time_ms;
  if ((total - first.total) * 1000 < min_rate_ * elapsed_ms)
    too_slow_ = true;
}
