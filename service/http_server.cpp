#include "service/http_server.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sent_file.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr uint32_t kHeadLimit = 16 * 1024;
constexpr size_t kIdleRead = 4096;
constexpr size_t kFilePiece = 1024 * 1024;
// Sent in a row before other connections of the thread get their turn.
constexpr uint64_t kFileTurn = 4 * 1024 * 1024;
constexpr int kListenBacklog = 4096;
constexpr int64_t kLingerMs = 5000;
constexpr int64_t kNever = INT64_MAX;
constexpr auto kSweepEvery = std::chrono::milliseconds(250);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string StatusLine(int status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(reason.data(), reason.size()) + "\r\n";
}

std::string HeadText(const HttpResponse& response,
                     bool close,
                     bool say_keep_alive) {
  std::string head = StatusLine(response.status);
  for (const auto& field : response.headers)
    head += field.first + ": " + field.second + "\r\n";
  if (!response.content_type.empty())
    head += "Content-Type: " + response.content_type + "\r\n";
  head +=
      "Content-Length: " + std::to_string(response.ContentLength()) + "\r\n";
  if (close)
    head += "Connection: close\r\n";
  else if (say_keep_alive)
    head += "Connection: keep-alive\r\n";
  return head + "\r\n";
}

HttpResponse PlainReply(int status, const std::string& text) {
  HttpResponse response;
  response.status = status;
  response.SetContent(text, "text/plain; charset=utf-8");
  response.close = true;
  return response;
}

}  // namespace

class HttpServer::Impl {
 public:
  class Connection;

  Impl(HttpHandler* handler, HttpServerLimits limits)
      : handler_(handler),
        limits_(std::move(limits)),
        blocking_(static_cast<size_t>(std::max(1, limits_.blocking_threads))) {}

  int Start(const std::string& host, int port);
  void Stop();
  int Connections() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(connections_.size());
  }

  // Counts a new connection from `address`; false past a cap.
  bool Admit(const std::string& address);
  void Register(Connection* connection, std::weak_ptr<Connection> weak);
  void Forget(Connection* connection, const std::string& address);

  HttpHandler* handler() { return handler_; }
  const HttpServerLimits& limits() const { return limits_; }
  net::thread_pool& blocking() { return blocking_; }
  bool stopping() const { return stopping_; }

 private:
  void Accept();
  net::io_context& NextContext();
  void Sweep();
  void ScheduleSweep();

  HttpHandler* handler_;
  HttpServerLimits limits_;
  // One context per I/O thread, as one process per core, so threads share
  // no queue or lock; `io_` also runs the acceptor and the sweep, and
  // connections are dealt round the contexts. `others_` comes first so
  // that it is destroyed last: an accept still queued on `io_` when it is
  // destroyed holds a socket of one of them.
  std::vector<std::unique_ptr<net::io_context>> others_;
  net::io_context io_{1};
  // Keep the I/O threads running while no operation is pending, as when
  // every request is on a blocking thread and the acceptor is closed.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work_;
  size_t next_context_ = 0;
  tcp::acceptor acceptor_{io_};
  net::steady_timer sweep_timer_{io_};
  net::steady_timer accept_retry_{io_};
  net::thread_pool blocking_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;

  std::mutex lock_;
  std::condition_variable drained_;
  std::map<Connection*, std::weak_ptr<Connection>> connections_;
  std::map<std::string, int> per_address_;
};

