// The development web service: answers the installer's "query.php?"
// requests from a folder of packages, stores uploaded logs below an uploads
// folder (never outside it), serves the package files with correct HEAD and
// GET replies, and can misbehave on purpose (fault switches). Listens on
// 127.0.0.1 only.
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

// Ways to misbehave. The reply faults (offline, error, no marker, only
// comments, garbage) change the answers to "query.php?"; the others apply
// to every reply except the control endpoint's.
struct DevServerFaults {
  bool offline = false;        // "[OFFLINE ..." as the first data line
  bool error_reply = false;    // "[ERROR ..." as the first data line
  bool no_marker = false;      // the usual reply without its marker line
  bool only_comments = false;  // the marker and comments, nothing else
  bool garbage = false;        // bytes that are no reply at all
  bool missing = false;        // package files answer 404 while the version
                               // query still names them
  int status = 0;              // answer every request with this HTTP status
  int delay_ms = 0;            // wait before answering
  long rate = 0;               // bytes per second of reply bodies; 0: full
  long cut_after = -1;         // close the connection after this many body
                               // bytes; -1: never
  // Hostile version replies and transfers. The texts are taken as they are
  // (the control endpoint URL-decodes them first).
  bool set_filename = false;  // package_filename is `filename` instead of
  std::string filename;       // the real name; the URL stays the real one
  bool set_version = false;   // package_version is `version` instead of
  std::string version;        // the real number; the URL stays the real one
  bool set_url = false;       // package_url is `url` (another host, say)
  std::string url;            // instead of the real one
  long reply_size = -1;       // query replies padded with a comment line
                              // after their first line to this many bytes
  long cut_reply_after = -1;  // query replies announce their full length
                              // and the connection closes after this many
                              // body bytes
  long stall_after = -1;      // package GETs send this many body bytes, then
                              // nothing until the client goes or Stop
  long head_size = -1;        // HEAD replies of package files announce
                              // this size instead of the file's
  long signature_rate = 0;    // bytes per second of ".minisig" files; 0:
                              // as `rate`
};

// Applies one switch: "offline", "error", "nomarker", "comments",
// "garbage", "missing", "status=N", "delay=MS", "rate=BYTES", "cut=BYTES",
// "filename=NAME", "version=TEXT", "url=URL", "replysize=BYTES",
// "cutreply=BYTES",
// "stall=BYTES", "headsize=BYTES", "sigrate=BYTES", or "none" (all off). False
// for an unknown switch, a bad number, or an empty NAME.
bool ApplyFaultSwitch(const std::string& text, DevServerFaults* faults);
std::string DescribeFaults(const DevServerFaults& faults);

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
