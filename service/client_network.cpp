/*
 * Parses the address with Boost.Asio, unwraps IPv4-mapped IPv6, then zeroes the host part: the
 * last byte of an IPv4 address, or every IPv6 byte from index 6 on, keeping 6 bytes, which is 48
 * bits.
 */
#include "service/client_network.h"

#include <boost/asio/ip/address.hpp>

std::string ClientNetwork(const std::string& address) {
  boost::system::error_code error;
  boost::asio::ip::address parsed =
      boost::asio::ip::make_address(address, error);
  if (error)
    return "unknown";
  if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
    parsed = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped,
                                              parsed.to_v6());
  }
  if (parsed.is_v4()) {
    auto bytes = parsed.to_v4().to_bytes();
    bytes[3] = 0;
    return boost::asio::ip::address_v4(bytes).to_string() + "/24";
  }
  auto bytes = parsed.to_v6().to_bytes();
  for (size_t at = 6; at < bytes.size(); ++at)
    bytes[at] = 0;
  return boost::asio::ip::address_v6(bytes).to_string() + "/48";
}
