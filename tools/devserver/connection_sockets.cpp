/*
 * Finds connected sockets by walking the process's descriptor directory and asking each descriptor
 * for its local and peer addresses, keeping those whose ports match.
 */
#include "tools/devserver/connection_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

}  // namespace

std::vector<int> ConnectionSockets(int local_port, int remote_port) {
  std::vector<int> found;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr)
    return found;
  // The directory stream holds its own descriptor, which appears in the listing and is skipped.
  const int own = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Entries that are not whole numbers, such as "." and "..", are skipped.
    if (end == entry->d_name || *end != '\0' || fd == own)
      continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof(local);
    socklen_t peer_size = sizeof(peer);
    // getsockname fails on files and pipes, and getpeername fails on a listening socket, so only
    // connected sockets pass.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local),
                    &local_size) != 0 ||
        PortOf(local) != local_port ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer),
                    &peer_size) != 0 ||
        (remote_port >= 0 && PortOf(peer) != remote_port)) {
      continue;
    }
    found.push_back(static_cast<int>(fd));
  }
  closedir(folder);
  return found;
}
