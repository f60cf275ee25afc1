/*
 * Fetches a whole file or an inclusive byte range of it over HTTP(S) with libcurl. Each attempt
 * takes a pooled easy handle and configures it with a fresh Transfer, which the write, header and
 * progress callbacks share. Perform then classifies the result, and the handle goes back to the
 * idle pool. FetchWhole and FetchRange loop over attempts and retry transient failures after a
 * jittered back-off that the stop flag cuts short; FetchRange resumes after the bytes already
 * delivered, guarded by If-Range. A pace clock shared by all attempts advances only while one is
 * in flight and makes transfers fail once the source as a whole falls below the minimum rate.
 */
#include "engine/curl/curl_span_source.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "engine/curl/response_headers.h"
#include "engine/curl/transfer_rules.h"
#include "engine/transfer_retry.h"
#include "query/curl/ca_certificates.h"
#include "query/curl/curl_failure.h"
#include "query/curl/proxy_setting.h"
#include "support/basic_logger.h"

namespace {

// Partial Content: for a range request, the only status whose body is accepted.
constexpr long kPartialContent = 206;

// Monotonic clock for the pace; only differences between readings are used.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Per-attempt state reached from the callbacks through libcurl's user pointers. Each attempt
// builds a new one, so its flags describe that attempt only, and it must outlive
// curl_easy_perform.
struct CurlSpanSource::Transfer {
  CURL* handle = nullptr;
  CurlSpanSource* source = nullptr;
  const CurlSpanOptions* options = nullptr;
  std::string url;
  // The proxy the request goes through ("host:port"); empty: none.
  std::string proxy;
  // A range request: the bytes it asks for.
  bool ranged = false;
  uint64_t first = 0;
  uint64_t last = 0;
  // The most bytes the body may bring.
  uint64_t limit = 0;
  // Body bytes accepted so far. FetchRange adds this to its delivered count so that a retry asks
  // for the bytes after it.
  uint64_t received = 0;
  // FetchWhole sets body and FetchRange sets sink; Take appends to body when it is set and
  // otherwise calls the sink.
  const Sink* sink = nullptr;
  std::string* body = nullptr;
  // The last reply's headers (a redirect's are forgotten).
  ResponseHeaders headers;
  // Sent as If-Range when not empty: the file must be the one whose bytes
  // came before.
  std::string ifRange;
  // The transfer's end, for the retry's judgement.
  bool transient = false;
  // Each of these flags records why Take returned 0, which makes libcurl abort the transfer.
  // Perform reads them to name the failure and to veto a retry.
  bool notRanged = false;
  bool errorStatus = false;
  bool badRange = false;
  bool tooLong = false;
  bool refused = false;
  // The source as a whole fell below the minimum rate.
  bool tooSlow = false;
  // Filled by libcurl through CURLOPT_ERRORBUFFER, or by Configure when setup fails.
  char message[CURL_ERROR_SIZE] = {};

  // With no stop pointer in the options, a transfer is never stopped.
  bool Stopped() const { return options->stop != nullptr && *options->stop; }

  // The pace's clock while no byte comes; false once too slow.
  bool Tick() {
    // Adds zero bytes, so it only moves the shared clock forward and rechecks the rate.
    if (source->Paced(SteadyMs(), 0))
      return true;
    tooSlow = true;
    return false;
  }

  // A 206 must name exactly the bytes asked for before any of them counts.
  bool RangeMatches() const {
    ContentRange range;
    return ParseContentRange(headers.contentRange(), &range) &&
           range.first == static_cast<int64_t>(first) &&
           range.last == static_cast<int64_t>(last);
  }

  // The checks run in order. A 200 to a range means the server ignored the range; any other
  // non-success or non-206 status is an error; the Content-Range is checked on the first chunk
  // only; then come the limit and the pace. The limit test is written as limit - received, which
  // cannot underflow because received never passes limit: with limit 100, received 90 and a chunk
  // of 16, 16 > 10 sets tooLong.
  size_t Take(const char* data, size_t length) {
    if (Stopped())
      return 0;
    const long status = ResponseStatus(handle);
    if (ranged && status == 200) {
      notRanged = true;
      return 0;
    }
    if (!IsSuccessStatus(status) || (ranged && status != kPartialContent)) {
      errorStatus = true;
      return 0;
    }
    if (ranged && received == 0 && !RangeMatches()) {
      badRange = true;
      return 0;
    }
    if (length > limit - received) {
      tooLong = true;
      return 0;
    }
    // The pace is checked before the chunk counts, so a source that is already too slow takes no
    // more bytes.
    if (!source->Paced(SteadyMs(), length)) {
      tooSlow = true;
      return 0;
    }
    received += length;
    if (body != nullptr) {
      body->append(data, length);
    } else if (!(*sink)(data, length)) {
      refused = true;
      return 0;
    }
    return length;
  }
};

namespace {

// Any return other than size * count makes libcurl end the transfer with a write error.
size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  return static_cast<CurlSpanSource::Transfer*>(user)->Take(data, size * count);
}

// Every header line, the status line included, goes to ResponseHeaders.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  const size_t length = size * count;
  static_cast<CurlSpanSource::Transfer*>(user)->headers.Add(
      std::string(data, length));
  return length;
}

