#include "engine/curl/curl_package_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "engine/body_start.h"
#include "engine/curl/response_headers.h"
#include "engine/curl/signature_fetch.h"
#include "engine/curl/transfer_rules.h"
#include "engine/transfer_retry.h"
#include "query/curl/ca_certificates.h"
#include "query/curl/curl_failure.h"
#include "query/curl/proxy_setting.h"
#include "support/basic_logger.h"
#include "support/text_utils.h"

namespace {

// HTTP statuses from here on are error pages, never a package.
constexpr long kFirstErrorStatus = 400;
// "Network Authentication Required": a network's sign-in page answers.
constexpr long kSignInRequired = 511;
constexpr char kNoCache[] = "Cache-control: no-cache";

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void*) {
  std::string text;
  if (data != nullptr && size != 0)
    text.assign(data, size);
  LogMessage("CURLDEBUG: %i, %s", static_cast<int>(type), text.c_str());
  return 0;
}

}  // namespace

struct CurlPackageTransfer::Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  // The same with an If-Range, for a request that resumes.
  curl_slist* rangeHeaders = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  ~Handle() {
    if (curl != nullptr) {
      curl_easy_cleanup(curl);
      curl_global_cleanup();
    }
    curl_slist_free_all(headers);
    curl_slist_free_all(rangeHeaders);
  }
};

struct CurlPackageTransfer::Request {
  CURL* curl = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  TransferSink* sink = nullptr;
  int64_t limit = kNoLimit;
  // The size the package was announced with; -1: unknown.
  int64_t size = -1;
  // The body bytes the sink holds.
  int64_t received = 0;
  // This attempt asked for the body from here on; 0: the whole body.
  int64_t rangeFrom = 0;
  // A 206 answer's total (Content-Range "…/total"): the body is whole
  // only once the sink holds that many bytes; -1 for other answers.
  int64_t rangeTotal = -1;
  // No block of this attempt's body has come yet.
  bool firstBlock = true;
  // Tells a sign-in page from the package by the body's first bytes.
  BodyStart start;
  bool sniffing = false;
  bool tooLong = false;
  bool signInPage = false;
  // A 206 that does not continue where the sink stands.
  bool rangeMismatch = false;
  // A range was asked for and the whole body came: the sink started over.
  bool startedOver = false;
  // Watches the body's pace; null for the size request.
  TransferPace* pace = nullptr;
  ResponseHeaders headers;
};

namespace {

using Request = CurlPackageTransfer::Request;

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  Request* request = static_cast<Request*>(user);
  const size_t length = size * count;
  if (request != nullptr)
    request->headers.Add(std::string(data, length));
  return length;
}

// A 206 must continue exactly where the sink stands, of the file the size
// request announced; its end comes from the total it names.
bool TakePartialContent(Request* request) {
  ContentRange range;
  if (!ParseContentRange(request->headers.contentRange(), &range) ||
      range.first != request->rangeFrom ||
      (request->size >= 0 && range.total != request->size)) {
    request->rangeMismatch = true;
    return false;
  }
  request->rangeTotal = range.total >= 0 ? range.total : range.last + 1;
  // A 206 to a request for the whole body (first byte 0) names the file
  // as a 200 would.
  if (request->rangeFrom == 0)
    request->sink->Validated(request->headers.Validator());
  return true;
}

// The first block of an attempt's body decides what the body is: the rest
// of the file as asked for, or the whole file again. Whether it is a web
// page instead its first bytes tell (SniffPage).
bool TakeFirstBlock(Request* request, long status) {
  request->sniffing = request->rangeFrom == 0 || status != 206;
  if (status == 206)
    return TakePartialContent(request);
  if (request->rangeFrom == 0) {
    request->sink->Validated(request->headers.Validator());
    return true;
  }
  // The server ignored the range, or the file changed (If-Range): this is
  // the whole body, and nothing taken before belongs to it.
  if (!request->sink->StartOver())
    return false;
  request->received = 0;
  request->startedOver = true;
  request->sink->Validated(request->headers.Validator());
  return true;
}

