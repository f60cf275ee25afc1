// The development web service: answers the installer's "query.php?"
// requests from a folder of packages, stores uploaded logs below an uploads
// folder (never outside it), serves the package files with correct HEAD and
// GET replies (single byte ranges and If-Range included), and can misbehave
// on purpose (fault switches). Listens on 127.0.0.1 only.
//
// Packages folder layout: <packages>/<topic>/<version>/<file>.zip, where
// <version> is a positive decimal number; the highest version holding a zip
// file answers the version query, and the file is served at
// "/packages/<topic>/<version>/<file>". Any other regular file of such a
// folder (the zip's ".minisig" signature) is served at its own name below
// the same path, by the same rules.
//
// Limits, so that a misbehaving client cannot knock it over: package files
// are streamed from disk (HEAD never reads them); a request body may hold at
// most kDevServerMaxBody bytes (larger: 413 and a reply saying so); a
// connection that sends nothing for 5 s is closed, and a request whose line
// and headers have not all arrived kDevServerHeaderDeadlineSeconds after
// its first byte is dropped with its connection; up to kDevServerThreads
// connections are served at once, so slow clients, however many, leave
// room for the others within that deadline; the port is bound with
// SO_REUSEADDR, so a restart binds at once while a second server on a busy port
// still fails.
//
// Threads: Start runs the listener on a thread of its own; handlers run on
// the server's worker threads. Every public operation may be called from
// any thread. Stop (or the destructor) blocks until the listener and every
// connection ended; replies held back by the delay, rate or stall faults
// end early when it is called.
#ifndef TOOLS_DEVSERVER_DEV_SERVER_H_
#define TOOLS_DEVSERVER_DEV_SERVER_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/devserver/dev_server_faults.h"

// One request as it arrived, for tests.
struct DevServerRequest {
  std::string method;
  std::string target;  // path and query text, as sent
  std::multimap<std::string, std::string> headers;
  std::string body;
  bool body_released = false;  // the body was dropped to bound memory
};

// Largest request body accepted (a form upload with its field names).
constexpr long kDevServerMaxBody = 16L * 1024 * 1024;
// Connections served at once; more wait for a free worker.
constexpr int kDevServerThreads = 64;
// Time a request has for its request line and headers, from its first
// byte: a client that trickles them cannot hold a worker for longer.
constexpr int kDevServerHeaderDeadlineSeconds = 10;
// Request bodies kept by Requests(), in total; older bodies are released
// first (their record stays, with `body_released` set).
constexpr long kDevServerKeptBodies = 32L * 1024 * 1024;

struct DevServerOptions {
  std::string packages;
  std::string uploads;
  DevServerFaults faults;
  // False: Requests() stays empty (the program has no use for it).
  bool keep_requests = true;
  // Receives one line per request; null writes to standard output.
  std::function<void(const std::string&)> log_line;
};

class DevServer {
 public:
  explicit DevServer(DevServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and starts listening.
  // Returns the port, or -1 when it cannot bind.
  int Start(int port);
  void Stop();
  int port() const { return port_; }

  void SetFaults(const DevServerFaults& faults);
  DevServerFaults faults() const;

  std::vector<DevServerRequest> Requests() const;
  void ClearRequests();

 private:
  class Handlers;

  DevServerOptions options_;
  std::unique_ptr<Handlers> handlers_;
  std::thread listener_;
  std::atomic<bool> listening_done_{false};
  int port_ = -1;
};

#endif  // TOOLS_DEVSERVER_DEV_SERVER_H_