// One client connection. Every handler runs on the one thread of the
// connection's context, so its members need no lock; `state_` and
// `idle_since_ms_` are also read by the sweep.
class HttpServer::Impl::Connection
    : public std::enable_shared_from_this<Connection> {
 public:
  enum State { kHead, kIdle, kBody, kAnswering, kWriting };

  Connection(Impl* server, tcp::socket socket, std::string address)
      : server_(server),
        socket_(std::move(socket)),
        address_(std::move(address)) {}
  ~Connection() { server_->Forget(this, address_); }

  void Begin() { NextRequest(); }
  net::any_io_executor executor() { return socket_.get_executor(); }

  // From the sweep: closes the connection when it still waits for a
  // request (idle, or, when `head_too`, before its head arrived).
  void CloseIfWaiting(bool head_too) {
    net::post(socket_.get_executor(), [self = shared_from_this(), head_too] {
      const State state = self->state_;
      if (state == kIdle || (head_too && state == kHead))
        self->Close();
    });
  }

  // From the sweep: closes the connection when its deadline has passed.
  void CloseIfLate(int64_t now_ms) {
    if (deadline_ms_ > now_ms)
      return;
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->deadline_ms_ <= NowMs())
        self->Close();
    });
  }
  State state() const { return state_; }
  int64_t idle_since_ms() const { return idle_since_ms_; }

 private:
  const HttpServerLimits& limits() const { return server_->limits(); }

  void SetDeadline(int64_t ms) { deadline_ms_ = NowMs() + ms; }

  void NextRequest() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The plan sets the body's limit once the head is in; the parser's
    // own would refuse a large announced length before that. (Boost 1.74
    // compares a length with an absent limit as larger, so no limit is the
    // largest one.)
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    request_ = HttpRequest();
    request_.remote_address = address_;
    response_ = HttpResponse();
    plan_ = RequestPlan();
    share_.reset();
    body_in_ = 0;
    body_out_ = 0;
    if (server_->stopping())
      return Close();
    if (first_ || buffer_.size() > 0)
      ReadHead();
    else
      WaitIdle();
  }

  // Waits for the first byte of the next request; the head's deadline
  // starts with it.
  void WaitIdle() {
    idle_since_ms_ = NowMs();
    state_ = kIdle;
    SetDeadline(limits().idle_ms);
    socket_.async_read_some(
        buffer_.prepare(kIdleRead),
        [self = shared_from_this()](beast::error_code error, size_t got) {
          if (error)
            return self->Close();
          self->buffer_.commit(got);
          self->ReadHead();
        });
  }

  void ReadHead() {
    state_ = kHead;
    SetDeadline(limits().head_ms);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, size_t) {
          self->OnHead(error);
        });
  }

  void OnHead(beast::error_code error) {
    if (error) {
      const auto& http_errors =
          http::make_error_code(http::error::end_of_stream).category();
      if (error.category() == http_errors &&
          error != http::error::end_of_stream &&
          error != http::error::partial_message) {
        return Reply(PlainReply(400, "malformed request\n"));
      }
      return Close();
    }
    first_ = false;
    const auto& head = parser_->get();
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    ParseTarget(request_.target, &request_.path, &request_.params);
    for (const auto& field : head) {
      request_.headers.emplace_back(std::string(field.name_string()),
                                    std::string(field.value()));
    }
    keep_alive_ = head.keep_alive();
    http10_ = head.version() == 10;
    plan_ = server_->handler()->Plan(request_);
    if (plan_.refusal)
      return Refuse(plan_.refusal);
    if (parser_->is_done())
      return Answer();
    if (plan_.max_body == 0)
      return Refuse(plan_.too_large);
    const auto announced = parser_->content_length();
    if (announced && *announced > plan_.max_body)
      return Refuse(plan_.too_large);
    parser_->body_limit(plan_.max_body);
    if (plan_.budget != nullptr) {
      share_ = plan_.budget->NewShare();
      // A known length is reserved whole: the body's string takes it at once.
      if (announced && !share_->Add(static_cast<int64_t>(*announced)))
        return Refuse(plan_.busy);
    }
    state_ = kBody;
    OpenBodyWindow();
    if (!boost::iequals(request_.Header("Expect"), "100-continue"))
      return ReadBody();
    // The client waits for this before it sends the body.
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(
        socket_, net::buffer(kContinue),
        [self = shared_from_this()](beast::error_code failed, size_t) {
          if (failed)
            return self->Close();
          self->ReadBody();
        });
  }

  void OpenBodyWindow() {
    window_bytes_ = 0;
    SetDeadline(limits().body_window_ms);
  }

  void ReadBody() {
    http::async_read_some(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, size_t got) {
          self->OnBody(error, got);
        });
  }

  void OnBody(beast::error_code error, size_t got) {
    if (error == http::error::body_limit)
      return Refuse(plan_.too_large);
    if (error)
      return Close();
    std::string& body = parser_->get().body();
    body_in_ = body.size();
    if (share_) {
      const auto held = static_cast<int64_t>(body.capacity());
      if (held > share_->bytes() && !share_->Add(held - share_->bytes()))
        return Refuse(plan_.busy);
    }
    window_bytes_ += static_cast<int64_t>(got);
    if (window_bytes_ >= limits().body_window_bytes)
      OpenBodyWindow();
    if (!parser_->is_done())
      return ReadBody();
    request_.body = std::move(body);
    request_.body_share = share_;
    Answer();
  }

  void Refuse(const std::shared_ptr<HttpResponse>& reply) {
    Reply(reply ? *reply : PlainReply(413, "request body refused\n"));
  }

  void Reply(HttpResponse response) {
    response_ = std::move(response);
    response_.close = true;
    Write();
  }

  void Answer() {
    state_ = kAnswering;
    deadline_ms_ = kNever;
    if (plan_.quick) {
      server_->handler()->Answer(request_, response_);
      return Answered();
    }
    net::post(server_->blocking(), [self = shared_from_this()] {
      self->server_->handler()->Answer(self->request_, self->response_);
      net::post(self->socket_.get_executor(), [self] { self->Answered(); });
    });
  }

  // The body and its share of the budget go before the reply does: the
  // client may send its next upload as soon as it has read the reply.
  void Answered() {
    std::string().swap(request_.body);
    request_.body_share.reset();
    share_.reset();
    Write();
  }

  void Write() {
    state_ = kWriting;
    close_after_ = response_.close || !keep_alive_ || server_->stopping();
    // An HTTP/1.0 client keeps the connection only when told so.
    head_text_ = HeadText(response_, close_after_, http10_);
    const bool head_only = request_.method == "HEAD";
    std::vector<net::const_buffer> pieces{net::buffer(head_text_)};
    if (!head_only && !response_.file)
      pieces.push_back(net::buffer(response_.body));
    body_out_ = head_only || response_.file ? 0 : response_.body.size();
    SetDeadline(limits().send_idle_ms);
    net::async_write(socket_, pieces,
                     [self = shared_from_this(), head_only](
                         beast::error_code error, size_t) {
                       if (error)
                         return self->Finish(false);
                       if (self->response_.file && !head_only) {
                         return self->SendFile();
                       }
                       self->Finish(true);
                     });
  }

  void SendFile() {
    const platform::SentFile& file = *response_.file;
    const int socket = socket_.native_handle();
    uint64_t this_turn = 0;
    while (body_out_ < response_.file_length) {
      const uint64_t left = response_.file_length - body_out_;
      const auto result =
          file.Send(socket, response_.file_offset + body_out_,
                    static_cast<size_t>(std::min<uint64_t>(left, kFilePiece)));
      if (result.failed)
        return Finish(false);
      if (result.would_block)
        return AwaitWritable();
      body_out_ += result.sent;
      this_turn += result.sent;
      if (this_turn >= kFileTurn && body_out_ < response_.file_length) {
        net::post(socket_.get_executor(),
                  [self = shared_from_this()] { self->SendFile(); });
        return;
      }
    }
    Finish(true);
  }

  void AwaitWritable() {
    SetDeadline(limits().send_idle_ms);
    socket_.async_wait(tcp::socket::wait_write,
                       [self = shared_from_this()](beast::error_code error) {
                         if (error)
                           return self->Finish(false);
                         self->SendFile();
                       });
  }

  void Finish(bool sent) {
    server_->handler()->Served(request_, response_, body_in_, body_out_);
    response_.file.reset();
    if (!sent)
      return Close();
    if (close_after_) {
      beast::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      SetDeadline(kLingerMs);
      return Linger();
    }
    NextRequest();
  }

  // Reads and drops what the client still sends (the rest of a refused
  // body) for a while before closing: closing with unread bytes would
  // reset the connection, and the client would lose the reply it has not
  // read yet.
  void Linger() {
    socket_.async_read_some(
        net::buffer(drop_),
        [self = shared_from_this()](beast::error_code error, size_t) {
          if (error)
            return self->Close();
          self->Linger();
        });
  }

  void Close() {
    if (closed_)
      return;
    closed_ = true;
    beast::error_code ignored;
    socket_.close(ignored);
  }

  Impl* server_;
  tcp::socket socket_;
  // When the connection is closed unless it made progress; the sweep
  // checks it, so waiting costs no timer of its own.
  std::atomic<int64_t> deadline_ms_{kNever};
  std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  HttpResponse response_;
  RequestPlan plan_;
  std::shared_ptr<ByteBudget::Share> share_;
  std::string head_text_;
  char drop_[16 * 1024];
  uint64_t body_in_ = 0;
  uint64_t body_out_ = 0;
  int64_t window_bytes_ = 0;
  bool first_ = true;
  bool keep_alive_ = true;
  bool http10_ = false;
  bool close_after_ = false;
  bool closed_ = false;
  std::atomic<State> state_{kHead};
  std::atomic<int64_t> idle_since_ms_{0};
};

