/*
 * Implements the server-query transport over one libcurl easy handle. Connect creates the handle
 * and reads the host and port from the query settings, and OpenRequest builds the URL. SendRequest
 * picks a proxy, then runs Transfer, which resets and configures the handle (SetupTransfer),
 * performs it with connect retries (PerformWithConnectAttempts), and runs again once without peer
 * verification when the authority is unknown. OnData collects the reply up to kQueryReplyLimit,
 * ReadResponse hands it out, and failure_, error_text_ and reached_ record how the last send
 * ended. Calls go Connect, OpenRequest, SendRequest, ReadResponse, CloseRequest; SetSecurity takes
 * effect only before Connect.
 */
#include "query/curl/server_query_curl_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "query/curl/ca_certificates.h"
#include "query/curl/curl_failure.h"
#include "query/curl/tls_checks.h"
#include "query/query_hooks.h"
#include "query/query_settings.h"
#include "query/reachability.h"
#include "query/server_query.h"
#include "support/report.h"

namespace {

// The process default that SetSecurity(-1) stands for: plain HTTP.
constexpr int kDefaultSecurity = 0;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
// The slice size ReadResponse scans for a NUL byte.
constexpr size_t kReadChunk = 1491;
// libcurl ends a transfer at its time-out by its own clock; a deadline
// this close counts as reached.
constexpr long kDeadlineSlackMs = 50;

// call_once makes curl_global_init run a single time, however many transports connect from however
// many threads.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Splits "host:port" when the text after the last ':' is a port number; an
// IPv6 address keeps its colons inside brackets.
void SplitHostAndPort(const std::string& text, std::string* host, int* port) {
  *host = text;
  // "[::1]:8080" has ']' before its last colon, so it splits into host "[::1]" (brackets kept) and
  // port 8080. "::1" has several colons and no brackets, so it stays whole.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size())
    return;
  const bool bracketed = text[0] == '[' && colon > 0 && text[colon - 1] == ']';
  if (!bracketed && text.find(':') != colon)
    return;
  long value = 0;
  for (size_t at = colon + 1; at < text.size(); ++at) {
    // Stopping once value passes 65535 keeps the long small. A non-digit, 0 or a value above 65535
    // leaves the whole text as host and *port unchanged.
    if (text[at] < '0' || text[at] > '9' || value > 65535)
      return;
    value = value * 10 + (text[at] - '0');
  }
  if (value < 1 || value > 65535)
    return;
  *host = text.substr(0, colon);
  *port = static_cast<int>(value);
}

// Without a CA store every secure query fails verification and is retried
// without it (SendRequest); the report says why before that happens.
void UseCaCertificates(CURL* handle) {
  std::string error;
  if (!UseSystemCertificateAuthorities(handle, &error))
    ErrorReport("ServerQueryCurlImpl: %s", error.c_str());
}

}  // namespace

void ServerQueryCurlImpl::CurlDeleter::operator()(CURL* handle) const {
  curl_easy_cleanup(handle);
}

ServerQueryCurlImpl::ServerQueryCurlImpl(ServerQuery* owner) : owner_(owner) {}

// Disconnect frees the libcurl handle, and CloseRequest drops the URL and any reply.
ServerQueryCurlImpl::~ServerQueryCurlImpl() {
  Disconnect();
  CloseRequest();
}

void ServerQueryCurlImpl::SetOwner(ServerQuery* owner) {
  owner_ = owner;
}

void ServerQueryCurlImpl::SetSecurity(int security) {
  if (open_) {
    ErrorReport(
        "ServerQueryCurlImpl::SetSecurity(): Cannot set security; connection "
        "is already open");
    return;
  }
  if (security == -1)
    security = kDefaultSecurity;
  security_ = security;
  // Each call restores the scheme's default port; a port in inet_host replaces it at Connect. A
  // value other than 0 or 1 is reported and leaves plain HTTP on port 80.
  port_ = kHttpPort;
  secure_ = false;
  if (security == 1) {
    port_ = kHttpsPort;
    secure_ = true;
  } else if (security != 0) {
    ErrorReport("ServerQueryCurlImpl::SetSecurity(): Invalid security value %i",
                security);
  }
}

