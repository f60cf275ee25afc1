// Times of recent events per client network, as the upload limit and the
// sign-in throttle count them, and the forgetting that keeps their memory
// bounded by the networks of the last window.
//
// Not thread-safe: the owner's lock guards it.
#ifndef SERVICE_NETWORK_TIMES_H_
#define SERVICE_NETWORK_TIMES_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>

using NetworkTimes = std::map<std::string, std::deque<int64_t>>;

// Drops the times of `times` at or before `now_ms - window_ms`.
inline void DropTimesBefore(std::deque<int64_t>* times,
                            int64_t now_ms,
                            int64_t window_ms) {
  while (!times->empty() && times->front() <= now_ms - window_ms)
    times->pop_front();
}

// Forgets the networks quiet for a window, at most once a window
// (`last_ms` remembers when it last did).
inline void ForgetQuietNetworks(NetworkTimes* networks,
                                int64_t now_ms,
                                int64_t window_ms,
                                int64_t* last_ms) {
  if (now_ms - *last_ms < window_ms)
    return;
  *last_ms = now_ms;
  for (auto it = networks->begin(); it != networks->end();) {
    if (it->second.empty() || it->second.back() <= now_ms - window_ms)
      it = networks->erase(it);
    else
      ++it;
  }
}

#endif  // SERVICE_NETWORK_TIMES_H_
