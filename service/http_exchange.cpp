/*
 * Lookup and parsing helpers for requests and responses. Find scans a field list in order and
 * returns the first match: by exact name for query parameters, and ignoring case for headers.
 * ParseTarget splits a request target into a decoded path and the decoded query fields.
 */
#include "service/http_exchange.h"

#include <boost/algorithm/string/predicate.hpp>

#include "service/upload_form.h"

namespace {

const std::string* Find(const HttpFields& fields,
                        const std::string& name,
                        bool any_case) {
  for (const auto& field : fields) {
    if (any_case ? boost::iequals(field.first, name) : field.first == name)
      return &field.second;
  }
  return nullptr;
}

// Path decoding: '+' stays '+' (it is a space only in a query or a form).
std::string DecodePath(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // The path is split at each '+' and only the pieces between are decoded, so DecodeFormText
    // never sees a literal '+' and each one is added back unchanged.
    const size_t plus = text.find('+', at);
    const size_t end = plus == std::string::npos ? text.size() : plus;
    out += DecodeFormText(text.substr(at, end - at));
    if (plus != std::string::npos)
      out += '+';
    at = end + 1;
  }
  return out;
}

}  // namespace

bool HttpRequest::HasParam(const std::string& name) const {
  return Find(params, name, false) != nullptr;
}

std::string HttpRequest::Param(const std::string& name) const {
  const std::string* value = Find(params, name, false);
  return value ? *value : std::string();
}

bool HttpRequest::HasHeader(const std::string& name) const {
  return Find(headers, name, true) != nullptr;
}

std::string HttpRequest::Header(const std::string& name) const {
  const std::string* value = Find(headers, name, true);
  return value ? *value : std::string();
}

void HttpResponse::SetHeader(const std::string& name,
                             const std::string& value) {
  // This replaces the value of the first field whose name matches ignoring case, so this method
  // never lists a header twice; with no match, the field is appended.
  for (auto& field : headers) {
    if (boost::iequals(field.first, name)) {
      field.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string HttpResponse::Header(const std::string& name) const {
  const std::string* value = Find(headers, name, true);
  return value ? *value : std::string();
}

void HttpResponse::SetContent(std::string text, const std::string& type) {
  body = std::move(text);
  content_type = type;
}

uint64_t HttpResponse::ContentLength() const {
  // When a file is set, the length comes from file_length and the body is not counted.
  return file ? file_length : body.size();
}

HttpFields ParseFormFields(const std::string& text) {
  HttpFields fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string pair = text.substr(start, end - start);
    start = end + 1;
    // Empty pairs from "a=1&&b=2" or a trailing '&' are skipped. A pair without '=' gets an empty
    // value. Repeated names are all kept, though lookups return only the first.
    if (pair.empty())
      continue;
    const size_t equals = pair.find('=');
    fields.emplace_back(DecodeFormText(pair.substr(0, equals)),
                        equals == std::string::npos
                            ? std::string()
                            : DecodeFormText(pair.substr(equals + 1)));
  }
  return fields;
}

void ParseTarget(const std::string& target,
                 std::string* path,
                 HttpFields* params) {
  const size_t question = target.find('?');
  *path = DecodePath(target.substr(0, question));
  params->clear();
  if (question != std::string::npos)
    *params = ParseFormFields(target.substr(question + 1));
}