// Also the pace's clock while no byte comes (about once a second).
int ProgressCallback(void* user,
                     curl_off_t,
                     curl_off_t,
                     curl_off_t,
                     curl_off_t) {
  // A nonzero return aborts the transfer, so a stop or a too-slow pace ends it even while no bytes
  // arrive.
  auto* transfer = static_cast<CurlSpanSource::Transfer*>(user);
  return transfer->Stopped() || !transfer->Tick() ? 1 : 0;
}

}  // namespace

// The default header list is shared by every handle; Attempt builds its own list only when
// If-Range is needed.
CurlSpanSource::CurlSpanSource(CurlSpanOptions options)
    : options_(std::move(options)),
      headers_(curl_slist_append(nullptr, "Cache-control: no-cache")),
      pace_(options_.pace_window_seconds, options_.min_bytes_per_second) {}

// Only idle handles are owned here; a handle is out of idle_ while an attempt uses it.
CurlSpanSource::~CurlSpanSource() {
  curl_slist_free_all(headers_);
  for (CURL* handle : idle_)
    curl_easy_cleanup(handle);
}

// Reuses the most recently returned handle. curl_easy_reset clears its options but keeps its
// connection cache, so a later span to the same host may skip a new connection. curl_easy_init
// runs outside the lock and may return null, which Attempt reports.
CURL* CurlSpanSource::TakeHandle() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      // Options go, the connection stays for the next span.
      curl_easy_reset(handle);
      return handle;
    }
  }
  return curl_easy_init();
}

void CurlSpanSource::GiveBack(CURL* handle) {
  if (handle == nullptr)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(handle);
}

// Points the transfer at this handle and source and installs the callbacks with the transfer as
// user data. The proxy is chosen per URL from the environment and logged once per source. It
// returns false with transfer->message filled in.
bool CurlSpanSource::Configure(CURL* h,
                               const std::string& url,
                               Transfer* transfer) {
  transfer->handle = h;
  transfer->source = this;
  transfer->options = &options_;
  transfer->url = url;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Spans go the way the whole package would.
  const ProxyChoice proxy = ChooseProxy(url, ReadProxyEnvironment());
  std::call_once(proxyLogged_, [&proxy] {
    const std::string note = proxy.Describe();
    if (!note.empty())
      LogMessage("%s", note.c_str());
  });
  UseProxy(h, proxy);
  transfer->proxy = proxy.Address();
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->message);
  std::string ca_error;
  // Missing system CAs are fatal only for https URLs (case-sensitive prefix); plain http goes on.
  if (!UseSystemCertificateAuthorities(h, &ca_error) &&
      url.compare(0, 8, "https://") == 0) {
    std::snprintf(transfer->message, sizeof transfer->message, "%s",
                  ca_error.c_str());
    return false;
  }
  const TransferRules rules{options_.user_agent,
                            options_.connect_timeout_seconds,
                            options_.stall_seconds};
  if (ApplyTransferRules(h, rules))
    return true;
  std::snprintf(transfer->message, sizeof transfer->message,
                "libcurl cannot be held to http and https");
  return false;
}

