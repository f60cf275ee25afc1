/*
 * Shared text helpers: printf formatting that tries a stack buffer first, trimming, replacement,
 * number and size wording, and a bounded environment lookup.
 */
#include "support/text_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/process.h"

namespace {

constexpr const char* kWhiteSpace = " \t\n\v\f\r";
constexpr size_t kStackBuffer = 1024;
constexpr size_t kEnvironmentBuffer = 260;

}  // namespace

std::string FormatTextV(const char* format, va_list args) {
  if (format == nullptr)
    return std::string();
  char stack_buffer[kStackBuffer];
  va_list copy;
  va_copy(copy, args);
  // The copy is needed because a va_list can be walked only once. vsnprintf returns the full
  // length even when it truncates: a 1500-character result fills the 1024-byte buffer and returns
  // 1500, and the heap buffer then gets 1501 bytes.
  int needed = std::vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
  va_end(copy);
  if (needed < 0)
    return std::string();
  size_t length = static_cast<size_t>(needed);
  // Below 1024, the text and its NUL both fit in the stack buffer.
  if (length < kStackBuffer)
    return std::string(stack_buffer, length);
  std::vector<char> heap_buffer(length + 1);
  va_copy(copy, args);
  needed = std::vsnprintf(heap_buffer.data(), heap_buffer.size(), format, copy);
  va_end(copy);
  if (needed < 0)
    return std::string();
  return std::string(heap_buffer.data(), length);
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = FormatTextV(format, args);
  va_end(args);
  return result;
}

int ReplaceAll(std::string& text,
               const std::string& needle,
               const std::string& replacement) {
  if (needle.empty())
    return 0;
  int count = 0;
  size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    text.replace(pos, needle.size(), replacement);
    // Skipping past the inserted text keeps a replacement that contains the needle from matching
    // again: "5%" becomes "5%%" with a count of 1.
    pos += replacement.size();
    ++count;
  }
  return count;
}

std::string TrimLeft(const std::string& text) {
  size_t start = text.find_first_not_of(kWhiteSpace);
  return start == std::string::npos ? std::string() : text.substr(start);
}

std::string TrimRight(const std::string& text) {
  size_t end = text.find_last_not_of(kWhiteSpace);
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string Trim(const std::string& text) {
  return TrimLeft(TrimRight(text));
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         text.compare(0, prefix.size(), prefix) == 0;
}

std::string EnvironmentVariable(const std::string& name) {
  std::optional<std::string> value = platform::GetEnvironmentVariable(name);
  // Values too long for the platform's buffer read as if the variable were unset.
  if (!value || value->size() >= kEnvironmentBuffer)
    return std::string();
  return *value;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  // "1234567": a comma at 4 gives "1234,567", then one at 1 gives "1,234,567"; at 1 the loop
  // stops.
  for (size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, ",");
  return digits;
}

std::string SizeText(double bytes) {
  constexpr double kKilobyte = 1024.0;
  constexpr double kMegabyte = kKilobyte * 1024.0;
  constexpr double kGigabyte = kMegabyte * 1024.0;
  // Also catches NaN, which fails every comparison.
  if (!(bytes > 0))
    return "0 KB";
  // 1 byte is 0.001 KB and rounds to 0, so the floor makes it "1 KB".
  const double kilobytes = std::max(1.0, std::round(bytes / kKilobyte));
  // 1023.6 KB would round to "1,024 KB": that is a megabyte already.
  if (kilobytes < 1024.0)
    return GroupedNumber(static_cast<uint64_t>(kilobytes)) + " KB";
  // Checking the rounded tenths keeps 1023.96 MB from printing as "1024.0 MB"; it goes to "1.0
  // GB".
  if (bytes < kGigabyte && std::round(bytes / kMegabyte * 10) < 10240)
    return FormatText("%.1f MB", bytes / kMegabyte);
  return FormatText("%.1f GB", bytes / kGigabyte);
}
