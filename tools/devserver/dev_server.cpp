#include "tools/devserver/dev_server.h"

#include <sys/socket.h>

#include <chrono>

#include "platform/listening_socket.h"
#include "tools/devserver/connection_sockets.h"
#include "tools/devserver/control_route.h"
#include "tools/devserver/header_deadline_server.h"
#include "tools/devserver/package_route.h"
#include "tools/devserver/query_route.h"
#include "tools/devserver/route_context.h"

namespace {

constexpr int kReadTimeoutSeconds = 5;

}  // namespace

// The HTTP server with its limits, and the routes on it.
class DevServer::Handlers {
 public:
  explicit Handlers(const DevServerOptions& options) : context_(options) {
    // The library's pool has about as many workers as cores, and a client
    // that trickles its request holds one for as long as it trickles; a
    // larger pool leaves room for the other clients.
    server_.new_task_queue = [] {
      return new httplib::ThreadPool(kDevServerThreads);
    };
    server_.set_read_timeout(kReadTimeoutSeconds, 0);
    server_.set_write_timeout(kReadTimeoutSeconds, 0);
    server_.set_keep_alive_timeout(kReadTimeoutSeconds);
    // Headers and body go out in separate writes; without this a kept-alive
    // client's delayed acknowledgement holds each reply's body back for
    // tens of milliseconds (a delta update makes dozens of range requests).
    server_.set_tcp_nodelay(true);
    // Bodies past this are skipped by the library and answered 413.
    server_.set_payload_max_length(static_cast<size_t>(kDevServerMaxBody));
    // The library's default asks for SO_REUSEPORT, which lets a second
    // server share a busy port; SO_REUSEADDR only skips TIME-WAIT.
    server_.set_socket_options(
        [](socket_t sock) { platform::ReuseAddressOnly(sock); });
    // The package route answers Range itself; the library would send
    // bytes that are not there for a range past the end, and its own
    // ranges on every reply.
    server_.set_head_hook(
        [](httplib::Request& request) { request.ranges.clear(); });
    server_.set_logger([this](const httplib::Request& request,
                              const httplib::Response& response) {
      context_.log.WriteLine(request, response);
    });
    server_.Get("/query\\.php", [this](const httplib::Request& request,
                                       httplib::Response& response) {
      query_.Get(request, response);
    });
    server_.Post("/query\\.php", [this](const httplib::Request& request,
                                        httplib::Response& response,
                                        const httplib::ContentReader& reader) {
      query_.Post(request, response, reader);
    });
    server_.Get("/packages/.*", [this](const httplib::Request& request,
                                       httplib::Response& response) {
      packages_.Serve(request, response);
    });
    auto control = [this](const httplib::Request& request,
                          httplib::Response& response) {
      control_.Serve(request, response);
    };
    server_.Get("/control", control);
    server_.Post("/control", control);
  }

  httplib::Server& server() { return server_; }
  RouteContext& context() { return context_; }

 private:
  RouteContext context_;
  QueryRoute query_{&context_};
  PackageRoute packages_{&context_};
  ControlRoute control_{&context_};
  HeaderDeadlineServer server_{
      std::chrono::seconds(kDevServerHeaderDeadlineSeconds)};
};

DevServer::DevServer(DevServerOptions options)
    : options_(std::move(options)),
      handlers_(std::make_unique<Handlers>(options_)) {}

DevServer::~DevServer() {
  Stop();
}

int DevServer::Start(int port) {
  httplib::Server& server = handlers_->server();
  if (port == 0) {
    port_ = server.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) {
    port_ = -1;
    return -1;
  }
  listening_done_ = false;
  handlers_->context().stop.Set(false);
  listener_ = std::thread([this, &server] {
    server.listen_after_bind();
    listening_done_ = true;
  });
  return port_;
}

void DevServer::Stop() {
  if (!listener_.joinable())
    return;
  // A stop that comes before the accept loop runs would be lost.
  httplib::Server& server = handlers_->server();
  while (!server.is_running() && !listening_done_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  handlers_->context().stop.Set(true);
  server.stop();
  // The listener ends once every connection ended; a client that keeps
  // its connection open (trickling, or idle between requests) would hold
  // it, so the server's side of each connection is shut down.
  while (!listening_done_) {
    for (int sock : ConnectionSockets(port_, -1))
      shutdown(sock, SHUT_RDWR);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  listener_.join();
}

void DevServer::SetFaults(const DevServerFaults& faults) {
  handlers_->context().faults.Set(faults);
}

DevServerFaults DevServer::faults() const {
  return handlers_->context().faults.Get();
}

std::vector<DevServerRequest> DevServer::Requests() const {
  return handlers_->context().log.Requests();
}

void DevServer::ClearRequests() {
  handlers_->context().log.Clear();
}