bool ServerQueryCurlImpl::Connect() {
  if (open_)
    return true;
  // Permission is asked only when the owner wants it and the shared reachability is not retrying.
  if (owner_ != nullptr && owner_->askBeforeConnecting &&
      !ServerQuery::SharedReachability().retrying() &&
      !HasNetworkPermission()) {
    return false;
  }
  InitCurlOnce();
  session_.reset(curl_easy_init());
  if (!session_) {
    ErrorReport(
        "ServerQueryCurlImpl::Connect(): Could not create new "
        "InternetSession");
    return false;
  }
  agent_ = GetQuerySetting("registry_name");
  int port = port_;
  // port starts at the security's default, and SplitHostAndPort replaces it only when inet_host
  // ends in a valid port.
  SplitHostAndPort(GetQuerySetting("inet_host"), &host_, &port);
  if (host_.empty()) {
    ErrorReport("ServerQueryCurlImpl::Connect(): Could not connect to server");
    session_.reset();
    return false;
  }
  // port_ changes only on success, so a failed Connect keeps the previous port.
  port_ = port;
  open_ = true;
  return true;
}

bool ServerQueryCurlImpl::IsConnected() {
  return open_;
}

bool ServerQueryCurlImpl::Disconnect() {
  session_.reset();
  host_.clear();
  open_ = false;
  return true;
}

bool ServerQueryCurlImpl::OpenRequest(bool post) {
  request_open_ = false;
  url_.clear();
  if (!open_ || owner_ == nullptr)
    return false;
  url_ = std::string(secure_ ? "https://" : "http://") + host_ + ":" +
         std::to_string(port_) + owner_->request;
  post_ = post;
  request_open_ = true;
  return true;
}

bool ServerQueryCurlImpl::SendRequest(const char* body, size_t length) {
  if (!request_open_) {
    error_text_ = "no request is open";
    return false;
  }
  // CURLOPT_POSTFIELDS points into body_, so this copy must outlive the transfer. A zero length
  // avoids reading `body`, which may then be null.
  body_.assign(length > 0 ? body : "", length);
  reached_ = false;
  // The deadline is taken once on the steady clock and covers both transfers when the
  // unknown-authority retry runs.
  has_deadline_ = owner_ != nullptr && owner_->timeLimitMs > 0;
  if (has_deadline_) {
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(owner_->timeLimitMs);
  }
  failure_ = NetworkFailure();
  // The proxy is chosen again for each send from the current environment, so a changed variable
  // takes effect on the next send.
  proxy_ = ChooseProxy(url_, ReadProxyEnvironment());
  const std::string proxy_note = proxy_.Describe();
  if (!proxy_note.empty())
    PrintReport("%s", proxy_note.c_str());
  Outcome outcome = Transfer(false);
  // Only one retry, and it turns peer verification off (Transfer(true)).
  if (outcome == Outcome::kUnknownAuthority) {
    PrintReport(
        "HttpFile::SendRequest(): HttpSendRequest failed due to invalid CA; "
        "retrying...");
    outcome = Transfer(true);
  }
  return outcome == Outcome::kSent;
}

