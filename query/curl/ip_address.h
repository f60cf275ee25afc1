// Network addresses as numbers, so that a no_proxy entry is judged against
// the address libcurl really connects to, whichever way either is written:
//   - IPv4 as libcurl's URL parser (and inet_aton) reads it: one to four
//     parts split by '.', each decimal, octal (a leading 0) or hex (0x),
//     the last part filling the bytes that are left: "127.1",
//     "2130706433", "0x7f.0.0.1" and "0177.0.0.1" are all 127.0.0.1, and
//     "010.0.0.1" is 8.0.0.1;
//   - IPv6 in its text forms ("2001:db8::1", "::ffff:1.2.3.4"), without
//     brackets or a zone.
// Anything else is no address (a host name).
//
// Pure functions: any thread, nothing throws.
#ifndef QUERY_CURL_IP_ADDRESS_H_
#define QUERY_CURL_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct IpAddress {
  bool v6 = false;
  // An IPv4 address fills the last 4 bytes.
  std::array<uint8_t, 16> bytes{};
};

std::optional<IpAddress> ParseIpAddress(const std::string& text);

// Whether the first `bits` bits of the two addresses agree (an IPv4
// block's bits count from its first byte); false across families.
bool SamePrefix(const IpAddress& a, const IpAddress& b, int bits);

#endif  // QUERY_CURL_IP_ADDRESS_H_
