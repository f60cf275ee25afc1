// What the dashboard and the API show of a log instead of the whole text:
// its first and last kExcerptLines lines, each end at most kExcerptBytes
// bytes, cut between UTF-8 characters. Built from the excerpts the storage
// reads (LogUpload::head and ::tail), so a log of megabytes costs a few KB.
//
// Pure functions; any thread.
#ifndef SERVICE_LOG_EXCERPT_H_
#define SERVICE_LOG_EXCERPT_H_

#include <cstddef>
#include <string>

#include "service/storage.h"

inline constexpr size_t kExcerptLines = 6;
inline constexpr size_t kExcerptBytes = 768;

struct LogExcerpt {
  std::string first;  // the whole text when `whole`
  std::string last;   // empty when `whole`
  bool whole = false;
};

LogExcerpt MakeLogExcerpt(const LogUpload& upload);

// The longest prefix of `text` of at most `bytes` bytes that ends between
// two UTF-8 characters; likewise the longest such suffix.
std::string Utf8Prefix(const std::string& text, size_t bytes);
std::string Utf8Suffix(const std::string& text, size_t bytes);

#endif  // SERVICE_LOG_EXCERPT_H_
