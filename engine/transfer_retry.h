// When a package transfer tries again, and after how long. A transient
// failure (the connection refused, reset or silent once the transfer has
// begun, a body cut short, HTTP 408, 429, 500, 502, 503, 504) is retried up
// to kMaxRetries times with exponential back-off: the base delay, then
// twice it, four times... (1, 2, 4, 8, 16 s with the usual base of 1 s),
// each within ±20% so that many clients cut off at once do not come back
// at once; a server's Retry-After of up to kMaxRetryAfterSeconds takes the
// back-off's place. Anything else (404, 403, a refused certificate, a full
// disk, a body too long or too slow, a sign-in page) is final.
//
// Pure functions: any thread, nothing throws.
#ifndef ENGINE_TRANSFER_RETRY_H_
#define ENGINE_TRANSFER_RETRY_H_

#include <cstdint>
#include <string>

#include "engine/package_transfer.h"

inline constexpr int32_t kMaxRetries = 5;
inline constexpr int64_t kMaxRetryAfterSeconds = 60;
inline constexpr int64_t kDefaultRetryBaseMs = 1000;

bool IsTransient(const TransferResult& result);

// The wait before retry number `retry` (1 for the first) in milliseconds:
// `base_ms` doubled per retry before it, times 1 + 0.2 * `jitter` (jitter
// in [-1, 1]); `retry_after_seconds` when it is 0 or more (at most
// kMaxRetryAfterSeconds).
int64_t RetryDelayMs(int32_t retry,
                     int64_t base_ms,
                     double jitter,
                     int64_t retry_after_seconds);

// A Retry-After value in seconds: a plain count only (a date, or anything
// else, is -1).
int64_t ParseRetryAfter(const std::string& value);

#endif  // ENGINE_TRANSFER_RETRY_H_
