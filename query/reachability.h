// Whether the web service is worth trying. After three consecutive failed
// sends the service counts as unreachable and queries are not even attempted
// until more than 600 s have passed (measured on the timing channel
// "ServerQueryConnectionTimeoutRetry"); a good send makes it reachable again.
//
// The state is process-wide and shared by every query. The three values are
// atomics because an asynchronous send may change them while another thread
// runs its own exchange. The hooks are set once at start-up.
#ifndef QUERY_REACHABILITY_H_
#define QUERY_REACHABILITY_H_

#include <atomic>

// Told 1 when the service answered, 0 when it was declared unreachable.
using ConnectionStateHook = void (*)(int state);
// Told 0 for an offline reply, 1 for a reply that was accepted.
using OnlineStateHook = void (*)(int state);
// May forbid connecting and replaying pending queries.
using NetworkPermissionHook = bool (*)();

void SetConnectionStateHook(ConnectionStateHook hook);
void SetOnlineStateHook(OnlineStateHook hook);
void SetNetworkPermissionHook(NetworkPermissionHook hook);

// Each calls the hook when installed; the permission answers true without.
void NotifyConnectionState(int state);
void NotifyOnlineState(int state);
bool HasNetworkPermission();
// Whether a permission hook is installed at all.
bool HasNetworkPermissionHook();

struct Reachability {
  std::atomic<bool> connected{true};
  std::atomic<int> failedConnections{0};
  // The current exchange is the retry after the wait.
  std::atomic<bool> retrying{false};
};

// The one state of the process.
Reachability& QueryReachability();

// Back to reachable with no failures; for tests.
void ResetReachabilityForTesting();

inline constexpr char kRetryChannel[] = "ServerQueryConnectionTimeoutRetry";
inline constexpr int kFailedSendsBeforeTimeout = 3;
inline constexpr float kRetryWaitSeconds = 600.0f;

#endif  // QUERY_REACHABILITY_H_
