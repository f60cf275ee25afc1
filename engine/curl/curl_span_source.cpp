#include "engine/curl/curl_span_source.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <utility>

#include "query/curl/ca_certificates.h"
#include "query/curl/proxy_setting.h"
#include "support/basic_logger.h"

namespace {

constexpr char kProtocols[] = "http,https";
constexpr long kMaxRedirects = 15;
constexpr long kPartialContent = 206;

long ResponseStatus(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool IsSuccess(long status) {
  return status >= 200 && status < 300;
}

std::string Lowered(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  const size_t end = text.find_last_not_of(" \t\r\n");
  return begin == std::string::npos ? std::string()
                                    : text.substr(begin, end - begin + 1);
}

}  // namespace

struct CurlSpanSource::Transfer {
  CURL* handle = nullptr;
  const CurlSpanOptions* options = nullptr;
  std::string url;
  // A range request: the bytes it asks for.
  bool ranged = false;
  uint64_t first = 0;
  uint64_t last = 0;
  // The most bytes the body may bring.
  uint64_t limit = 0;
  uint64_t received = 0;
  const Sink* sink = nullptr;
  std::string* body = nullptr;
  // The last reply's Content-Range (a redirect's is forgotten).
  std::string contentRange;
  bool notRanged = false;
  bool errorStatus = false;
  bool badRange = false;
  bool tooLong = false;
  bool refused = false;
  char message[CURL_ERROR_SIZE] = {};

  bool Stopped() const { return options->stop != nullptr && *options->stop; }

  // A 206 must name exactly the bytes asked for before any of them counts.
  bool RangeMatches() const {
    unsigned long long a = 0;
    unsigned long long b = 0;
    char slash = 0;
    const std::string expected_unit = "bytes ";
    if (contentRange.compare(0, expected_unit.size(), expected_unit) != 0)
      return false;
    return std::sscanf(contentRange.c_str() + expected_unit.size(),
                       "%llu-%llu%c", &a, &b, &slash) == 3 &&
           slash == '/' && a == first && b == last;
  }

  size_t Take(const char* data, size_t length) {
    if (Stopped())
      return 0;
    const long status = ResponseStatus(handle);
    if (ranged && status == 200) {
      notRanged = true;
      return 0;
    }
    if (!IsSuccess(status) || (ranged && status != kPartialContent)) {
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

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  return static_cast<CurlSpanSource::Transfer*>(user)->Take(data, size * count);
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<CurlSpanSource::Transfer*>(user);
  const size_t length = size * count;
  const std::string line(data, length);
  if (line.compare(0, 5, "HTTP/") == 0)
    transfer->contentRange.clear();
  const size_t colon = line.find(':');
  if (colon != std::string::npos &&
      Lowered(line.substr(0, colon)) == "content-range")
    transfer->contentRange = Trimmed(line.substr(colon + 1));
  return length;
}

int ProgressCallback(void* user,
                     curl_off_t,
                     curl_off_t,
                     curl_off_t,
                     curl_off_t) {
  return static_cast<CurlSpanSource::Transfer*>(user)->Stopped() ? 1 : 0;
}

}  // namespace

CurlSpanSource::CurlSpanSource(CurlSpanOptions options)
    : options_(std::move(options)),
      headers_(curl_slist_append(nullptr, "Cache-control: no-cache")) {}

CurlSpanSource::~CurlSpanSource() {
  curl_slist_free_all(headers_);
  for (CURL* handle : idle_)
    curl_easy_cleanup(handle);
}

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

bool CurlSpanSource::Configure(CURL* h,
                               const std::string& url,
                               Transfer* transfer) {
  transfer->handle = h;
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
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_.connect_timeout_seconds);
  // Below one byte a second over the whole stall time: nothing arrives.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_.stall_seconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->message);
  std::string ca_error;
  if (!UseSystemCertificateAuthorities(h, &ca_error) &&
      url.compare(0, 8, "https://") == 0) {
    std::snprintf(transfer->message, sizeof transfer->message, "%s",
                  ca_error.c_str());
    return false;
  }
  return curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) ==
             CURLE_OK;
}

