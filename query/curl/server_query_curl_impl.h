// The query transport of this platform, over the libcurl easy interface.
// It keeps the service's observable rules:
//   - GET, or POST with exactly the one header
//     "Content-Type: application/x-www-form-urlencoded" when there is a body;
//   - the object is the owner's request text ("/query.php?...");
//   - connect, send and receive time-outs of 30000 ms, 5 connect attempts;
//   - security 0 is HTTP on port 80, 1 is TLS on port 443 without checking
//     the certificate's name and dates, and a certificate from an unknown
//     authority gets exactly one more attempt without that check; a port in
//     the configured host ("127.0.0.1:8765") overrides the default port;
//   - never answered from a cache;
//   - through the proxy the environment names for the URL (proxy_setting.h),
//     said in a note per send when one is configured;
//   - Connect opens no network traffic: the first traffic is the send.
// A reply is only ever the whole body the service sent:
//   - a body larger than kQueryReplyLimit fails the send as soon as it
//     passes the limit (or at once, when its announced length does), so
//     no more than the limit is ever kept in memory;
//   - a body that ends before its announced length (the connection closed
//     early), or any other failure after the status line, fails the send;
//     the part that came is never a reply.
// Such failures reached the service, so they are not connection failures.
// A query with a time limit (ServerQuery::timeLimitMs) has the whole send,
// connect attempts and the unknown-authority retry included, end by then.
//
// One thread at a time (see ServerQueryImpl). Connect and SetSecurity
// report their failures; the request operations report nothing.
#ifndef QUERY_CURL_SERVER_QUERY_CURL_IMPL_H_
#define QUERY_CURL_SERVER_QUERY_CURL_IMPL_H_

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "query/curl/proxy_setting.h"
#include "query/server_query_impl.h"

inline constexpr long kQueryTimeoutMs = 30000;
inline constexpr int kQueryConnectAttempts = 5;
inline constexpr size_t kQueryReplyLimit = 1024 * 1024;

class ServerQueryCurlImpl : public ServerQueryImpl {
 public:
  explicit ServerQueryCurlImpl(ServerQuery* owner);
  ~ServerQueryCurlImpl() override;

  void SetSecurity(int security) override;
  bool Connect() override;
  bool IsConnected() override;
  bool Disconnect() override;
  bool OpenRequest(bool post) override;
  bool SendRequest(const char* body, size_t length) override;
  bool ReadResponse(std::string& out) override;
  void CloseRequest() override;
  std::string GetLastErrorText() override;
  bool IsConnectionFailure() override;
  NetworkFailure LastFailure() override { return failure_; }
  void SetOwner(ServerQuery* owner) override;

  int port() const { return port_; }
  bool secure() const { return secure_; }
  // The URL the open request goes to; empty when none is open.
  const std::string& url() const { return url_; }

  enum class Outcome { kSent, kUnknownAuthority, kFailed };

 protected:
  // One send of the open request with up to kQueryConnectAttempts connect
  // attempts; fills the reply and the error text. A seam for tests that
  // cannot run a server with an untrusted certificate.
  virtual Outcome Transfer(bool ignore_unknown_authority);

  const std::string& body() const { return body_; }
  void SetErrorText(const std::string& text) { error_text_ = text; }

 private:
  struct CurlDeleter {
    void operator()(CURL* handle) const;
  };

  void SetupTransfer(bool ignore_unknown_authority);
  CURLcode PerformWithConnectAttempts();
  // Milliseconds left of the owner's time limit; -1 without a limit.
  long RemainingMs() const;
  // Explains a failure after the status line in the query's words.
  std::string ExplainIncompleteReply(CURLcode code);
  static size_t OnData(char* data, size_t size, size_t count, void* self);

  ServerQuery* owner_;
  std::unique_ptr<CURL, CurlDeleter> session_;
  std::string host_;
  std::string agent_;
  int port_ = 80;
  bool secure_ = false;
  int security_ = -1;
  bool open_ = false;
  bool request_open_ = false;
  bool post_ = false;
  std::string url_;
  std::string body_;
  std::string reply_;
  std::string error_text_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  bool over_limit_ = false;
  bool reached_ = false;
  NetworkFailure failure_;
  ProxyChoice proxy_;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

// The default transport of every new query.
std::unique_ptr<ServerQueryImpl> CreateCurlTransport(ServerQuery* owner);

#endif  // QUERY_CURL_SERVER_QUERY_CURL_IMPL_H_