// Only a body from the file's first byte can show a page; a package is a
// zip whatever its Content-Type says (body_start.h).
bool SniffPage(Request* request, const char* data, size_t length) {
  if (!request->sniffing)
    return true;
  const BodyStart::Verdict verdict = request->start.Add(data, length);
  request->sniffing = verdict == BodyStart::Verdict::kUndecided;
  if (verdict != BodyStart::Verdict::kPage)
    return true;
  request->signInPage = true;
  return false;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  Request* request = static_cast<Request*>(user);
  if (request == nullptr || request->sink == nullptr || *request->cancelled)
    return 0;
  // Refusing the first block of an error page ends the transfer before any
  // of it lands in the package file.
  const long status = ResponseStatus(request->curl);
  if (status >= kFirstErrorStatus)
    return 0;
  const size_t length = size * count;
  if (length == 0)
    return 0;
  if (request->firstBlock) {
    request->firstBlock = false;
    if (!TakeFirstBlock(request, status))
      return 0;
  }
  if (!SniffPage(request, data, length))
    return 0;
  // A body longer than it may be ends before its first extra byte lands:
  // libcurl checks only an announced Content-Length.
  if (request->limit != kNoLimit &&
      request->received + static_cast<int64_t>(length) > request->limit) {
    request->tooLong = true;
    return 0;
  }
  // A short write ends the transfer at once: a truncated package is worse
  // than none.
  if (!request->sink->Take(data, length))
    return 0;
  request->received += static_cast<int64_t>(length);
  return length;
}

// Lets a cancel end a transfer that is waiting on the network, where no
// data arrives for the write callback to refuse; libcurl calls it about
// once a second, so it also ends a body request that goes on too slowly to
// be worth waiting for.
int AbortCallback(void* user,
                  curl_off_t,
                  curl_off_t received,
                  curl_off_t,
                  curl_off_t) {
  Request* request = static_cast<Request*>(user);
  if (request == nullptr)
    return 0;
  if (*request->cancelled)
    return 1;
  if (request->pace == nullptr)
    return 0;
  request->pace->Add(SteadyMilliseconds(), static_cast<int64_t>(received));
  return request->pace->TooSlow() ? 1 : 0;
}

}  // namespace

CurlPackageTransfer::CurlPackageTransfer() = default;

CurlPackageTransfer::~CurlPackageTransfer() = default;

bool CurlPackageTransfer::Init(const TransferSettings& settings) {
  settings_ = settings;
  curl_global_init(CURL_GLOBAL_ALL);
  handle_ = std::make_unique<Handle>();
  handle_->curl = curl_easy_init();
  if (handle_->curl == nullptr) {
    curl_global_cleanup();
    LogError("Installer::InitInet(): failed to obtain libcurl handle.");
    return false;
  }
  CURL* h = handle_->curl;
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &DebugCallback);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, handle_->errorBuffer);
  handle_->headers = curl_slist_append(nullptr, kNoCache);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, handle_->headers);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortCallback);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  // Without the system's CA store an https transfer fails only with a bare
  // verification error; the log says why before any transfer starts.
  std::string error;
  if (!UseSystemCertificateAuthorities(h, &error))
    LogError("Installer::InitInet(): %s", error.c_str());
  const TransferRules rules{settings_.userAgent,
                            static_cast<long>(settings_.connectTimeoutSeconds),
                            static_cast<long>(settings_.stallSeconds)};
  if (!ApplyTransferRules(h, rules)) {
    LogError("Installer::InitInet(): libcurl cannot be held to http and "
             "https");
    return false;
  }
  return true;
}

