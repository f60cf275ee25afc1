// The server's side of its own connections, found by their ports. The HTTP
// library does not hand its connection sockets to the handlers, and the
// stall fault and the stop need them.
#ifndef TOOLS_DEVSERVER_CONNECTION_SOCKETS_H_
#define TOOLS_DEVSERVER_CONNECTION_SOCKETS_H_

#include <vector>

// The sockets of this process whose own port is `local_port` and whose
// peer's port is `remote_port` (any, when -1).
std::vector<int> ConnectionSockets(int local_port, int remote_port);

#endif  // TOOLS_DEVSERVER_CONNECTION_SOCKETS_H_