int HttpServer::Impl::Start(const std::string& host, int port) {
  beast::error_code error;
  const auto address = net::ip::make_address(host, error);
  if (error)
    return -1;
  const tcp::endpoint endpoint(address, static_cast<uint16_t>(port));
  acceptor_.open(endpoint.protocol(), error);
  // Reuse of the address only (no SO_REUSEPORT): a restart binds at once
  // past TIME-WAIT, a second server on a port in use still fails.
  if (!error)
    acceptor_.set_option(net::socket_base::reuse_address(true), error);
  if (!error)
    acceptor_.bind(endpoint, error);
  // A burst of clients (a thousand installers failing at once) must queue,
  // not be reset by a short backlog.
  if (!error)
    acceptor_.listen(kListenBacklog, error);
  if (error)
    return -1;
  const int bound = acceptor_.local_endpoint(error).port();
  started_ = true;
  Accept();
  ScheduleSweep();
  int threads = limits_.io_threads;
  if (threads <= 0)
    threads =
        std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  work_.push_back(net::make_work_guard(io_));
  for (int at = 1; at < threads; ++at) {
    others_.push_back(std::make_unique<net::io_context>(1));
    work_.push_back(net::make_work_guard(*others_.back()));
  }
  threads_.emplace_back([this] {
    platform::KeepBrokenPipesFromThisThread();
    io_.run();
  });
  for (auto& context : others_) {
    threads_.emplace_back([&context] {
      platform::KeepBrokenPipesFromThisThread();
      context->run();
    });
  }
  return bound;
}