void CurlPackageTransfer::SetUrl(const std::string& url) {
  if (handle_ == nullptr || handle_->curl == nullptr)
    return;
  curl_easy_setopt(handle_->curl, CURLOPT_URL, url.c_str());
  // Every later request of this URL (size, body, ranges) goes the same way;
  // the handle keeps the choice until the next URL.
  const ProxyChoice proxy = ChooseProxy(url, ReadProxyEnvironment());
  const std::string note = proxy.Describe();
  if (!note.empty())
    LogMessage("%s", note.c_str());
  UseProxy(handle_->curl, proxy);
  proxyAddress_ = proxy.Address();
}

TransferResult CurlPackageTransfer::RequestSize() {
  TransferResult result;
  for (int32_t retries = 0;; ++retries) {
    Request request;
    request.cancelled = &cancelled_;
    if (handle_ == nullptr || handle_->curl == nullptr)
      return Finish(CURLE_FAILED_INIT, &request);
    CURL* h = handle_->curl;
    request.curl = h;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, handle_->headers);
    curl_easy_setopt(h, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // The size is what this request learns; nothing bounds it yet.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0});
    const CURLcode code = curl_easy_perform(h);
    result = Finish(code, &request);
    curl_off_t length = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    result.size = static_cast<int64_t>(length);
    result.retries = retries;
    if (!ShouldRetry(result, retries, request.headers))
      return Settled(result);
  }
}

TransferResult CurlPackageTransfer::RequestBody(const BodyRequest& body,
                                                TransferSink* sink) {
  TransferResult result;
  std::string validator = body.validator;
  int32_t retries = 0;
  int32_t restarts = 0;
  int64_t received = body.resumeFrom;
  for (;;) {
    Request request;
    request.cancelled = &cancelled_;
    if (handle_ == nullptr || handle_->curl == nullptr)
      return Finish(CURLE_FAILED_INIT, &request);
    CURL* h = handle_->curl;
    request.curl = h;
    request.sink = sink;
    request.limit = body.limit;
    request.size = body.size;
    request.received = received;
    // Only the same file may be continued: without a validator to send
    // in If-Range, a retry takes the whole body again.
    if (received > 0 && validator.empty()) {
      if (!sink->StartOver())
        return Finish(CURLE_WRITE_ERROR, &request);
      request.received = received = 0;
    }
    request.rangeFrom = received;
    TransferPace pace(body.paceWindowSeconds, body.minimumBytesPerSecond);
    pace.Restart(SteadyMilliseconds());
    request.pace = &pace;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    // Leaving the size request's HEAD behind needs an explicit GET.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    SetRange(received, validator);
    // libcurl refuses a Content-Length beyond the limit before any byte of
    // the body; the write callback holds a body without one, and the rest
    // of a resumed one, to it. A retry may be answered with the whole body
    // (200), so the whole limit stands.
    curl_easy_setopt(
        h, CURLOPT_MAXFILESIZE_LARGE,
        static_cast<curl_off_t>(body.limit == kNoLimit ? 0 : body.limit));
    const CURLcode code = curl_easy_perform(h);
    result = Finish(code, &request);
    received = request.received;
    if (result.ok() && received < request.rangeTotal)
      result = ShortRange(request);
    // The validator names the file whose bytes the sink holds.
    if (validator.empty() || request.startedOver)
      validator = request.headers.Validator();
    result.received = received;
    result.retries = retries;
    // 416 (the range lies beyond the file) or a 206 from elsewhere: the
    // file is not the one begun; it is taken again from its start.
    const bool refused_range =
        request.rangeFrom > 0 &&
        result.kind == TransferResult::Kind::kHttpStatus &&
        result.status == 416;
    if (request.rangeMismatch || refused_range) {
      LogMessage(
          "Transfer: the server did not continue at byte %lld; "
          "starting over",
          static_cast<long long>(request.rangeFrom));
      if (++restarts > kMaxRetries)
        return result;
      if (!sink->StartOver())
        return Finish(CURLE_WRITE_ERROR, &request);
      received = 0;
      validator.clear();
      continue;
    }
    if (!ShouldRetry(result, retries, request.headers))
      return Settled(result);
    ++retries;
  }
}