SpanResult CurlSpanSource::Perform(CURL* handle, Transfer* transfer) {
  const CURLcode result = curl_easy_perform(handle);
  const long status = ResponseStatus(handle);
  const std::string& url = transfer->url;
  SpanResult outcome;
  outcome.kind = SpanResult::Kind::kFailed;
  if (transfer->Stopped()) {
    outcome.kind = SpanResult::Kind::kStopped;
    outcome.reason = url + ": stopped";
  } else if (transfer->notRanged) {
    outcome.kind = SpanResult::Kind::kNotRanged;
    outcome.reason = url + ": the server sent the whole file (200)";
  } else if (status == 404 || status == 410) {
    outcome.kind = SpanResult::Kind::kMissing;
    outcome.reason = url + ": HTTP status " + std::to_string(status);
  } else if (transfer->errorStatus ||
             (result == CURLE_OK && !IsSuccess(status))) {
    outcome.reason = url + ": HTTP status " + std::to_string(status);
  } else if (transfer->badRange) {
    outcome.reason = url + ": Content-Range \"" + transfer->contentRange +
                     "\" is not the range asked for";
  } else if (transfer->tooLong || result == CURLE_FILESIZE_EXCEEDED) {
    outcome.reason =
        url + ": larger than " + std::to_string(transfer->limit) + " bytes";
  } else if (transfer->refused) {
    outcome.reason = url + ": the bytes could not be taken";
  } else if (result != CURLE_OK) {
    outcome.reason = url + ": " +
                     (transfer->message[0] != '\0'
                          ? std::string(transfer->message)
                          : std::string(curl_easy_strerror(result)));
  } else if (transfer->ranged && transfer->received != transfer->limit) {
    outcome.reason = url + ": the range ended after " +
                     std::to_string(transfer->received) + " of " +
                     std::to_string(transfer->limit) + " bytes";
  } else {
    outcome.kind = SpanResult::Kind::kOk;
  }
  return outcome;
}

SpanResult CurlSpanSource::FetchWhole(const std::string& url,
                                      size_t max_bytes,
                                      std::string* body) {
  CURL* handle = TakeHandle();
  if (handle == nullptr)
    return SpanResult{SpanResult::Kind::kFailed, url + ": no transfer"};
  Transfer transfer;
  transfer.limit = max_bytes;
  transfer.body = body;
  body->clear();
  SpanResult outcome{SpanResult::Kind::kFailed, std::string()};
  if (!Configure(handle, url, &transfer)) {
    outcome.reason = url + ": " + transfer.message;
  } else {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, options_.whole_deadline_seconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(max_bytes));
    outcome = Perform(handle, &transfer);
  }
  GiveBack(handle);
  if (!outcome.ok())
    body->clear();
  return outcome;
}

SpanResult CurlSpanSource::FetchRange(const std::string& url,
                                      uint64_t first,
                                      uint64_t last,
                                      const Sink& sink) {
  if (last < first)
    return SpanResult{SpanResult::Kind::kFailed, url + ": an empty range"};
  CURL* handle = TakeHandle();
  if (handle == nullptr)
    return SpanResult{SpanResult::Kind::kFailed, url + ": no transfer"};
  Transfer transfer;
  transfer.ranged = true;
  transfer.first = first;
  transfer.last = last;
  transfer.limit = last - first + 1;
  transfer.sink = &sink;
  SpanResult outcome{SpanResult::Kind::kFailed, std::string()};
  if (!Configure(handle, url, &transfer)) {
    outcome.reason = url + ": " + transfer.message;
  } else {
    const std::string range =
        std::to_string(first) + "-" + std::to_string(last);
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    outcome = Perform(handle, &transfer);
  }
  GiveBack(handle);
  return outcome;
}