ServerQueryCurlImpl::Outcome ServerQueryCurlImpl::Transfer(
    bool ignore_unknown_authority) {
  SetupTransfer(ignore_unknown_authority);
  const CURLcode code = PerformWithConnectAttempts();
  if (code == CURLE_OK) {
    // The body of an error page is no reply; the status says more.
    long status = 0;
    curl_easy_getinfo(session_.get(), CURLINFO_RESPONSE_CODE, &status);
    // The send still counts as sent, but failure_ records the status; a 407 that CurlFailure
    // classed as kProxyAuth keeps that kind.
    if (status >= 400) {
      failure_ = CurlFailure(session_.get(), code, true, proxy_.Address());
      if (failure_.kind != NetworkFailure::Kind::kProxyAuth)
        failure_.kind = NetworkFailure::Kind::kHttpStatus;
      failure_.status = status;
    }
    return Outcome::kSent;
  }
  error_text_ = CurlErrorText(code, error_buffer_);
  long status = 0;
  curl_easy_getinfo(session_.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connect_time = 0;
  curl_easy_getinfo(session_.get(), CURLINFO_CONNECT_TIME_T, &connect_time);
  // The connection counts as made when any HTTP status arrived or libcurl recorded a connect time.
  failure_ = CurlFailure(session_.get(), code, status > 0 || connect_time > 0,
                         proxy_.Address());
  if (code == CURLE_OPERATION_TIMEDOUT && has_deadline_ &&
      RemainingMs() <= kDeadlineSlackMs) {
    // The exchange's own limit ran out, not the connection's patience.
    failure_.kind = NetworkFailure::Kind::kDeadline;
    // Rounded up to whole seconds: 1500 ms gives 2.
    failure_.seconds = (owner_->timeLimitMs + 999) / 1000;
  }
  // The service answered, but not with a whole reply of a size we take.
  if (status > 0 || over_limit_ || code == CURLE_FILESIZE_EXCEEDED) {
    reached_ = true;
    error_text_ = ExplainIncompleteReply(code);
    if (over_limit_ || code == CURLE_FILESIZE_EXCEEDED) {
      failure_.kind = NetworkFailure::Kind::kNotAReply;
    } else if (code == CURLE_PARTIAL_FILE) {
      failure_.kind = NetworkFailure::Kind::kCut;
      failure_.detail = error_text_;
    }
    return Outcome::kFailed;
  }
  // The authority check runs only on the first transfer, so the retry cannot ask for another
  // retry.
  if (!ignore_unknown_authority &&
      FailedForUnknownAuthority(session_.get(), code, error_text_)) {
    return Outcome::kUnknownAuthority;
  }
  return Outcome::kFailed;
}

void ServerQueryCurlImpl::SetupTransfer(bool ignore_unknown_authority) {
  CURL* handle = session_.get();
  // curl_easy_reset drops every option of the previous transfer, including the retry's disabled
  // peer check, so everything below is set afresh each time.
  curl_easy_reset(handle);
  error_text_.clear();
  curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, agent_.c_str());
  // libcurl writes its text here during perform; PerformWithConnectAttempts empties it before each
  // attempt.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kQueryTimeoutMs);
  // No byte moving for the time-out ends the transfer, in either direction.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // CURLOPT_LOW_SPEED_TIME takes seconds, hence the division of the millisecond constant.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kQueryTimeoutMs / 1000);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  UseProxy(handle, proxy_);
  // An announced length above the limit fails before the body is read.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(kQueryReplyLimit));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &ServerQueryCurlImpl::OnData);
  // OnData receives this pointer as `self`.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  if (post_) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body_.data());
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  if (secure_) {
    UseCaCertificates(handle);
    // The host name is not checked and certificate dates are ignored; the chain is still verified
    // unless ignore_unknown_authority is set.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    IgnoreCertificateDates(handle);
    if (ignore_unknown_authority)
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  }
}

CURLcode ServerQueryCurlImpl::PerformWithConnectAttempts() {
  CURL* handle = session_.get();
  // The one header goes only with a body; "Expect:" keeps curl from adding
  // a header of its own to large bodies.
  curl_slist* headers = nullptr;
  if (!body_.empty()) {
    headers = curl_slist_append(
        headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Expect:");
  } else if (post_) {
    // A POST without a body sends "Content-Type:" with no value, which removes the header libcurl
    // would otherwise add.
    headers = curl_slist_append(headers, "Content-Type:");
  }
  // The list must stay alive while performing, and it is unset from the handle before it is freed,
  // so the handle holds no dangling pointer.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  CURLcode code = CURLE_OK;
  for (int attempt = 0; attempt < kQueryConnectAttempts; ++attempt) {
    // Each attempt starts with an empty reply and cleared flags, so a retry never appends to what
    // a failed attempt received.
    reply_.clear();
    over_limit_ = false;
    error_buffer_[0] = '\0';
    // -1 means no deadline, and only SetupTransfer's time-outs apply. 0 means the time is over:
    // the loop stops without performing and writes its own text into the error buffer.
    const long remaining = RemainingMs();
    if (remaining == 0) {
      code = CURLE_OPERATION_TIMEDOUT;
      std::snprintf(error_buffer_, sizeof(error_buffer_),
                    "the time limit of %ld ms for this query is over",
                    owner_->timeLimitMs);
      break;
    }
    if (remaining > 0) {
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, remaining);
      // The connect time-out never exceeds what is left of the deadline.
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                       std::min(kQueryTimeoutMs, remaining));
    }
    code = curl_easy_perform(handle);
    curl_off_t connect_time = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connect_time);
    // Another attempt follows only when no connection was made: refused, or timed out with no
    // connect time. Anything else ends the loop, and after the last attempt its code is returned.
    const bool connect_failed =
        code == CURLE_COULDNT_CONNECT ||
        (code == CURLE_OPERATION_TIMEDOUT && connect_time == 0);
    if (!connect_failed)
      break;
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return code;
}