// Builds a TransferResult the way the package transfer does, so IsTransient judges retryability
// the same way, and the Transfer's flags can still veto it. The reason chain is ordered: a stop
// outranks slowness, and slowness outranks an ignored range, a missing file, other statuses, a bad
// range, size, refusal, libcurl errors and a short range.
SpanResult CurlSpanSource::Perform(CURL* handle, Transfer* transfer) {
  const CURLcode result = curl_easy_perform(handle);
  const long status = ResponseStatus(handle);
  const std::string& url = transfer->url;
  // Judged as the package transfer's failures are: a cut, silence, a
  // refused connection or an overloaded server passes; a refusal stays.
  TransferResult judged;
  // Checked first, because Take refuses an error body and turns the status into a write error; the
  // status is the real cause.
  if (status >= 400) {
    judged.kind = TransferResult::Kind::kHttpStatus;
    judged.status = status;
  } else if (result != CURLE_OK && !transfer->Stopped()) {
    long request_bytes = 0;
    curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_bytes);
    judged.kind = TransferResult::Kind::kNetwork;
    judged.failure =
        CurlFailure(handle, result, request_bytes > 0, transfer->proxy);
  } else if (result == CURLE_OK && transfer->ranged &&
             transfer->received != transfer->limit) {
    judged.kind = TransferResult::Kind::kNetwork;
    judged.failure.kind = NetworkFailure::Kind::kCut;
  }
  // A time-out of a whole file is its deadline (or as good as one).
  const bool deadline = !transfer->ranged && result == CURLE_OPERATION_TIMEDOUT;
  transfer->transient = !transfer->tooLong && !transfer->refused &&
                        !transfer->badRange && !transfer->notRanged &&
                        !transfer->tooSlow && !deadline && IsTransient(judged);
  SpanResult outcome;
  outcome.kind = SpanResult::Kind::kFailed;
  if (transfer->Stopped()) {
    outcome.kind = SpanResult::Kind::kStopped;
    outcome.reason = url + ": stopped";
  } else if (transfer->tooSlow) {
    outcome.reason = url + ": too slow: less than " +
                     std::to_string(options_.min_bytes_per_second) +
                     " bytes a second over " +
                     std::to_string(options_.pace_window_seconds) + " seconds";
  } else if (transfer->notRanged) {
    outcome.kind = SpanResult::Kind::kNotRanged;
    outcome.reason = url + ": the server sent the whole file (200)";
  } else if (status == 404 || status == 410) {
    outcome.kind = SpanResult::Kind::kMissing;
    outcome.reason = url + ": HTTP status " + std::to_string(status);
  } else if (transfer->errorStatus ||
             (result == CURLE_OK && !IsSuccessStatus(status))) {
    outcome.reason = url + ": HTTP status " + std::to_string(status);
  } else if (transfer->badRange) {
    outcome.reason = url + ": Content-Range \"" +
                     transfer->headers.contentRange() +
                     "\" is not the range asked for";
  } else if (transfer->tooLong || result == CURLE_FILESIZE_EXCEEDED) {
    outcome.reason =
        url + ": larger than " + std::to_string(transfer->limit) + " bytes";
  } else if (transfer->refused) {
    outcome.reason = url + ": the bytes could not be taken";
  } else if (result != CURLE_OK) {
    outcome.reason = url + ": " + CurlErrorText(result, transfer->message);
  } else if (transfer->ranged && transfer->received != transfer->limit) {
    outcome.reason = url + ": the range ended after " +
                     std::to_string(transfer->received) + " of " +
                     std::to_string(transfer->limit) + " bytes";
  } else {
    outcome.kind = SpanResult::Kind::kOk;
  }
  return outcome;
}

// Runs one request on a pooled handle and returns the handle to the pool whether or not setup
// succeeded.
SpanResult CurlSpanSource::Attempt(const std::string& url, Transfer* transfer) {
  CURL* handle = TakeHandle();
  if (handle == nullptr)
    return SpanResult{SpanResult::Kind::kFailed, url + ": no transfer"};
  SpanResult outcome{SpanResult::Kind::kFailed, std::string()};
  curl_slist* headers = nullptr;
  if (!Configure(handle, url, transfer)) {
    outcome.reason = url + ": " + transfer->message;
  } else {
    std::string range;
    if (transfer->ranged) {
      // The Range header is inclusive: first 0 and last 99 ask for 100 bytes.
      range = std::to_string(transfer->first) + "-" +
              std::to_string(transfer->last);
      curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    } else {
      // A whole file gets an overall deadline and a size cap; a range is bounded by limit in Take
      // instead.
      curl_easy_setopt(handle, CURLOPT_TIMEOUT,
                       options_.whole_deadline_seconds);
      curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(transfer->limit));
    }
    // CURLOPT_HTTPHEADER replaces the shared list, so no-cache is repeated here. The list is freed
    // after the perform, and TakeHandle resets the handle before any reuse.
    if (!transfer->ifRange.empty()) {
      headers = curl_slist_append(nullptr, "Cache-control: no-cache");
      headers = curl_slist_append(headers,
                                  ("If-Range: " + transfer->ifRange).c_str());
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    }
    // Only the perform is bracketed, so back-off waits and time between attempts do not count
    // against the pace.
    BeginPaced(SteadyMs());
    outcome = Perform(handle, transfer);
    EndPaced(SteadyMs());
  }
  GiveBack(handle);
  curl_slist_free_all(headers);
  return outcome;
}

void CurlSpanSource::BeginPaced(int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first attempt in flight starts a busy stretch; overlapping attempts share it.
  if (inFlight_++ == 0)
    busySince_ = now_ms;
}

bool CurlSpanSource::Paced(int64_t now_ms, uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bytes and busy time both add up across all attempts. Callbacks call this only while inFlight_
  // > 0, so busySince_ is current. With busyMs_ 5000, busySince_ 20000 and now 21500, the pace
  // sees 6500 ms.
  pacedBytes_ += static_cast<int64_t>(bytes);
  // The pace runs on a clock that stands still while nothing is in flight
  // (the queue waiting for the hashing): no slowness of the server's.
  pace_.Add(busyMs_ + (now_ms - busySince_), pacedBytes_);
  return !pace_.TooSlow();
}

