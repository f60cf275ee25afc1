/*
 * Implements the reply grammar as small, stateless scanners over std::string. Character classes
 * are tested with explicit ASCII ranges, so results do not depend on the C locale or on whether
 * char is signed.
 */
#include "query/reply_protocol.h"

#include <climits>
#include <cstring>

namespace {

bool IsReplySpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithText(const std::string& line, const char* prefix) {
  // A line shorter than the prefix compares unequal, so it never matches; an empty line is handled
  // the same way.
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool StartsWithReplyMarker(const std::string& reply) {
  return StartsWithText(reply, kReplyMarker);
}

size_t FindFirstDataCharacter(const std::string& reply) {
  size_t at = 0;
  while (at < reply.size()) {
    if (reply[at] == '#') {
      // This point is reached only when the '#' is preceded by nothing but white space. It jumps
      // to the line feed, and the ++at below steps past it. Example: in "  # c\nx", the '#' is at
      // 2, the line feed at 5, and 6 ('x') is returned.
      at = reply.find('\n', at);
      if (at == std::string::npos)
        return std::string::npos;
    } else if (!IsReplySpace(reply[at])) {
      return at;
    }
    ++at;
  }
  return std::string::npos;
}

std::vector<std::string> SplitReplyLines(const std::string& reply) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < reply.size()) {
    size_t end = reply.find('\n', start);
    if (end == std::string::npos)
      end = reply.size();
    // An empty slice comes from a leading line feed or two line feeds in a row and is dropped. A
    // trailing line feed adds no empty last line, because start then equals the size.
    if (end > start)
      lines.push_back(reply.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool IsPhpAlertLine(const std::string& line) {
  return StartsWithText(line, "<b>Notice") ||
         StartsWithText(line, "<b>Warning") ||
         StartsWithText(line, "<b>Fatal") || StartsWithText(line, "<b>Error");
}

bool IsRowHeader(const std::string& line) {
  static constexpr char kRow[] = "[row";
  if (line.size() < 4)
    return false;
  for (size_t i = 0; i < 4; ++i) {
    // Only the line's byte is lowered, so "[row", "[ROW" and "[RoW" all match; '[' is unchanged by
    // LowerAscii.
    if (LowerAscii(line[i]) != kRow[i])
      return false;
  }
  return true;
}

std::string RowSetName(const std::string& line) {
  std::string name;
  // Starts at offset 5, skipping "[row" and one separator byte of any kind. A header of five bytes
  // or fewer gives an empty name.
  for (size_t at = 5; at < line.size(); ++at) {
    const char c = line[at];
    if (!IsAsciiLetterOrDigit(c) && c != '_' && c != '-')
      break;
    name += c;
  }
  return name;
}

void SplitDataLine(const std::string& line,
                   std::string* name,
                   std::string* value) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) {
    *name = line;
    value->clear();
  } else if (equals == 0) {
    *name = line.substr(1);
    value->clear();
  } else {
    *name = line.substr(0, equals);
    *value = line.substr(equals + 1);
  }
}

int ParseNumber(const char* value) {
  if (value == nullptr)
    return 0;
  while (IsReplySpace(*value))
    ++value;
  bool negative = false;
  if (*value == '+' || *value == '-')
    negative = *value++ == '-';
  long long number = 0;
  for (; *value >= '0' && *value <= '9'; ++value) {
    // Clamping to INT_MAX + 1 at each digit keeps the long long from overflowing on long digit
    // runs, while still allowing INT_MIN: "-2147483648" negates exactly to INT_MIN, and
    // "99999999999" stops at INT_MAX + 1 and returns INT_MAX.
    number = number * 10 + (*value - '0');
    if (number > static_cast<long long>(INT_MAX) + 1)
      number = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative)
    return static_cast<int>(-number);
  return number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

bool ParseFlag(const char* value) {
  if (value == nullptr)
    return false;
  std::string lower(value);
  for (char& c : lower)
    c = LowerAscii(c);
  // The comparison is exact after lowering, so surrounding spaces make a flag false: " true" is
  // false.
  return lower == "true" || lower == "t" || lower == "1" || lower == "yes" ||
         lower == "y" || lower == "on";
}
