/*
 * Turns a Range header into one status and span: it checks the "bytes=" unit, falls back to the
 * whole file for lists and stale If-Range validators, then parses "A-B", "A-" or "-N" with
 * ParseOffset and clips the end to the file.
 */
#include "service/byte_range.h"

namespace {

// Decimal digits only, at most 18 of them (no overflow).
bool ParseOffset(const std::string& text, uint64_t* value) {
  // Eighteen digits stay below 10^18, well inside uint64_t, so the loop cannot wrap.
  if (text.empty() || text.size() > 18)
    return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

std::string Trim(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos)
    return "";
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace

ByteRange ChooseByteRange(const std::string& range,
                          const std::string& if_range,
                          const std::string& etag,
                          const std::string& last_modified,
                          uint64_t size) {
  ByteRange whole{200, 0, size};
  const std::string unit = "bytes=";
  if (range.compare(0, unit.size(), unit) != 0)
    return whole;
  const std::string spec = Trim(range.substr(unit.size()));
  if (spec.find(',') != std::string::npos)
    return whole;
  const std::string validator = Trim(if_range);
  if (!validator.empty() && validator != etag && validator != last_modified)
    return whole;
  const size_t dash = spec.find('-');
  if (dash == std::string::npos)
    return whole;
  const std::string first_text = Trim(spec.substr(0, dash));
  const std::string last_text = Trim(spec.substr(dash + 1));
  uint64_t first = 0;
  uint64_t last = 0;
  if (first_text.empty()) {
    // "-N": the last N bytes.
    if (!ParseOffset(last_text, &last))
      return whole;
    // Suffix example: with size 100, "-30" gives offset 70 and length 30, while "-500" is cut to
    // the whole file, offset 0 and length 100.
    if (last == 0 || size == 0)
      return {416, 0, 0};
    const uint64_t length = last < size ? last : size;
    return {206, size - length, length};
  }
  if (!ParseOffset(first_text, &first))
    return whole;
  if (last_text.empty()) {
    // An empty end means the last byte; an empty file leaves last at 0, and the first >= size test
    // then answers it with 416.
    last = size == 0 ? 0 : size - 1;
  } else if (!ParseOffset(last_text, &last) || last < first) {
    return whole;
  }
  if (first >= size)
    return {416, 0, 0};
  if (last >= size)
    last = size - 1;
  return {206, first, last - first + 1};
}
