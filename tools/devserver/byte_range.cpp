/*
 * Parses a single-range "bytes=" header in two ways. ResolveByteRange turns it into an inclusive
 * span clamped to a file size, or into a 200 or 416 decision. RangeForLibrary rewrites it into a
 * form the HTTP library reads. Both share the unit check, the trimming and the digit parsing, and
 * both compare offsets as decimal text.
 */
#include "tools/devserver/byte_range.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

// Strips spaces and tabs at both ends; text made only of those gives an empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether the decimal `a` is below the decimal `b`, at any length: two
// numbers past 64 bits both read as the largest, and their order would be
// lost.
bool DecimalLess(const std::string& a, const std::string& b) {
  // An all-zero or empty number finds no nonzero digit, so its start clamps to its length and it
  // counts as having zero digits.
  const size_t a_start = std::min(a.find_first_not_of('0'), a.size());
  const size_t b_start = std::min(b.find_first_not_of('0'), b.size());
  const size_t a_digits = a.size() - a_start;
  const size_t b_digits = b.size() - b_start;
  if (a_digits != b_digits)
    return a_digits < b_digits;
  return a.compare(a_start, a_digits, b, b_start, b_digits) < 0;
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
    // Saturates instead of wrapping: the step overflows exactly when result exceeds (kHuge -
    // digit) / 10.
    result = result > (kHuge - digit) / 10 ? kHuge : result * 10 + digit;
  }
  *value = result;
  return true;
}

bool IsBytesUnit(const std::string& unit) {
  static constexpr char kBytes[] = "bytes";
  // sizeof counts the terminating null, so the unit must have five letters; the match ignores
  // case.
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
    // A zero-length suffix or an empty file leaves no byte to send.
    if (suffix == 0 || size == 0) {
      range.answer = ByteRange::Answer::kUnsatisfiable;
      return range;
    }
    // For size 1000, "-300" gives first 700 and, with last left at kHuge, a span of 700..999; a
    // suffix of 1000 or more covers the whole file.
    first = suffix >= size ? 0 : size - suffix;
  } else {
    // A last byte before the first makes the range invalid, and an
    // invalid Range is ignored (200, the whole file).
    if (!ParseOffset(first_text, &first) ||
        (!last_text.empty() && (!ParseOffset(last_text, &last) ||
                                DecimalLess(last_text, first_text)))) {
      return range;
    }
    if (first >= size) {
      range.answer = ByteRange::Answer::kUnsatisfiable;
      return range;
    }
  }
  range.answer = ByteRange::Answer::kPart;
  range.first = first;
  // Clamps an open or too-large end to the last byte, so "bytes=500-" on 1000 bytes gives
  // 500..999; size is nonzero here because first is below it.
  range.last = last >= size ? size - 1 : last;
  return range;
}

std::optional<std::string> RangeForLibrary(const std::string& value) {
  // The library reads 18 digits without overflow.
  static const std::string kLargest = "999999999999999999";
  const size_t equals = value.find('=');
  if (equals == std::string::npos ||
      !IsBytesUnit(Trimmed(value.substr(0, equals))))
    return std::nullopt;
  const std::string ranges = Trimmed(value.substr(equals + 1));
  const size_t dash = ranges.find('-');
  if (ranges.find(',') != std::string::npos || dash == std::string::npos)
    return std::nullopt;
  std::string first = Trimmed(ranges.substr(0, dash));
  std::string last = Trimmed(ranges.substr(dash + 1));
  uint64_t ignored = 0;
  if ((first.empty() && last.empty()) ||
      (!first.empty() && !ParseOffset(first, &ignored)) ||
      (!last.empty() && !ParseOffset(last, &ignored)) ||
      (!first.empty() && !last.empty() && DecimalLess(last, first)))
    return std::nullopt;
  for (std::string* number : {&first, &last}) {
    // Strips leading zeros but keeps the last digit, so "0042" becomes "42" and "000" becomes "0";
    // an empty side stays empty.
    const size_t start = std::min(number->find_first_not_of('0'),
                                  number->empty() ? 0 : number->size() - 1);
    *number = number->substr(start);
    // Clamping after the order check keeps a valid range valid, because the largest value is never
    // below a number of 18 digits or fewer.
    if (number->size() > kLargest.size())
      *number = kLargest;
  }
  return "bytes=" + first + "-" + last;
}
