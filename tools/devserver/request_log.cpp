/*
 * Keeps request records for tests under a lock, holding their total body bytes to a bound by
 * releasing older bodies, and writes one line per request. A handler that reads its own body
 * reports the size through a thread-local value. WriteLine reads and resets that value on the same
 * worker thread.
 */
#include "tools/devserver/request_log.h"

#include <iostream>

namespace {

// Set and read on the worker thread that serves the request.
thread_local long t_body_size = -1;

}  // namespace

RequestLog::RequestLog(bool keep_requests,
                       std::function<void(const std::string&)> log_line)
    : keep_requests_(keep_requests), log_line_(std::move(log_line)) {}

void RequestLog::Record(const httplib::Request& request,
                        const std::string& body) {
  if (!keep_requests_)
    return;
  DevServerRequest record{request.method, request.target, {}, body};
  for (const auto& header : request.headers)
    record.headers.insert(header);
  std::lock_guard<std::mutex> guard(lock_);
  requests_.push_back(std::move(record));
  kept_body_bytes_ += static_cast<long>(body.size());
  // Walks from the oldest record, the new one included, emptying bodies until the total is within
  // the bound. A single body larger than the bound is released as well.
  for (DevServerRequest& old : requests_) {
    if (kept_body_bytes_ <= kDevServerKeptBodies)
      break;
    if (old.body.empty())
      continue;
    kept_body_bytes_ -= static_cast<long>(old.body.size());
    // Swapping with an empty string frees the buffer, which clear() alone need not do.
    std::string().swap(old.body);
    old.body_released = true;
  }
}

std::vector<DevServerRequest> RequestLog::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.clear();
  kept_body_bytes_ = 0;
}

void RequestLog::NoteBodySize(long size) {
  t_body_size = size;
}

void RequestLog::WriteLine(const httplib::Request& request,
                           const httplib::Response& response) {
  const long body_size =
      t_body_size >= 0 ? t_body_size : static_cast<long>(request.body.size());
  // Reset so that a later request on this worker falls back to its own Request::body.
  t_body_size = -1;
  std::string line =
      request.method + " " + request.target + " " +
      std::to_string(response.status) + " in " + std::to_string(body_size) +
      " out " +
      std::to_string(response.content_length_ > 0 ? response.content_length_
                                                  : response.body.size());
  if (log_line_) {
    log_line_(line);
  } else {
    // The lock keeps lines from different workers from interleaving.
    std::lock_guard<std::mutex> guard(lock_);
    std::cout << line << std::endl;
  }
}