TransferResult CurlPackageTransfer::ShortRange(const Request& request) const {
  // The server sent less than it was asked for, as a cut connection would:
  // the next attempt asks for the rest.
  LogMessage("Transfer: the server sent %s, which ends at byte %lld of %lld",
             request.headers.contentRange().c_str(),
             static_cast<long long>(request.received),
             static_cast<long long>(request.rangeTotal));
  TransferResult result;
  result.kind = TransferResult::Kind::kNetwork;
  result.requestSent = true;
  result.failure.kind = NetworkFailure::Kind::kCut;
  result.failure.proxy = proxyAddress_;
  result.detail = "the range ended before the end of the file";
  result.received = request.received;
  return result;
}

void CurlPackageTransfer::SetRange(int64_t from, const std::string& validator) {
  CURL* h = handle_->curl;
  curl_slist_free_all(handle_->rangeHeaders);
  handle_->rangeHeaders = nullptr;
  if (from <= 0) {
    curl_easy_setopt(h, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, handle_->headers);
    return;
  }
  const std::string range = std::to_string(from) + "-";
  LogMessage("Transfer: asking for the rest, Range: bytes=%s If-Range: %s",
             range.c_str(), validator.c_str());
  curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  handle_->rangeHeaders = curl_slist_append(nullptr, kNoCache);
  handle_->rangeHeaders = curl_slist_append(handle_->rangeHeaders,
                                            ("If-Range: " + validator).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, handle_->rangeHeaders);
}

TransferResult CurlPackageTransfer::Settled(TransferResult result) const {
  // A cancel during the wait ends the request as any cancel does.
  if (cancelled_)
    result.kind = TransferResult::Kind::kStopped;
  return result;
}

bool CurlPackageTransfer::ShouldRetry(const TransferResult& result,
                                      int32_t retries,
                                      const ResponseHeaders& headers) {
  if (!IsTransient(result) || retries >= kMaxRetries || cancelled_)
    return false;
  const int32_t retry = retries + 1;
  const int64_t delay =
      RetryDelayMs(retry, settings_.retryBaseMs, jitter_(random_),
                   ParseRetryAfter(headers.retryAfter()));
  LogMessage("Transfer failed (%s); trying again in %lld ms (%d of %d)",
             result.detail.c_str(), static_cast<long long>(delay), retry,
             kMaxRetries);
  return WaitBeforeRetry(delay, retry);
}

bool CurlPackageTransfer::WaitBeforeRetry(int64_t delay_ms, int32_t retry) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      Clock::now() + std::chrono::milliseconds(delay_ms);
  std::unique_lock<std::mutex> lock(waitMutex_);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - Clock::now());
    if (cancelled_)
      return false;
    if (left.count() <= 0)
      break;
    // Whole seconds, rounded up: "in 1 s" until the very end.
    const int32_t seconds = static_cast<int32_t>((left.count() + 999) / 1000);
    if (settings_.onRetryWait) {
      lock.unlock();
      settings_.onRetryWait(seconds, retry, kMaxRetries);
      lock.lock();
    }
    const auto tick = left.count() - (seconds - 1) * int64_t{1000};
    waitChanged_.wait_for(lock, std::chrono::milliseconds(tick),
                          [this] { return cancelled_.load(); });
  }
  lock.unlock();
  if (settings_.onRetryWait)
    settings_.onRetryWait(0, retry, kMaxRetries);
  return !cancelled_;
}

