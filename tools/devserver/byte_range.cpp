#include "tools/devserver/byte_range.h"

#include <cctype>
#include <limits>

namespace {

constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Digits only; numbers past what 64 bits hold stay at the largest, which
// is past the end of any file.
bool ParseOffset(const std::string& text, uint64_t* value) {
  if (text.empty())
    return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    result = result > (kHuge - digit) / 10 ? kHuge : result * 10 + digit;
  }
  *value = result;
  return true;
}

bool IsBytesUnit(const std::string& unit) {
  static constexpr char kBytes[] = "bytes";
  if (unit.size() != sizeof(kBytes) - 1)
    return false;
  for (size_t i = 0; i < unit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(unit[i])) != kBytes[i])
      return false;
  }
  return true;
}

}  // namespace

ByteRange ResolveByteRange(const std::string& header, uint64_t size) {
  ByteRange range;
  const size_t equals = header.find('=');
  if (equals == std::string::npos ||
      !IsBytesUnit(Trimmed(header.substr(0, equals))))
    return range;
  const std::string ranges = Trimmed(header.substr(equals + 1));
  const size_t dash = ranges.find('-');
  if (ranges.find(',') != std::string::npos || dash == std::string::npos)
    return range;
  const std::string first_text = Trimmed(ranges.substr(0, dash));
  const std::string last_text = Trimmed(ranges.substr(dash + 1));
  uint64_t first = 0;
  uint64_t last = kHuge;
  if (first_text.empty()) {
    uint64_t suffix = 0;
    if (!ParseOffset(last_text, &suffix))
      return range;
    if (suffix == 0 || size == 0) {
      range.answer = ByteRange::Answer::kUnsatisfiable;
      return range;
    }
    first = suffix >= size ? 0 : size - suffix;
  } else {
    if (!ParseOffset(first_text, &first) ||
        (!last_text.empty() && !ParseOffset(last_text, &last)) ||
        last < first) {
      return range;
    }
    if (first >= size) {
      range.answer = ByteRange::Answer::kUnsatisfiable;
      return range;
    }
  }
  range.answer = ByteRange::Answer::kPart;
  range.first = first;
  range.last = last >= size ? size - 1 : last;
  return range;
}
