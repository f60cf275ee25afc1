/*
 * Sets address reuse on a socket and calls listen again with a given backlog, ignoring any failure
 * of either.
 */
#include "platform/listening_socket.h"

#include <sys/socket.h>

namespace platform {

void ReuseAddressOnly(int socket) {
  int yes = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void WidenListenBacklog(int socket, int backlog) {
  listen(socket, backlog);
}

}  // namespace platform
