// Slows password guessing at the dashboard's sign-in: after
// kFreeFailedLogins failed sign-ins within a minute from one client network,
// each further attempt from it is refused unheard until a delay has passed
// since its last failure, and the delay doubles with every further failure
// (1 s, 2 s, 4 s... at most kMaxLoginDelayMs). A success forgets the
// network's failures; networks quiet for a minute are forgotten, so memory
// stays bounded by the networks of the last minute. Each replica counts its
// own.
//
// Threads: any; one lock. Times are milliseconds of a steady clock, given
// by the caller.
#ifndef SERVICE_LOGIN_THROTTLE_H_
#define SERVICE_LOGIN_THROTTLE_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "service/network_times.h"

inline constexpr int kFreeFailedLogins = 10;
inline constexpr int64_t kMaxLoginDelayMs = 60000;

class LoginThrottle {
 public:
  // 0 when `network` may try now, else how many ms it must still wait.
  int64_t WaitMs(const std::string& network, int64_t now_ms);
  // Records a failure; returns the failures of the last minute.
  int Failed(const std::string& network, int64_t now_ms);
  void Succeeded(const std::string& network);

 private:
  void Forget(int64_t now_ms);

  std::mutex lock_;
  NetworkTimes failures_;
  int64_t last_forget_ms_ = 0;
};

#endif  // SERVICE_LOGIN_THROTTLE_H_