TransferResult CurlPackageTransfer::Finish(int code, Request* request) {
  const CURLcode result_code = static_cast<CURLcode>(code);
  TransferResult result;
  CURL* h = request->curl;
  if (h != nullptr) {
    long request_bytes = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
    // A request that went out had a connection (perhaps a reused one,
    // whose connect time reads 0).
    result.requestSent = request_bytes > 0;
    result.failure =
        CurlFailure(h, result_code, result.requestSent, proxyAddress_);
  }
  result.detail = FormatText(
      "%s (%i) / %s", curl_easy_strerror(result_code), code,
      handle_ ? CurlErrorText(result_code, handle_->errorBuffer).c_str() : "");
  const long status = h != nullptr ? ResponseStatus(h) : 0;
  result.status = status;
  if (cancelled_) {
    // libcurl's "aborted by callback" or "write error" is the cancel
    // itself.
    result.kind = TransferResult::Kind::kStopped;
  } else if (request->signInPage || status == kSignInRequired) {
    result.kind = TransferResult::Kind::kSignInPage;
  } else if (result.failure.kind == NetworkFailure::Kind::kProxyAuth) {
    // Asking again without a password gets the same answer.
    result.kind = TransferResult::Kind::kNetwork;
  } else if (status >= kFirstErrorStatus) {
    result.kind = TransferResult::Kind::kHttpStatus;
    result.failure.kind = NetworkFailure::Kind::kHttpStatus;
    result.failure.status = status;
  } else if (result_code == CURLE_OK) {
    result.kind = TransferResult::Kind::kOk;
  } else if (request->tooLong || result_code == CURLE_FILESIZE_EXCEEDED) {
    result.kind = TransferResult::Kind::kTooLong;
  } else if (result_code == CURLE_ABORTED_BY_CALLBACK &&
             request->pace != nullptr && request->pace->TooSlow()) {
    result.kind = TransferResult::Kind::kTooSlow;
  } else if (request->rangeMismatch) {
    // The server keeps sending parts of another file than the one begun:
    // no fault of the disk's.
    result.kind = TransferResult::Kind::kNetwork;
    result.failure.kind = NetworkFailure::Kind::kCut;
  } else if (result_code == CURLE_WRITE_ERROR) {
    // Our side refused the bytes: no fault of the server's.
    result.kind = TransferResult::Kind::kWriteFailed;
  } else {
    result.kind = TransferResult::Kind::kNetwork;
  }
  return result;
}

TransferResult CurlPackageTransfer::FetchSignature(
    const std::string& package_url,
    size_t max_bytes,
    int32_t deadline_seconds,
    std::string* text) {
  SignatureFetchOptions options;
  options.user_agent = settings_.userAgent;
  options.connect_timeout_seconds = settings_.connectTimeoutSeconds;
  options.stall_seconds = settings_.stallSeconds;
  options.deadline_seconds = deadline_seconds;
  options.max_bytes = max_bytes;
  options.cancelled = [this] { return cancelled_.load(); };
  for (int32_t retries = 0;; ++retries) {
    TransferResult result;
    result.retries = retries;
    SignatureFetchFailure failure;
    if (::FetchSignature(package_url, options, text, &result.detail, &failure))
      return result;
    using Kind = TransferResult::Kind;
    result.failure = failure.network;
    result.requestSent = failure.requestSent;
    if (cancelled_)
      result.kind = Kind::kStopped;
    else if (failure.webPage)
      result.kind = Kind::kSignInPage;
    else if (failure.tooLarge)
      result.kind = Kind::kTooLong;
    else if (failure.network.kind == NetworkFailure::Kind::kProxyAuth ||
             failure.status == 0)
      result.kind = Kind::kNetwork;
    else
      result.kind = Kind::kHttpStatus;
    result.status = failure.status;
    if (result.kind == Kind::kHttpStatus) {
      result.failure.kind = NetworkFailure::Kind::kHttpStatus;
      result.failure.status = failure.status;
    }
    // The signature's deadline bounds the whole fetch, as the pace bounds
    // a body: a time-out here is final, or a dripping server would hold
    // the run for six deadlines.
    if (result.failure.kind == NetworkFailure::Kind::kTimedOut ||
        !ShouldRetry(result, retries, ResponseHeaders()))
      return Settled(result);
  }
}

void CurlPackageTransfer::Cancel() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    cancelled_ = true;
  }
  waitChanged_.notify_all();
}

std::unique_ptr<PackageTransfer> MakePackageTransfer() {
  return std::make_unique<CurlPackageTransfer>();
}
