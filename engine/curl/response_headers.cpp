/*
 * Parses the headers a resumable transfer acts on. ResponseHeaders::Add keeps four named values
 * from each line and forgets them at every status line. Validator picks what an If-Range may name.
 * ParseContentRange checks a Content-Range value against the one form a single-range answer may
 * take.
 */
#include "engine/curl/response_headers.h"

#include <cctype>
#include <cstdlib>

namespace {

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

std::string Lowered(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A run of digits at `at`, moved past; false when there is none.
bool ReadNumber(const std::string& text, size_t* at, int64_t* number) {
  // Reading stops after 18 digits, so the value stays below 10^18 and cannot overflow int64; a
  // 19th digit is left unread and then fails the caller's next check.
  const size_t begin = *at;
  int64_t value = 0;
  while (*at < text.size() && *at - begin < 18 &&
         std::isdigit(static_cast<unsigned char>(text[*at]))) {
    value = value * 10 + (text[*at] - '0');
    ++*at;
  }
  *number = value;
  return *at > begin;
}

}  // namespace

// Traced: " Bytes 0-99/100 " is trimmed, matched without regard to case, and gives first 0, last
// 99, total 100; "bytes 0-99/99" fails because last must lie below total.
bool ParseContentRange(const std::string& value, ContentRange* range) {
  const std::string text = Trimmed(value);
  const std::string unit = "bytes ";
  if (Lowered(text.substr(0, unit.size())) != unit)
    return false;
  size_t at = unit.size();
  ContentRange parsed;
  if (!ReadNumber(text, &at, &parsed.first) || at >= text.size() ||
      text[at++] != '-' || !ReadNumber(text, &at, &parsed.last) ||
      at >= text.size() || text[at++] != '/')
    return false;
  if (at < text.size() && text[at] == '*') {
    ++at;
  } else if (!ReadNumber(text, &at, &parsed.total) ||
             parsed.last >= parsed.total) {
    return false;
  }
  if (at != text.size() || parsed.last < parsed.first)
    return false;
  *range = parsed;
  return true;
}

void ResponseHeaders::Add(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") == 0) {
    *this = ResponseHeaders();
    return;
  }
  // Lines with no colon, such as the blank line that ends the headers, are ignored; a header that
  // comes twice keeps its later value.
  const size_t colon = line.find(':');
  if (colon == std::string::npos)
    return;
  const std::string name = Lowered(Trimmed(line.substr(0, colon)));
  const std::string value = Trimmed(line.substr(colon + 1));
  if (name == "etag")
    etag_ = value;
  else if (name == "last-modified")
    lastModified_ = value;
  else if (name == "content-range")
    contentRange_ = value;
  else if (name == "retry-after")
    retryAfter_ = value;
}

std::string ResponseHeaders::Validator() const {
  if (!etag_.empty() && etag_.compare(0, 2, "W/") != 0)
    return etag_;
  return lastModified_;
}
