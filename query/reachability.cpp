/*
 * Applies the unreachable-service rule using atomic fields. Failed connections count up, and from
 * the third one on each failure clears connected_, tells the host hook and restarts the retry
 * timer. A good send zeroes the count. CheckRetryTime compares the timer against the wait.
 */
#include "query/reachability.h"

#include "query/query_hooks.h"
#include "support/report.h"
#include "support/timing.h"

// The count is not reset here, so every failed retry declares the service
// unreachable again and restarts the wait.
void Reachability::CountFailedConnection() {
  // The check uses this call's own incremented value, so it sees a consistent count even when
  // another thread counts at the same time.
  const int count = ++failed_connections_;
  DebugTrace("ServerQuery::ConnectionTimeout(): %i failed connections\n",
             count);
  if (count >= kFailedSendsBeforeTimeout)
    ConnectionTimeout();
}

void Reachability::CountGoodSend() {
  failed_connections_ = 0;
  connected_ = true;
}

void Reachability::ConnectionTimeout() {
  ErrorReport(
      "ServerQuery:ConnectionTimeout(): Unable to contact server after %i "
      "tries; the server may be down.",
      failed_connections_.load());
  connected_ = false;
  NotifyConnectionState(0);
  StartTiming(kRetryChannel);
}

bool Reachability::CheckRetryTime() const {
  const float elapsed = CheckTiming(kRetryChannel);
  DebugTrace(
      "ServerQuery::CheckRetryTime(): Checking if we can retry connection; "
      "%f seconds elapsed\n",
      static_cast<double>(elapsed));
  // The comparison is strict, so at exactly 600 s the wait still holds.
  return elapsed > kRetryWaitSeconds;
}

void Reachability::ResetForTesting() {
  connected_ = true;
  failed_connections_ = 0;
  retrying_ = false;
}