long ServerQueryCurlImpl::RemainingMs() const {
  if (!has_deadline_)
    return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  // Clamped at 0, so 0 means the deadline has passed and only -1 means there is none.
  return std::max(0L, static_cast<long>(left.count()));
}

std::string ServerQueryCurlImpl::ExplainIncompleteReply(CURLcode code) {
  if (over_limit_ || code == CURLE_FILESIZE_EXCEEDED) {
    return "the reply is larger than the limit of " +
           std::to_string(kQueryReplyLimit) +
           " bytes (1 MiB); reading stopped there";
  }
  if (code == CURLE_PARTIAL_FILE) {
    curl_off_t announced = -1;
    curl_off_t received = 0;
    curl_easy_getinfo(session_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                      &announced);
    curl_easy_getinfo(session_.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
    // With no announced length (-1) the generic text below is used.
    if (announced >= 0) {
      return "the reply ended after " + std::to_string(received) + " of its " +
             std::to_string(announced) + " bytes (the connection closed early)";
    }
  }
  return "the reply was not received completely: " + error_text_;
}

size_t ServerQueryCurlImpl::OnData(char* data,
                                   size_t size,
                                   size_t count,
                                   void* self) {
  auto* transport = static_cast<ServerQueryCurlImpl*>(self);
  const size_t length = size * count;
  // Stops the transfer at the limit: a huge reply is never kept whole.
  if (length > kQueryReplyLimit - transport->reply_.size()) {
    transport->over_limit_ = true;
    return 0;
  }
  transport->reply_.append(data, length);
  return length;
}

bool ServerQueryCurlImpl::ReadResponse(std::string& out) {
  out.clear();
  // Each chunk counts up to its first NUL byte, as the reply was always
  // read as text, chunk by chunk.
  for (size_t at = 0; at < reply_.size(); at += kReadChunk) {
    const size_t size = std::min(kReadChunk, reply_.size() - at);
    const void* nul = std::memchr(reply_.data() + at, '\0', size);
    // A chunk "ab\0cd" contributes "ab" and drops the rest of that chunk; the next chunk still
    // starts kReadChunk bytes further on.
    out.append(reply_, at,
               nul != nullptr
                   ? static_cast<size_t>(static_cast<const char*>(nul) -
                                         (reply_.data() + at))
                   : size);
  }
  return true;
}

void ServerQueryCurlImpl::CloseRequest() {
  request_open_ = false;
  url_.clear();
  reply_.clear();
}

std::string ServerQueryCurlImpl::GetLastErrorText() {
  // A fixed prefix, then error_text_ in brackets, or a fixed placeholder when no text was
  // recorded.
  return "Win32 Error: " + (error_text_.empty()
                                ? std::string("[no windows error]")
                                : "[" + error_text_ + "]");
}

bool ServerQueryCurlImpl::IsConnectionFailure() {
  // reached_ is reset by each SendRequest and set only when Transfer finds a status, an oversized
  // reply or a size-limit code after a failed perform.
  return !reached_;
}

// Each transport owns its own libcurl handle, created at Connect.
std::unique_ptr<ServerQueryImpl> CreateCurlTransport(ServerQuery* owner) {
  return std::make_unique<ServerQueryCurlImpl>(owner);
}
