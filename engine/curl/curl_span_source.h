// SpanSource over libcurl, held to the rules of every other transfer of
// the engine: http and https only, also after redirects (at most 15); the
// system's CA bundle; a connection within the connect time-out; no byte
// for the stall time fails; the configured user agent and
// "Cache-control: no-cache". A whole file (the index and its signature)
// must also arrive within the small-file deadline, as the package's
// signature must.
//
// A range request asks "Range: bytes=FIRST-LAST" (one range, never
// several). The reply must be 206 with "Content-Range: bytes FIRST-LAST/…";
// a 200 is taken as "no range support" at its first body byte, so the
// whole package never arrives this way, and a body longer than the range
// is refused before the extra bytes reach the sink.
//
// Easy handles are kept in a small pool and reused, so spans fetched one
// after the other share their connection; two threads fetch at once each
// with a handle of its own. The process must have called
// curl_global_init. The stop flag is borrowed and must outlive the object.
#ifndef ENGINE_CURL_CURL_SPAN_SOURCE_H_
#define ENGINE_CURL_CURL_SPAN_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/span_source.h"

typedef void CURL;
struct curl_slist;

struct CurlSpanOptions {
  std::string user_agent;
  long connect_timeout_seconds = 30;
  long stall_seconds = 30;
  // FetchWhole's transfer ends within this.
  long whole_deadline_seconds = 30;
  // Read, never written; null never stops.
  const std::atomic<bool>* stop = nullptr;
  // A transient failure (engine/transfer_retry.h) is tried again after this
  // back-off, doubled each time, up to kMaxRetries times; a range goes on
  // from the first byte it has not delivered yet, with If-Range naming the
  // file's validator from the first answer, so a file changed in between
  // comes whole (kNotRanged) and is never spliced.
  int64_t retry_base_ms = 1000;
  // Told once a second while a retry waits: the seconds left (0 once it
  // tries again), which retry it is and of how many, and the HTTP status
  // that made it wait (0: the connection failed). May be empty.
  std::function<void(int32_t seconds,
                     int32_t retry,
                     int32_t retries,
                     int32_t status)>
      on_retry_wait;
};

class CurlSpanSource : public SpanSource {
 public:
  explicit CurlSpanSource(CurlSpanOptions options);
  ~CurlSpanSource() override;
  CurlSpanSource(const CurlSpanSource&) = delete;
  CurlSpanSource& operator=(const CurlSpanSource&) = delete;

  SpanResult FetchWhole(const std::string& url,
                        size_t max_bytes,
                        std::string* body) override;
  SpanResult FetchRange(const std::string& url,
                        uint64_t first,
                        uint64_t last,
                        const Sink& sink) override;

  struct Transfer;

 private:
  CURL* TakeHandle();
  void GiveBack(CURL* handle);
  // Sets every option of one request on `handle`; false when libcurl
  // cannot be held to the rules.
  bool Configure(CURL* handle, const std::string& url, Transfer* transfer);
  SpanResult Perform(CURL* handle, Transfer* transfer);
  // One request of `url` as `transfer` describes it, on a pooled handle.
  SpanResult Attempt(const std::string& url, Transfer* transfer);
  // The back-off before retry `retry`; false when the stop came first.
  // `status`: the HTTP status that failed the attempt, 0 for none.
  bool WaitToRetry(int32_t retry, int64_t retry_after_seconds, long status);

  const CurlSpanOptions options_;
  // Shared by every request; libcurl only reads it.
  curl_slist* headers_ = nullptr;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
  // The proxy choice is logged once, not for every span.
  std::once_flag proxyLogged_;
  // The back-off's jitter (under `mutex_`: two spans retry at once).
  std::mt19937 random_{std::random_device{}()};
};

#endif  // ENGINE_CURL_CURL_SPAN_SOURCE_H_