void CurlSpanSource::EndPaced(int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last attempt out closes the stretch and adds it to busyMs_.
  if (--inFlight_ == 0)
    busyMs_ += now_ms - busySince_;
}

bool CurlSpanSource::WaitToRetry(int32_t retry, int64_t retry_after_seconds) {
  double jitter = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // random_ is shared between threads, so each draw is taken under the mutex.
    jitter = std::uniform_real_distribution<double>(-1.0, 1.0)(random_);
  }
  const int64_t delay_ms =
      RetryDelayMs(retry, options_.retry_base_ms, jitter, retry_after_seconds);
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  int64_t told = -1;
  for (;;) {
    if (options_.stop != nullptr && *options_.stop)
      return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end)
      break;
    const int64_t left_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - now)
            .count();
    // Rounds up: 2500 ms left is reported as 3 seconds, and a report goes out only when that
    // number changes.
    const int64_t seconds = (left_ms + 999) / 1000;
    if (seconds != told && options_.on_retry_wait)
      options_.on_retry_wait(static_cast<int32_t>(seconds), retry, kMaxRetries);
    told = seconds;
    // Sleeps at most 100 ms at a time, so a stop is noticed within about that long.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min<int64_t>(left_ms, 100)));
  }
  if (options_.on_retry_wait)
    options_.on_retry_wait(0, retry, kMaxRetries);
  return true;
}

// Whole files do not resume, so each attempt clears body and starts over. There are at most
// kMaxRetries + 1 attempts, and on failure body is left empty.
SpanResult CurlSpanSource::FetchWhole(const std::string& url,
                                      size_t max_bytes,
                                      std::string* body) {
  SpanResult outcome;
  for (int32_t retry = 0;; ++retry) {
    if (retry > 0)
      LogMessage("CurlSpanSource: %s; trying again (%i of %i)",
                 outcome.reason.c_str(), static_cast<int>(retry),
                 static_cast<int>(kMaxRetries));
    Transfer transfer;
    transfer.limit = max_bytes;
    transfer.body = body;
    body->clear();
    outcome = Attempt(url, &transfer);
    // WaitToRetry runs only once every other test allows a retry; retry + 1 is the number of the
    // attempt being waited for.
    if (outcome.ok() || !transfer.transient || retry == kMaxRetries ||
        !WaitToRetry(retry + 1, ParseRetryAfter(transfer.headers.retryAfter())))
      break;
  }
  if (!outcome.ok())
    body->clear();
  // A failure while the stop flag is set is reported as stopped.
  if (options_.stop != nullptr && *options_.stop &&
      outcome.kind == SpanResult::Kind::kFailed)
    outcome.kind = SpanResult::Kind::kStopped;
  return outcome;
}

// Fetches the inclusive range [first, last] into sink. Because each attempt starts at first +
// delivered, the sink gets each byte once and in order, across retries.
SpanResult CurlSpanSource::FetchRange(const std::string& url,
                                      uint64_t first,
                                      uint64_t last,
                                      const Sink& sink) {
  if (last < first)
    return SpanResult{SpanResult::Kind::kFailed, url + ": an empty range"};
  uint64_t delivered = 0;
  std::string validator;
  SpanResult outcome;
  for (int32_t retry = 0;; ++retry) {
    if (retry > 0)
      LogMessage("CurlSpanSource: %s; trying again from byte %llu (%i of %i)",
                 outcome.reason.c_str(),
                 static_cast<unsigned long long>(first + delivered),
                 static_cast<int>(retry), static_cast<int>(kMaxRetries));
    Transfer transfer;
    transfer.ranged = true;
    transfer.first = first + delivered;
    transfer.last = last;
    // With first 1000, last 1999 and 600 delivered, this asks for 1600-1999 with a limit of 400.
    transfer.limit = last - transfer.first + 1;
    transfer.sink = &sink;
    transfer.ifRange = validator;
    outcome = Attempt(url, &transfer);
    delivered += transfer.received;
    // Only a strong validator says the bytes are the same; without one a
    // retry cannot be told apart from another file and starts nothing.
    if (validator.empty())
      validator = transfer.headers.Validator();
    // Once bytes have been delivered but no validator is known, resuming could splice in a
    // different file, so the loop stops.
    if (outcome.ok() || !transfer.transient || retry == kMaxRetries ||
        (delivered > 0 && validator.empty()) ||
        !WaitToRetry(retry + 1, ParseRetryAfter(transfer.headers.retryAfter())))
      break;
  }
  if (options_.stop != nullptr && *options_.stop &&
      outcome.kind == SpanResult::Kind::kFailed)
    outcome.kind = SpanResult::Kind::kStopped;
  return outcome;
}
