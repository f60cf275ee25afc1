// What the service keeps of a client's address: its network, never the
// address itself. IPv4 is cut to its /24 ("192.0.2.77" gives
// "192.0.2.0/24"), IPv6 to its /48 ("2001:db8:1:2::5" gives
// "2001:db8:1::/48"); an IPv4 address mapped into IPv6 counts as IPv4.
// Anything that is no address gives "unknown". Pure function; any thread.
#ifndef SERVICE_CLIENT_NETWORK_H_
#define SERVICE_CLIENT_NETWORK_H_

#include <string>

std::string ClientNetwork(const std::string& address);

#endif  // SERVICE_CLIENT_NETWORK_H_
