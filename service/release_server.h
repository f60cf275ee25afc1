// The release service's HTTP side (README "Running the release service"):
//
//   GET  /query.php?get_package_version=1&topic_name=T   the version reply
//        (service/version_reply.h) of T's latest release, from a cache of
//        the latest releases that is read again within kReleaseRefreshMs of
//        a release being added (by any process); an unknown topic gets an
//        [ERROR ...] reply. The installer's fixed parameters (qhk, qhu, qhp,
//        tz) are accepted and not checked.
//   POST /query.php?upload_metrics=1   a failed run's log (form fields
//        dest_pathname and data), stored with the client's network, its
//        size, product, version and signature (service/failed_run_log.h).
//        Refused: a body over kMaxUploadBody bytes (413), more than
//        `uploads_per_minute` uploads a minute from one network (429, the
//        body is not read), a form that is not urlencoded (415) or lacks a
//        field (400), and any upload while the bodies being received add up
//        to more than `upload_bytes_in_flight` (503 with Retry-After), so
//        memory stays bounded however many clients post at once. Uploads older
//        than `keep_days` and the oldest beyond `max_log_bytes` in total are
//        pruned, at most once a minute.
//   GET/HEAD /packages/TOPIC/VERSION[/FOLDER]/FILE   a file of the store,
//        with ETag, Last-Modified and one byte range (service/byte_range.h),
//        sent by the kernel from the file. A name that begins with '.' (a
//        file `add` is still writing) is never served.
//   /admin/...   the dashboard (service/admin_pages.h).
//
// Uploads count against `upload_bytes_in_flight` while they arrive and
// while they are handled, every copy included (service/byte_budget.h); the
// stored text is capped at kMaxUploadBody bytes as stored, and pruning by
// `max_log_bytes` counts stored bytes.
//
// One line per request goes to `log_line` (standard error when null):
// method, path, status, the client's network, bytes in and out; bytes of
// the method and path outside printable ASCII are written as \xNN, so a
// request cannot forge a line.
//
// Threads and connections: service/http_server.h (`limits`); the version
// query and the store's files are answered on the I/O threads, uploads and
// the dashboard on threads that may wait on the database. The version
// replies are cached; a query that finds the cache older than
// kReleaseRefreshMs has it read again in the background. Stop blocks until
// every request in flight was answered. The storage is borrowed and must
// outlive the server.
#ifndef SERVICE_RELEASE_SERVER_H_
#define SERVICE_RELEASE_SERVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/http_server.h"
#include "service/storage.h"
#include "service/upload_rate_limit.h"

inline constexpr long kMaxUploadBody = 16L * 1024 * 1024;
inline constexpr int64_t kReleaseRefreshMs = 1000;
inline constexpr int64_t kDefaultKeepDays = 90;
inline constexpr int64_t kDefaultMaxLogBytes = 1024L * 1024 * 1024;
inline constexpr int64_t kDefaultUploadBytesInFlight = 128L * 1024 * 1024;

struct ReleaseServerOptions {
  std::string store;
  // Empty: package URLs point at this service's /packages/.
  std::string package_base_url;
  // The dashboard's token; the dashboard is closed while it is empty.
  std::string admin_token;
  int64_t keep_days = kDefaultKeepDays;
  int64_t max_log_bytes = kDefaultMaxLogBytes;
  int uploads_per_minute = kUploadsPerMinute;
  int64_t upload_bytes_in_flight = kDefaultUploadBytesInFlight;
  // A proxy in front (nginx): requests from this address name the client
  // in their X-Real-IP header. Empty: every peer is the client.
  std::string trusted_proxy;
  // Deadlines and caps of connections; `uncapped_address` is set to
  // `trusted_proxy`.
  HttpServerLimits limits;
  std::function<void(const std::string&)> log_line;
  // Seconds since 1970; null reads the system clock.
  std::function<int64_t()> clock;
};

class ReleaseServer {
 public:
  ReleaseServer(Storage* storage, ReleaseServerOptions options);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Binds `host`:`port` (0 picks a free port) and starts serving. The port,
  // or -1 when it cannot bind.
  int Start(const std::string& host, int port);
  void Stop();

 private:
  class Handlers;

  std::unique_ptr<Handlers> handlers_;
  std::unique_ptr<HttpServer> server_;
};

#endif  // SERVICE_RELEASE_SERVER_H_
