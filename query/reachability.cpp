#include "query/reachability.h"

#include "query/server_query.h"
#include "support/report.h"
#include "support/timing.h"

namespace {

ConnectionStateHook g_connection_hook = nullptr;
OnlineStateHook g_online_hook = nullptr;
NetworkPermissionHook g_permission_hook = nullptr;

}  // namespace

void SetConnectionStateHook(ConnectionStateHook hook) {
  g_connection_hook = hook;
}

void SetOnlineStateHook(OnlineStateHook hook) {
  g_online_hook = hook;
}

void SetNetworkPermissionHook(NetworkPermissionHook hook) {
  g_permission_hook = hook;
}

void NotifyConnectionState(int state) {
  if (g_connection_hook != nullptr)
    g_connection_hook(state);
}

void NotifyOnlineState(int state) {
  if (g_online_hook != nullptr)
    g_online_hook(state);
}

bool HasNetworkPermission() {
  return g_permission_hook == nullptr || g_permission_hook();
}

bool HasNetworkPermissionHook() {
  return g_permission_hook != nullptr;
}

Reachability& QueryReachability() {
  static Reachability state;
  return state;
}

void ResetReachabilityForTesting() {
  Reachability& state = QueryReachability();
  state.connected = true;
  state.failedConnections = 0;
  state.retrying = false;
}

void ServerQuery::ConnectionTimeout() {
  Reachability& state = QueryReachability();
  ErrorReport(
      "ServerQuery:ConnectionTimeout(): Unable to contact server after %i "
      "tries; the server may be down.",
      state.failedConnections.load());
  state.connected = false;
  NotifyConnectionState(0);
  StartTiming(kRetryChannel);
}

bool ServerQuery::CheckRetryTime() {
  const float elapsed = CheckTiming(kRetryChannel);
  DebugTrace(
      "ServerQuery::CheckRetryTime(): Checking if we can retry connection; "
      "%f seconds elapsed\n",
      static_cast<double>(elapsed));
  return elapsed > kRetryWaitSeconds;
}

// The count is not reset here, so every failed retry declares the service
// unreachable again and restarts the wait.
void ServerQuery::CountFailedConnection() {
  const int count = ++QueryReachability().failedConnections;
  DebugTrace("ServerQuery::ConnectionTimeout(): %i failed connections\n",
             count);
  if (count >= kFailedSendsBeforeTimeout)
    ConnectionTimeout();
}
