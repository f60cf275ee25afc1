// SpanSource over libcurl, held to the rules of every other transfer of
// the engine: http and https only, also after redirects (at most 15); the
// system's CA bundle; a connection within the connect time-out; no byte
// for the stall time fails; the configured user agent and
// "Cache-control: no-cache". A whole file (the index and its signature)
// must also arrive within the small-file deadline, as the package's
// signature must; a time-out of a whole file is final, as the signature's
// is, or a dripping server would hold the run for six deadlines.
//
// Every request of the source together is held to the package's pace
// rule (transfer_limits.h): when the bytes of all requests in flight
// average less than the minimum rate over the pace window (time with no
// request in flight does not count), every request ends as kFailed, "too
// slow", and none is retried; the caller then takes the whole package,
// which the same rule holds to. So spans dripped a few bytes a second
// cannot hold the run for as long as the server likes.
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
#include "engine/transfer_limits.h"

typedef void CURL;
struct curl_slist;

struct CurlSpanOptions {
  std::string user_agent;
  long connect_timeout_seconds = 30;
  long stall_seconds = 30;
  // FetchWhole's transfer ends within this.
  long whole_deadline_seconds = 30;
  // Too slow: below `min_bytes_per_second` over `pace_window_seconds`.
  int64_t pace_window_seconds = 60;
  int64_t min_bytes_per_second = 1024;
  // Read, never written; null never stops.
  const std::atomic<bool>* stop = nullptr;
  // A transient failure (engine/transfer_retry.h) is tried again after this
  // back-off, doubled each time, up to kMaxRetries times; a range goes on
  // from the first byte it has not delivered yet, with If-Range naming the
  // file's validator from the first answer, so a file changed in between
  // comes whole (kNotRanged) and is never spliced.
  int64_t retry_base_ms = 1000;
  // Told once a second while a retry waits: the seconds left (0 once it
  // tries again), which retry it is and of how many. May be empty.
  std::function<void(int32_t seconds, int32_t retry, int32_t retries)>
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
  bool WaitToRetry(int32_t retry, int64_t retry_after_seconds);
  // The pace of all requests together: a request begins, its bytes come
  // (`bytes` more at `now_ms`, 0 for a mere tick), it ends. Paced() is
  // false once the whole source is too slow.
  void BeginPaced(int64_t now_ms);
  bool Paced(int64_t now_ms, uint64_t bytes);
  void EndPaced(int64_t now_ms);

  const CurlSpanOptions options_;
  // Shared by every request; libcurl only reads it.
  curl_slist* headers_ = nullptr;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
  // The proxy choice is logged once, not for every span.
  std::once_flag proxyLogged_;
  // The back-off's jitter (under `mutex_`: two spans retry at once).
  std::mt19937 random_{std::random_device{}()};
  // Under `mutex_`: the requests in flight; the time some were in flight
  // (`busyMs_` until `busySince_`, when the last busy stretch began); the
  // bytes of all requests and their pace over that time.
  int32_t inFlight_ = 0;
  int64_t busyMs_ = 0;
  int64_t busySince_ = 0;
  int64_t pacedBytes_ = 0;
  TransferPace pace_;
};

#endif  // ENGINE_CURL_CURL_SPAN_SOURCE_H_