net::io_context& HttpServer::Impl::NextContext() {
  const size_t at = next_context_++ % (others_.size() + 1);
  return at == 0 ? io_ : *others_[at - 1];
}

void HttpServer::Impl::Accept() {
  acceptor_.async_accept(NextContext(), [this](beast::error_code error,
                                               tcp::socket socket) {
    if (stopping_)
      return;
    if (error) {
      // Out of descriptors, most likely: the backlog holds the others
      // until connections close.
      accept_retry_.expires_after(kAcceptRetry);
      accept_retry_.async_wait([this](beast::error_code) {
        if (!stopping_)
          Accept();
      });
      return;
    }
    beast::error_code ignored;
    const std::string address =
        socket.remote_endpoint(ignored).address().to_string();
    if (Admit(address)) {
      // Headers and body go out together, but small replies must not
      // wait for the client's delayed acknowledgement either.
      socket.set_option(tcp::no_delay(true), ignored);
      socket.native_non_blocking(true, ignored);
      auto connection =
          std::make_shared<Connection>(this, std::move(socket), address);
      Register(connection.get(), connection);
      // Its own context's thread runs it from the start.
      net::post(connection->executor(), [connection] { connection->Begin(); });
    }
    Accept();
  });
}

bool HttpServer::Impl::Admit(const std::string& address) {
  std::lock_guard<std::mutex> guard(lock_);
  if (static_cast<int>(connections_.size()) >= limits_.max_connections)
    return false;
  int& count = per_address_[address];
  if (address != limits_.uncapped_address &&
      count >= limits_.connections_per_address) {
    if (count == 0)
      per_address_.erase(address);
    return false;
  }
  ++count;
  return true;
}

