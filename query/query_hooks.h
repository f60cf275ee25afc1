// What a host program may plug into the query library: to be told when the
// service's state changes, to forbid network use, and to name the folder of
// pending queries. Each hook is optional; this installer sets none. Hooks
// are set once at start-up, before any query is sent.
#ifndef QUERY_QUERY_HOOKS_H_
#define QUERY_QUERY_HOOKS_H_

// Told 1 when the service answered, 0 when it was declared unreachable.
using ConnectionStateHook = void (*)(int state);
// Told 0 for an offline reply, 1 for a reply that was accepted.
using OnlineStateHook = void (*)(int state);
// May forbid connecting and replaying pending queries.
using NetworkPermissionHook = bool (*)();
// Names the pending folder; null means none. Without it nothing is saved or
// replayed.
using PendingFolderHook = const char* (*)();

void SetConnectionStateHook(ConnectionStateHook hook);
void SetOnlineStateHook(OnlineStateHook hook);
void SetNetworkPermissionHook(NetworkPermissionHook hook);
void SetPendingFolderHook(PendingFolderHook hook);

// Each calls the hook when installed; the permission answers true without,
// the folder null.
void NotifyConnectionState(int state);
void NotifyOnlineState(int state);
bool HasNetworkPermission();
const char* PendingFolderFromHost();

#endif  // QUERY_QUERY_HOOKS_H_
