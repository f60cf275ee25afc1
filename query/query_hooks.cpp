/*
 * Keeps the four optional host hooks in file-level function pointers. The setters overwrite them,
 * and each wrapper calls its hook only when one is set, otherwise falling back to a fixed default.
 */
#include "query/query_hooks.h"

namespace {

// These are plain pointers with no lock, so reading them from several threads relies on setting
// them only at start-up.
ConnectionStateHook g_connection_hook = nullptr;
OnlineStateHook g_online_hook = nullptr;
NetworkPermissionHook g_permission_hook = nullptr;
PendingFolderHook g_pending_folder_hook = nullptr;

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

void SetPendingFolderHook(PendingFolderHook hook) {
  g_pending_folder_hook = hook;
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
  // With no hook installed, network use is allowed; only an installed hook that returns false
  // forbids it.
  return g_permission_hook == nullptr || g_permission_hook();
}

const char* PendingFolderFromHost() {
  return g_pending_folder_hook != nullptr ? g_pending_folder_hook() : nullptr;
}
