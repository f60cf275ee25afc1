/*
 * Shortens a log for display: a short log held whole by the head is kept as is, else its first and
 * last lines are cut by count, then by bytes at character boundaries.
 */
#include "service/log_excerpt.h"

namespace {

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

std::string FirstLines(const std::string& text) {
  size_t end = 0;
  // Each pass moves `end` past one more line feed, so the kept lines keep their feeds.
  for (size_t line = 0; line < kExcerptLines && end < text.size(); ++line) {
    const size_t feed = text.find('\n', end);
    end = feed == std::string::npos ? text.size() : feed + 1;
  }
  return Utf8Prefix(text.substr(0, end), kExcerptBytes);
}

std::string LastLines(const std::string& text) {
  size_t start = text.size();
  // A final line feed ends the last line; it does not start another.
  if (start > 0 && text[start - 1] == '\n')
    --start;
  for (size_t line = 0; line < kExcerptLines && start > 0; ++line) {
    const size_t feed = text.rfind('\n', start - 1);
    start = feed == std::string::npos ? 0 : feed;
  }
  // The walk leaves `start` on the feed before the kept lines, which is skipped; at 0 nothing
  // precedes them.
  if (start < text.size() && text[start] == '\n' && start > 0)
    ++start;
  return Utf8Suffix(text.substr(start), kExcerptBytes);
}

size_t CountLines(const std::string& text) {
  size_t lines = 0;
  for (char c : text)
    lines += c == '\n' ? 1 : 0;
  // An unterminated last line counts too: "a\nb" has 2.
  return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

std::string Utf8Prefix(const std::string& text, size_t bytes) {
  if (text.size() <= bytes)
    return text;
  size_t end = bytes;
  // Backing off continuation bytes leaves `end` on a character's first byte, so the cut falls
  // between characters.
  while (end > 0 && IsContinuation(text[end]))
    --end;
  return text.substr(0, end);
}

std::string Utf8Suffix(const std::string& text, size_t bytes) {
  if (text.size() <= bytes)
    return text;
  size_t start = text.size() - bytes;
  while (start < text.size() && IsContinuation(text[start]))
    ++start;
  return text.substr(start);
}

LogExcerpt MakeLogExcerpt(const LogUpload& upload) {
  LogExcerpt excerpt;
  const bool head_is_all =
      static_cast<int64_t>(upload.head.size()) >= upload.size;
  // Kept whole only up to 12 lines and 1536 bytes, twice what both ends would show.
  if (head_is_all && CountLines(upload.head) <= 2 * kExcerptLines &&
      upload.head.size() <= 2 * kExcerptBytes) {
    excerpt.first = upload.head;
    excerpt.whole = true;
    return excerpt;
  }
  excerpt.first = FirstLines(upload.head);
  excerpt.last = LastLines(head_is_all ? upload.head : upload.tail);
  return excerpt;
}
