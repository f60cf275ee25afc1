// Whether the web service is worth trying. After three consecutive failed
// sends the service counts as unreachable and queries are not even attempted
// until more than 600 s have passed (measured on the timing channel
// "ServerQueryConnectionTimeoutRetry"); a good send makes it reachable again.
//
// One instance serves the whole process (ServerQuery::SharedReachability).
// Its values are atomics because an asynchronous send may change them while
// another thread runs its own exchange.
#ifndef QUERY_REACHABILITY_H_
#define QUERY_REACHABILITY_H_

#include <atomic>

inline constexpr char kRetryChannel[] = "ServerQueryConnectionTimeoutRetry";
inline constexpr int kFailedSendsBeforeTimeout = 3;
inline constexpr float kRetryWaitSeconds = 600.0f;

class Reachability {
 public:
  bool connected() const { return connected_; }
  int failed_connections() const { return failed_connections_; }
  // The current exchange is the retry after the wait.
  bool retrying() const { return retrying_; }

  // A send failed to reach the service; the third in a row, and every one
  // after it, declares the service unreachable.
  void CountFailedConnection();
  // A send reached the service: reachable, and the count starts over.
  void CountGoodSend();
  // Declares the service unreachable (reported) and starts the wait.
  void ConnectionTimeout();
  // Whether the wait is over (traced).
  bool CheckRetryTime() const;

  // Marks the exchange that goes ahead although the service is unreachable,
  // until EndExchange.
  void StartRetry() { retrying_ = true; }
  void EndExchange() { retrying_ = false; }

  // Back to reachable with no failures.
  void ResetForTesting();

 private:
  std::atomic<bool> connected_{true};
  std::atomic<int> failed_connections_{0};
  std::atomic<bool> retrying_{false};
};

#endif  // QUERY_REACHABILITY_H_
