// At most kUploadsPerMinute uploads a minute from one client network: a
// client that posts logs in a loop fills neither the database nor the
// dashboard. Accepted attempts count, within a sliding
// window of one minute. Networks quiet for a minute are forgotten, so the
// memory stays bounded by the clients of the last minute.
//
// Threads: any; one lock. Times are milliseconds of a steady clock, given
// by the caller.
#ifndef SERVICE_UPLOAD_RATE_LIMIT_H_
#define SERVICE_UPLOAD_RATE_LIMIT_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "service/network_times.h"

inline constexpr int kUploadsPerMinute = 60;

class UploadRateLimit {
 public:
  explicit UploadRateLimit(int per_minute = kUploadsPerMinute)
      : per_minute_(per_minute) {}

  // True when `network` may upload now (and counts the attempt).
  bool Allow(const std::string& network, int64_t now_ms);

 private:
  void Forget(int64_t now_ms);

  const int per_minute_;
  std::mutex lock_;
  NetworkTimes attempts_;
  int64_t last_forget_ms_ = 0;
};

#endif  // SERVICE_UPLOAD_RATE_LIMIT_H_
