/*
 * Turns address text into 16 bytes and compares prefixes of them. ParseIpAddress picks IPv6 when
 * the text holds a colon, else IPv4. ParseIpv4 splits on dots and reads each part in C notation
 * through ParseIpv4Part. ParseIpv6 splits around a single "::" and fills both sides through
 * ParseGroups, which hands a dotted tail to ParseDottedQuad. IPv4 results sit in the last four
 * bytes, and SamePrefix starts at bit 96 to reach them.
 */
#include "query/curl/ip_address.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint64_t kMaxIpv4 = 0xFFFFFFFFu;

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  // Setting bit 0x20 lowers an ASCII upper-case letter, so 'A' to 'F' read the same as 'a' to 'f'.
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One part of an IPv4 address in its C notation; false for anything
// else, and for a value past 32 bits.
bool ParseIpv4Part(const std::string& part, uint64_t* value) {
  if (part.empty())
    return false;
  int base = 10;
  size_t at = 0;
  // "0x" or "0X" selects hex; any other leading '0' selects octal, so "010" is 8 and "09" fails on
  // its 9.
  if (part.size() > 1 && part[0] == '0' && (part[1] | 0x20) == 'x') {
    base = 16;
    at = 2;
  } else if (part[0] == '0') {
    base = 8;
  }
  uint64_t result = 0;
  for (; at < part.size(); ++at) {
    const int digit = HexValue(part[at]);
    if (digit < 0 || digit >= base)
      return false;
    result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checked after every digit, which keeps result within 32 bits, so the next multiplication
    // cannot overflow 64 bits.
    if (result > kMaxIpv4)
      return false;
  }
  *value = result;
  return true;
}

std::optional<IpAddress> ParseIpv4(const std::string& text) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = std::min(text.find('.', start), text.size());
    uint64_t value = 0;
    // A fifth part fails the whole text, and an empty part ("1..2", a trailing dot) fails in
    // ParseIpv4Part.
    if (parts.size() == 4 ||
        !ParseIpv4Part(text.substr(start, dot - start), &value))
      return std::nullopt;
    parts.push_back(value);
    if (dot == text.size())
      break;
    start = dot + 1;
  }
  // Every part but the last is one byte; the last fills the rest.
  uint64_t address = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 0xFF)
      return std::nullopt;
    address |= parts[i] << (24 - 8 * i);
  }
  // With n parts the last covers 5 - n bytes: "127.1" has 2 parts, so rest_bits is 24 and 1 fits,
  // giving 127 << 24 | 1, 127.0.0.1. One part gives 32 bits, so "2130706433" passes whole.
  const size_t rest_bits = 8 * (5 - parts.size());
  if ((parts.back() >> rest_bits) != 0)
    return std::nullopt;
  address |= parts.back();
  IpAddress ip;
  for (size_t i = 0; i < 4; ++i)
    ip.bytes[12 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  return ip;
}

// Dotted decimal only, as an IPv6 address's tail writes it.
bool ParseDottedQuad(const std::string& text, uint8_t* out) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = std::min(text.find('.', start), text.size());
    const std::string digits = text.substr(start, end - start);
    // Each part must be 1 to 3 decimal digits no higher than 255. Comparing (part < 3) with (end <
    // size) rejects both a missing fourth part and a dot after it.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(digits) > 255 || (part < 3) != (end < text.size()))
      return false;
    out[part] = static_cast<uint8_t>(std::stoi(digits));
    start = end + 1;
  }
  return true;
}

// The 16-bit groups of one side of "::" into `groups` (at most `room`
// bytes), an IPv4 tail allowed at the end when `tail_allowed`; the count
// of bytes, -1 when the text is no such list.
int ParseGroups(const std::string& text,
                bool tail_allowed,
                size_t room,
                uint8_t* groups) {
  if (text.empty())
    return 0;
  size_t count = 0;
  size_t at = 0;
  while (true) {
    const size_t end = std::min(text.find(':', at), text.size());
    const std::string group = text.substr(at, end - at);
    // Only the last group may be a dotted quad, and it fills 4 bytes at once.
    if (end == text.size() && tail_allowed &&
        group.find('.') != std::string::npos) {
      if (count + 4 > room || !ParseDottedQuad(group, groups + count))
        return -1;
      return static_cast<int>(count + 4);
    }
    // The `room` bound keeps writes inside the caller's buffer, so too many groups fail instead of
    // overrunning.
    if (group.empty() || group.size() > 4 || count + 2 > room)
      return -1;
    int value = 0;
    for (char c : group) {
      if (HexValue(c) < 0)
        return -1;
      value = value * 16 + HexValue(c);
    }
    groups[count] = static_cast<uint8_t>(value >> 8);
    groups[count + 1] = static_cast<uint8_t>(value);
    count += 2;
    if (end == text.size())
      return static_cast<int>(count);
    at = end + 1;
  }
}

std::optional<IpAddress> ParseIpv6(const std::string& text) {
  IpAddress ip;
  ip.v6 = true;
  const size_t gap = text.find("::");
  if (gap == std::string::npos) {
    return ParseGroups(text, true, 16, ip.bytes.data()) == 16
               ? std::optional<IpAddress>(ip)
               : std::nullopt;
  }
  if (text.find("::", gap + 1) != std::string::npos)
    return std::nullopt;
  std::array<uint8_t, 16> tail{};
  // The head takes no IPv4 tail. The tail is parsed into scratch space and copied right-aligned,
  // so the zeros fall where "::" stood: "2001:db8::1" gives a 4-byte head and a 2-byte tail copied
  // into bytes 14 and 15.
  const int head_count =
      ParseGroups(text.substr(0, gap), false, 14, ip.bytes.data());
  const int tail_count = ParseGroups(text.substr(gap + 2), true, 14, tail.data());
  // "::" stands for at least one group of zeros.
  if (head_count < 0 || tail_count < 0 || head_count + tail_count > 14)
    return std::nullopt;
  std::copy(tail.begin(), tail.begin() + tail_count,
            ip.bytes.end() - tail_count);
  return ip;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(const std::string& text) {
  if (text.find(':') != std::string::npos)
    return ParseIpv6(text);
  return ParseIpv4(text);
}

bool SamePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  if (a.v6 != b.v6)
    return false;
  const int skip = a.v6 ? 0 : 96;
  for (int bit = skip; bit < skip + bits; ++bit) {
    // Bits count from the top of each byte: bit 97 is byte 12, mask 0x40.
    const int mask = 0x80 >> (bit % 8);
    if ((a.bytes[static_cast<size_t>(bit / 8)] & mask) !=
        (b.bytes[static_cast<size_t>(bit / 8)] & mask))
      return false;
  }
  return true;
}
