/*
 * Derives a file's ETag and Last-Modified from its stamp, or from the etag fault's text, and
 * checks an If-Range value against them. A quoted value is compared with the ETag, anything else
 * with the date text.
 */
#include "tools/devserver/file_validator.h"

#include <cstdio>

namespace {

// Formats the time in UTC as "Sun, 06 Nov 1994 08:49:37 GMT"; the modulo keeps each table index in
// range.
std::string HttpDate(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                          "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[40];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[utc.tm_wday % 7], utc.tm_mday, kMonths[utc.tm_mon % 12],
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// FNV-1a: any spread will do, as long as another text moves it elsewhere.
uint64_t Spread(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

FileValidator FileValidator::Of(const FileStamp& stamp,
                                const std::string& replacement) {
  FileValidator validator;
  if (replacement.empty()) {
    char text[96];
    // Each stamp field is written in hex: a size of 4096 becomes "1000".
    std::snprintf(text, sizeof(text), "\"%llx-%llx-%llx.%lx\"",
                  static_cast<unsigned long long>(stamp.size),
                  static_cast<unsigned long long>(stamp.inode),
                  static_cast<unsigned long long>(stamp.modified),
                  static_cast<unsigned long>(stamp.modified_ns));
    validator.etag = text;
    validator.last_modified = HttpDate(stamp.modified);
  } else {
    validator.etag = "\"" + replacement + "\"";
    // Up to about 11 days later.
    validator.last_modified =
        HttpDate(stamp.modified + 1 +
                 static_cast<std::time_t>(Spread(replacement) % 1000000));
  }
  return validator;
}

bool FileValidator::Matches(const std::string& if_range) const {
  const std::string value = Trimmed(if_range);
  // Weak ETags are refused before the quote check, since they begin with W/ rather than a quote.
  if (value.empty() || value.compare(0, 2, "W/") == 0)
    return false;
  if (value[0] == '"')
    return value == etag;
  // The date is compared as text, not parsed, so the same instant written in another format does
  // not match.
  return value == last_modified;
}
