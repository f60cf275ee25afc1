// Where an update that fetches only the changed items gets its bytes: one
// byte range of a URL at a time, or a small file whole (the item index and
// its signature). A narrow seam, so the delta logic never sees a transport;
// engine/curl/curl_span_source.h is the one over libcurl.
//
// Results are values: ok, or why not. A server that answers a range
// request with the whole file (200) has no range support, which the caller
// must tell apart from a failure: it then takes the whole package instead.
//
// Threads: FetchRange may be called from two threads at once (the delta
// fetches two spans side by side); everything blocks until the transfer
// ends or `stop` is seen (at least once a second and whenever data moves).
// Nothing throws.
#ifndef ENGINE_SPAN_SOURCE_H_
#define ENGINE_SPAN_SOURCE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct SpanResult {
  enum class Kind {
    kOk,
    // A range request answered with 200 (the whole file).
    kNotRanged,
    // A 404 or 410: the file is not there.
    kMissing,
    kFailed,
    kStopped,
  };
  Kind kind = Kind::kFailed;
  // What went wrong, for the log: the URL and the status or the transfer
  // error.
  std::string reason;

  bool ok() const { return kind == Kind::kOk; }
};

class SpanSource {
 public:
  // Receives the body's bytes in order; false ends the transfer as failed.
  using Sink = std::function<bool(const char* data, size_t size)>;

  virtual ~SpanSource() = default;

  // GETs `url` whole into `body`: kFailed when it is larger than
  // `max_bytes`, or when it does not arrive whole within the deadline the
  // implementation sets for small files.
  virtual SpanResult FetchWhole(const std::string& url,
                                size_t max_bytes,
                                std::string* body) = 0;

  // GETs bytes `first` to `last` (both included) of `url` with a single
  // range request. kOk only for a 206 whose Content-Range is exactly that
  // range and whose body delivered every byte of it to `sink`.
  virtual SpanResult FetchRange(const std::string& url,
                                uint64_t first,
                                uint64_t last,
                                const Sink& sink) = 0;
};

#endif  // ENGINE_SPAN_SOURCE_H_
