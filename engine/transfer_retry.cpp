/*
 * Classifies a transfer result as retryable, computes the wait before a retry, and parses a
 * numeric Retry-After value.
 */
#include "engine/transfer_retry.h"

#include <algorithm>
#include <cctype>
#include <cmath>

bool IsTransient(const TransferResult& result) {
  using Kind = TransferResult::Kind;
  if (result.kind == Kind::kHttpStatus) {
    switch (result.status) {
      case 408:
      case 429:
      case 500:
      case 502:
      case 503:
      case 504:
        return true;
      default:
        return false;
    }
  }
  // Only HTTP statuses and network failures can be transient; every other kind is final.
  if (result.kind != Kind::kNetwork)
    return false;
  switch (result.failure.kind) {
    case NetworkFailure::Kind::kRefused:
    case NetworkFailure::Kind::kTimedOut:
    case NetworkFailure::Kind::kCut:
      return true;
    default:
      return false;
  }
}

int64_t RetryDelayMs(int32_t retry,
                     int64_t base_ms,
                     double jitter,
                     int64_t retry_after_seconds) {
  // The server's value wins and gets no jitter: 120 becomes 60000 ms.
  if (retry_after_seconds >= 0)
    return std::min(retry_after_seconds, kMaxRetryAfterSeconds) * 1000;
  // A retry of 0 or below counts as the first; the cap of 30 keeps the shift well inside int64.
  const int32_t doublings = std::clamp(retry, 1, 30) - 1;
  const double plain = static_cast<double>(base_ms) *
                       static_cast<double>(int64_t{1} << doublings);
  const double spread = 1.0 + 0.2 * std::clamp(jitter, -1.0, 1.0);
  // Retry 3, base 1000, jitter 0.5: 1000 * 4 * 1.1 = 4400 ms.
  return static_cast<int64_t>(std::llround(plain * spread));
}

int64_t ParseRetryAfter(const std::string& value) {
  size_t begin = 0;
  size_t end = value.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(value[begin])))
    ++begin;
  while (end > begin &&
         std::isspace(static_cast<unsigned char>(value[end - 1])))
    --end;
  // At most nine digits keeps seconds below 10^9, so the loop cannot overflow; a blank value gives
  // -1.
  if (begin == end || end - begin > 9)
    return -1;
  int64_t seconds = 0;
  for (size_t i = begin; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(value[i])))
      return -1;
    seconds = seconds * 10 + (value[i] - '0');
  }
  return seconds;
}