void HttpServer::Impl::Register(Connection* connection,
                                std::weak_ptr<Connection> weak) {
  std::lock_guard<std::mutex> guard(lock_);
  connections_[connection] = std::move(weak);
}

void HttpServer::Impl::Forget(Connection* connection,
                              const std::string& address) {
  std::lock_guard<std::mutex> guard(lock_);
  connections_.erase(connection);
  auto count = per_address_.find(address);
  if (count != per_address_.end() && --count->second <= 0)
    per_address_.erase(count);
  if (connections_.empty())
    drained_.notify_all();
}

void HttpServer::Impl::ScheduleSweep() {
  sweep_timer_.expires_after(kSweepEvery);
  sweep_timer_.async_wait([this](beast::error_code error) {
    if (error || stopping_)
      return;
    Sweep();
    ScheduleSweep();
  });
}

// Closes the connections past their deadlines; and under pressure
// kept-alive connections that wait for nothing go first: they are the
// cheapest for a client to open again.
void HttpServer::Impl::Sweep() {
  const bool stopping = stopping_;
  std::vector<std::weak_ptr<Connection>> open;
  bool pressure = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    pressure =
        static_cast<int>(connections_.size()) > limits_.pressure_connections;
    open.reserve(connections_.size());
    for (const auto& entry : connections_)
      open.push_back(entry.second);
  }
  // Outside the lock: the last reference to a connection may go here, and
  // its destructor takes the lock.
  const int64_t now = NowMs();
  const int64_t cut = now - limits_.idle_under_pressure_ms;
  for (const auto& weak : open) {
    auto connection = weak.lock();
    if (!connection)
      continue;
    if (stopping || (pressure && connection->state() == Connection::kIdle &&
                     connection->idle_since_ms() <= cut)) {
      connection->CloseIfWaiting(stopping);
    } else {
      connection->CloseIfLate(now);
    }
  }
}

void HttpServer::Impl::Stop() {
  if (!started_)
    return;
  started_ = false;
  net::post(io_, [this] {
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    accept_retry_.cancel();
    sweep_timer_.cancel();
    Sweep();
  });
  {
    std::unique_lock<std::mutex> guard(lock_);
    drained_.wait(guard, [this] { return connections_.empty(); });
  }
  blocking_.join();
  work_.clear();
  io_.stop();
  for (auto& context : others_)
    context->stop();
  for (std::thread& thread : threads_)
    thread.join();
  threads_.clear();
}

HttpServer::HttpServer(HttpHandler* handler, HttpServerLimits limits)
    : impl_(std::make_unique<Impl>(handler, std::move(limits))) {}

HttpServer::~HttpServer() {
  Stop();
}

int HttpServer::Start(const std::string& host, int port) {
  return impl_->Start(host, port);
}

void HttpServer::Stop() {
  impl_->Stop();
}

int HttpServer::Connections() const {
  return impl_->Connections();
}
