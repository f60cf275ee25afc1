// The few response headers a resumable package transfer acts on, collected
// line by line as they arrive. A new status line (a redirect's next hop,
// or an interim 1xx answer) starts over, so what is kept belongs to the
// final response.
//
// Plain data; one thread. Nothing throws.
#ifndef ENGINE_CURL_RESPONSE_HEADERS_H_
#define ENGINE_CURL_RESPONSE_HEADERS_H_

#include <cstdint>
#include <string>

struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  // -1 for "*" (unknown).
  int64_t total = -1;
};

// "bytes F-L/T" or "bytes F-L/*"; false for anything else ("bytes */T"
// included: no range was sent).
bool ParseContentRange(const std::string& value, ContentRange* range);

class ResponseHeaders {
 public:
  // One header line as received, with or without its line end.
  void Add(const std::string& line);

  const std::string& etag() const { return etag_; }
  const std::string& lastModified() const { return lastModified_; }
  const std::string& contentRange() const { return contentRange_; }
  const std::string& retryAfter() const { return retryAfter_; }

  // What an If-Range may name so that a range is sent only for the same
  // file: a strong ETag, else the Last-Modified date; empty when neither
  // came (a weak ETag cannot be used).
  std::string Validator() const;

 private:
  std::string etag_;
  std::string lastModified_;
  std::string contentRange_;
  std::string retryAfter_;
};

#endif  // ENGINE_CURL_RESPONSE_HEADERS_H_
