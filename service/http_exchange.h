// One HTTP request and its reply as the release service's handlers see
// them, apart from the library that carries them (service/http_server.h),
// so pages and answers are written and tested without it.
//
// Header names compare without regard to case. Query parameters are
// percent-decoded ('+' is a space); the path is percent-decoded too, so
// "%2F" and "%00" reach the handler as the bytes they stand for and each
// handler checks what it serves.
//
// Plain values; one thread at a time.
#ifndef SERVICE_HTTP_EXCHANGE_H_
#define SERVICE_HTTP_EXCHANGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/byte_budget.h"

namespace platform {
class SentFile;
}  // namespace platform

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // decoded
  HttpFields params;   // of the query, decoded, in order
  HttpFields headers;
  std::string remote_address;  // the peer's, as text
  std::string body;
  // The share of the upload budget that `body` (and any copy a handler
  // makes of it) holds; null when the body is not counted.
  std::shared_ptr<ByteBudget::Share> body_share;

  bool HasParam(const std::string& name) const;
  // The first value of `name`, empty when absent.
  std::string Param(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  HttpFields headers;  // besides Content-Type and Content-Length
  std::string content_type;
  std::string body;
  // A reply from a file instead of `body`: `file_length` bytes of `file`
  // from `file_offset`, sent by the kernel.
  std::shared_ptr<const platform::SentFile> file;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  // The connection is closed after this reply.
  bool close = false;

  void SetHeader(const std::string& name, const std::string& value);
  std::string Header(const std::string& name) const;
  void SetContent(std::string text, const std::string& type);
  // The length the reply announces.
  uint64_t ContentLength() const;
};

// Splits a target into its decoded path and query parameters.
void ParseTarget(const std::string& target,
                 std::string* path,
                 HttpFields* params);

// Form fields of an "application/x-www-form-urlencoded" text, decoded.
HttpFields ParseFormFields(const std::string& text);

#endif  // SERVICE_HTTP_EXCHANGE_H_
