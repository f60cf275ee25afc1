// Socket options a server sets on its listening socket that its HTTP
// library does not offer as it needs them.
//
// `socket` is the descriptor the library hands to its socket-options
// callback. Nothing here throws; failures leave the library's choice.
#ifndef PLATFORM_LISTENING_SOCKET_H_
#define PLATFORM_LISTENING_SOCKET_H_

namespace platform {

// Reuse of the address only (no SO_REUSEPORT): a restart binds its port at
// once past TIME-WAIT, while a second server on a port in use still fails
// to start instead of sharing it.
void ReuseAddressOnly(int socket);
// Listens again with room for `backlog` waiting connections: the usual
// small backlog resets the connections of a burst of clients.
void WidenListenBacklog(int socket, int backlog);

}  // namespace platform

#endif  // PLATFORM_LISTENING_SOCKET_H_
