/*
 * Routes the release service's HTTP requests and answers them. For each request head, Plan sets
 * how much body to read, whether the request may run on an I/O thread, and which prebuilt refusals
 * apply. Answer then sends the request to the version query, the log upload, the dashboard or a
 * store file, and Served writes one access line. Version replies come from a topic-keyed map under
 * cache_lock_, rebuilt on a one-thread pool when the storage's release revision changes.
 * ReleaseServer owns the handlers and the HttpServer, and Start fills the cache and prunes before
 * it binds.
 */
#include "service/release_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "engine/package_offer.h"
#include "platform/sent_file.h"
#include "query/reply_protocol.h"
#include "service/admin_pages.h"
#include "service/byte_budget.h"
#include "service/byte_range.h"
#include "service/client_network.h"
#include "service/failed_run_log.h"
#include "service/published_release.h"
#include "service/upload_form.h"
#include "service/version_reply.h"
#include "service/web_text.h"

namespace fs = boost::filesystem;

namespace {

// Least number of seconds, by options_.clock, between two prunes that are not forced.
constexpr int64_t kPruneEverySeconds = 60;
// sizeof minus one is the prefix length without its terminator, 10, used both to match and to
// strip the prefix.
constexpr char kPackagesPrefix[] = "/packages/";
// A query sent as a form: the body is read (and ignored) up to this size.
constexpr uint64_t kMaxQueryBody = 64 * 1024;
// Body cap for every /admin request, whatever its method.
constexpr uint64_t kMaxAdminBody = 4096;
// A range up to this length is read into the response body; a longer one is handed over as a file.
constexpr uint64_t kInlineFileBytes = 16 * 1024;

// Monotonic milliseconds, so refresh throttling and the upload rate limit are not moved by changes
// to the wall clock.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Default for options_.clock: wall-clock seconds since 1970.
int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Empty segments are kept: "a/b" gives ["a","b"], "a/" gives ["a",""] and "" gives [""]. A
// trailing or doubled slash therefore changes the count or meets the per-name checks instead of
// vanishing.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One to ten ASCII digits. Leading zeros pass, so "0042" is accepted as written.
bool IsDigits(const std::string& text) {
  if (text.empty() || text.size() > 10)
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// A folder or file name of the store that may be served: plain, and not
// hidden (`add` writes through ".NAME.partial").
bool IsServedName(const std::string& name) {
  // The && stops before name[0] is read unless IsPlainFileName accepted the name.
  return IsPlainFileName(name) && name[0] != '.';
}

// Every reply built here is plain UTF-8 text.
void SetReply(HttpResponse& response, int status, std::string reply) {
  response.status = status;
  response.SetContent(std::move(reply), "text/plain; charset=utf-8");
}

// Builds a refusal ahead of time for Plan to hand to the server. The connection is closed after it
// is sent, which matters when the body was never read.
std::shared_ptr<HttpResponse> ClosingReply(int status,
                                           const std::string& error,
                                           const std::string& retry_after) {
  auto response = std::make_shared<HttpResponse>();
  SetReply(*response, status, ErrorReply(error));
  if (!retry_after.empty())
    response->SetHeader("Retry-After", retry_after);
  response->close = true;
  return response;
}

// Bytes outside printable ASCII (and the backslash) as \xNN; "-" for
// nothing (a request whose head did not parse).
std::string LogSafe(const std::string& text) {
  // The "-" keeps a field in the access line, so the line still has the same number of
  // space-separated fields.
  if (text.empty())
    return "-";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Space (0x20) is escaped too, so "a b" becomes "a\x20b" and single spaces keep separating the
    // fields.
    if (byte > 0x20 && byte < 0x7f && c != '\\') {
      out += c;
      continue;
    }
    char escaped[8];
    // "\xNN" is four characters plus the terminator, which fits in 8 bytes.
    std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
    out += escaped;
  }
  return out;
}

}  // namespace

// Implements the server's callbacks. Plan runs on the request head, Answer runs on the full
// request, and Served runs once the response has gone out.
class ReleaseServer::Handlers : public HttpHandler {
 public:
  // admin_ gets the clock fallback spelled out because options_.clock is only filled in the body,
  // after every member has been built. rate_limit_ and budget_ read options_ safely because it is
  // declared, and so built, before them.
  Handlers(Storage* storage, ReleaseServerOptions options)
      : storage_(storage),
        options_(std::move(options)),
        rate_limit_(options_.uploads_per_minute),
        budget_(options_.upload_bytes_in_flight),
        admin_(storage,
               options_.admin_token,
               options_.clock ? options_.clock : &SystemSeconds,
               &SteadyMs,
               [this](const std::string& line) { Note(line); }) {
    // From here on options_.clock is never null, so Upload and Prune call it without a check.
    if (!options_.clock)
      options_.clock = &SystemSeconds;
  }

  // Waits for a queued refresh, which uses storage_ and the cache, before those members are
  // destroyed.
  ~Handlers() override { refresher_.join(); }

  // A forced refresh rebuilds the cache even if the revision matches, and a forced prune ignores
  // kPruneEverySeconds.
  void Prepare() {
    RefreshReleases(true);
    Prune(true);
  }

  // Only the head is known here. Paths other than the query and the dashboard keep the default
  // plan. An upload is recognized by POST plus the upload_metrics parameter, the same test Answer
  // uses.
  RequestPlan Plan(const HttpRequest& head) override {
    RequestPlan plan;
    const std::string& path = head.path;
    if (path == "/query.php") {
      if (head.method == "POST" && head.HasParam("upload_metrics"))
        return UploadPlan(head);
      plan.max_body = kMaxQueryBody;
    } else if (path == "/admin" || path.compare(0, 7, "/admin/") == 0) {
      // The dashboard may wait on the database, so it is kept off the I/O threads.
      plan.quick = false;
      plan.max_body = kMaxAdminBody;
    }
    return plan;
  }

  // The query accepts GET, HEAD and POST, the dashboard any method, and /packages/ only GET and
  // HEAD. Everything else, a POST to /packages/ included, gets a plain 404.
  void Answer(HttpRequest& request, HttpResponse& response) override {
    const std::string& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (path == "/query.php" && (get || request.method == "POST")) {
      if (request.method == "POST" && request.HasParam("upload_metrics"))
        Upload(request, response);
      else
        QueryAnswer(request, response);
    } else if (path == "/admin" || path.compare(0, 7, "/admin/") == 0) {
      admin_.Handle(request, ClientNetwork(ClientAddress(request)), response);
    } else if (get && path.compare(0, sizeof(kPackagesPrefix) - 1,
                                   kPackagesPrefix) == 0) {
      PackageFile(request, response);
    } else {
      SetReply(response, 404, "not found\n");
    }
  }

  // Fields are method, path, status, the client's network, then the body bytes in and out.
  void Served(const HttpRequest& request,
              const HttpResponse& response,
              uint64_t body_in,
              uint64_t body_out) override {
    std::string line = LogSafe(request.method) + " " + LogSafe(request.path) +
                       " " + std::to_string(response.status) + " " +
                       ClientNetwork(ClientAddress(request)) + " in " +
                       std::to_string(body_in) + " out " +
                       std::to_string(body_out);
    // log_line receives the line without a trailing newline.
    if (options_.log_line) {
      options_.log_line(line);
      return;
    }
    // One write per line: standard error is unbuffered, and a stream's
    // pieces would each be a system call under a lock every thread shares.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  // X-Real-IP is honoured only on requests whose peer is the configured proxy. From any other
  // peer, or with no proxy set, the header is ignored.
  std::string ClientAddress(const HttpRequest& request) const {
    if (!options_.trusted_proxy.empty() &&
        request.remote_address == options_.trusted_proxy &&
        request.HasHeader("X-Real-IP")) {
      return request.Header("X-Real-IP");
    }
    return request.remote_address;
  }

  void Note(const std::string& text) {
    if (options_.log_line) {
      options_.log_line(text);
      return;
    }
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  // --- the version query ---------------------------------------------

  void QueryAnswer(const HttpRequest& request, HttpResponse& response) {
    // get_package_version is checked first, so a request carrying both parameters gets the version
    // reply. A GET with upload_metrics gets 405, and any other query still gets status 200 with an
    // error reply.
    if (request.HasParam("get_package_version")) {
      SetReply(response, 200, VersionAnswer(request.Param("topic_name")));
    } else if (request.HasParam("upload_metrics")) {
      SetReply(response, 405, ErrorReply("an upload is a POST"));
    } else {
      SetReply(response, 200, ErrorReply("unknown query"));
    }
  }

  // RefreshSoon only queues work, so this returns the current, possibly stale, cached reply at
  // once.
  std::string VersionAnswer(const std::string& topic) {
    RefreshSoon();
    {
      std::lock_guard<std::mutex> guard(cache_lock_);
      auto found = replies_.find(topic);
      if (found != replies_.end())
        return found->second;
    }
    // Only a name the service could have published is echoed: the reply
    // must stay one line whatever was asked.
    return ErrorReply(IsTopicName(topic) ? "unknown topic " + topic
                                         : "unknown topic");
  }

  // The answer never waits on the database: a stale cache is read again
  // on the refresher's thread while queries go on with the one they have.
  void RefreshSoon() {
    // At most one refresh is queued at a time, and checked_ms_ throttles queuing to once per
    // kReleaseRefreshMs. With 1000 ms, queries at 0 ms and 400 ms queue one refresh; a query at
    // 1000 ms may queue the next one.
    const int64_t now = SteadyMs();
    {
      std::lock_guard<std::mutex> guard(cache_lock_);
      if (refreshing_ || now - checked_ms_ < kReleaseRefreshMs)
        return;
      refreshing_ = true;
      checked_ms_ = now;
    }
    // refreshing_ is cleared after RefreshReleases returns, whether or not it succeeded, so a
    // failure is retried on a later query.
    boost::asio::post(refresher_, [this] {
      RefreshReleases(false);
      std::lock_guard<std::mutex> guard(cache_lock_);
      refreshing_ = false;
    });
  }

  // Reads the revision first and lists releases only when it differs from revision_. Because the
  // revision is read before the list, a release added in between leaves revision_ behind, and the
  // next check rebuilds again. On any failure the old cache and revision_ stay as they were.
  void RefreshReleases(bool force) {
    std::string error;
    int64_t revision = 0;
    std::vector<Release> latest;
    if (!storage_->ReleaseRevision(&revision, &error)) {
      Note("cannot read the release revision: " + error);
      return;
    }
    {
      std::lock_guard<std::mutex> guard(cache_lock_);
      if (!force && revision == revision_)
        return;
    }
    if (!storage_->LatestReleases(&latest, &error)) {
      Note("cannot read the releases: " + error);
      return;
    }
    std::map<std::string, std::string> replies;
    for (const Release& release : latest) {
      std::string reply;
      std::string refusal;
      // A topic whose latest release cannot be offered gets an error reply. An older release is
      // not used in its place.
      if (!VersionReply(release, options_.package_base_url, &reply, &refusal)) {
        Note("release " + std::to_string(release.version) + " of " +
             release.topic + " is not offered: " + refusal);
        reply = ErrorReply("no release of topic " + release.topic +
                           " can be offered");
      }
      replies[release.topic] = reply;
    }
    // The new map is built without the lock and swapped in under it. The guard is destroyed before
    // the local map, so the old replies are freed after the lock is released.
    std::lock_guard<std::mutex> guard(cache_lock_);
    replies_.swap(replies);
    revision_ = revision;
  }

  // --- log uploads ---------------------------------------------------

  RequestPlan UploadPlan(const HttpRequest& head) {
    // Runs before any of the body is read. A network over its per-minute allowance gets a 429 and
    // the body is never received.
    RequestPlan plan;
    const std::string network = ClientNetwork(ClientAddress(head));
    if (!rate_limit_.Allow(network, SteadyMs())) {
      plan.refusal = ClosingReply(
          429,
          "more than " + std::to_string(options_.uploads_per_minute) +
              " uploads a minute from " + network + " refused",
          "60");
      return plan;
    }
    // Any Content-Type containing multipart/form-data is refused.
    if (head.Header("Content-Type").find("multipart/form-data") !=
        std::string::npos) {
      plan.refusal = ClosingReply(
          415, "the form must be application/x-www-form-urlencoded", "");
      return plan;
    }
    // The body, up to kMaxUploadBody, is charged to budget_ while it arrives. The server sends
    // too_large for a bigger body and busy when the budget is spent.
    plan.quick = false;
    plan.max_body = static_cast<uint64_t>(kMaxUploadBody);
    plan.budget = &budget_;
    plan.too_large =
        ClosingReply(413,
                     "request body larger than " +
                         std::to_string(kMaxUploadBody) + " bytes refused",
                     "");
    plan.busy =
        ClosingReply(503, "too many uploads at once; try again later", "10");
    return plan;
  }

  // Runs on a thread that may wait on the database.
  void Upload(HttpRequest& request, HttpResponse& response) {
    UploadForm form;
    std::string error;
    // The form is taken out of request.body.
    if (!TakeUploadForm(&request.body, &form, &error)) {
      SetReply(response, 400, ErrorReply(error));
      return;
    }
    // Repairing invalid UTF-8 makes a copy up to three times the size;
    // it is counted before it is made.
    const size_t repaired =
        std::min(ValidUtf8Size(form.data), static_cast<size_t>(kMaxUploadBody));
    if (repaired != form.data.size() && request.body_share &&
        !request.body_share->Add(static_cast<int64_t>(repaired))) {
      // Budget exhausted: the same 503 and Retry-After of 10 seconds that the busy refusal in
      // UploadPlan sends.
      response.close = true;
      response.SetHeader("Retry-After", "10");
      SetReply(response, 503,
               ErrorReply("too many uploads at once; try again later"));
      return;
    }
    // The parsed log, text included, is capped at kMaxUploadBody bytes.
    FailedRunLog log = ReadFailedRunLog(form.destination, std::move(form.data),
                                        static_cast<size_t>(kMaxUploadBody));
    LogUpload upload;
    upload.time = options_.clock();
    upload.address = ClientNetwork(ClientAddress(request));
    // The size is that of the stored text after the cap, not of the body received, so pruning by
    // max_log_bytes counts stored bytes.
    upload.size = static_cast<int64_t>(log.text.size());
    upload.destination = ToValidUtf8(form.destination);
    upload.product = std::move(log.product);
    upload.version = std::move(log.version);
    upload.signature = std::move(log.signature);
    upload.text = std::move(log.text);
    if (!storage_->AddUpload(&upload, &error)) {
      Note("cannot store an upload: " + error);
      SetReply(response, 503, ErrorReply("the upload could not be stored"));
      return;
    }
    // Only a stored upload can trigger pruning, and Prune itself limits how often it runs.
    Prune(false);
    // Success reply: the reply marker, then a [VALUES] section with the flag and the stored byte
    // count.
    SetReply(response, 200,
             std::string(kReplyMarker) +
                 "\n[VALUES]\nupload_metrics_success=1\nstored_bytes=" +
                 std::to_string(upload.size) + "\n");
  }

  // The lock guards only the timestamp check, so one caller per interval prunes while the database
  // work runs unlocked. pruned_at_ is advanced even when the prune fails, so a failure is retried
  // one interval later.
  void Prune(bool now) {
    const int64_t time = options_.clock();
    {
      std::lock_guard<std::mutex> guard(prune_lock_);
      if (!now && time - pruned_at_ < kPruneEverySeconds)
        return;
      pruned_at_ = time;
    }
    std::string error;
    int64_t removed = 0;
    // With keep_days 90 the cutoff is 90 × 86400 = 7,776,000 seconds before now.
    if (!storage_->PruneUploads(time - options_.keep_days * 86400,
                                options_.max_log_bytes, &removed, &error)) {
      Note("cannot prune the uploads: " + error);
    } else if (removed > 0) {
      Note("pruned " + std::to_string(removed) + " uploads");
    }
  }

  // --- the store's files ---------------------------------------------

  // STORE/TOPIC/VERSION/FILE or STORE/TOPIC/VERSION/FOLDER/FILE; empty when
  // the path names nothing the store may serve.
  std::string StorePath(const std::string& path) const {
    // Example: "/packages/tool/12/setup.zip" splits to ["tool","12","setup.zip"] and becomes
    // STORE/tool/12/setup.zip. The topic and version must also pass IsServedName.
    const std::vector<std::string> parts =
        SplitPath(path.substr(sizeof(kPackagesPrefix) - 1));
    if ((parts.size() != 3 && parts.size() != 4) || !IsTopicName(parts[0]) ||
        !IsDigits(parts[1])) {
      return "";
    }
    fs::path file(options_.store);
    for (const std::string& part : parts) {
      if (!IsServedName(part))
        return "";
      file /= part;
    }
    return file.string();
  }

  // Open or path failures give 404. Headers are set before the range is chosen so that 206 and 416
  // carry them too.
  void PackageFile(const HttpRequest& request, HttpResponse& response) {
    const std::string path = StorePath(request.path);
    auto file = std::make_shared<platform::SentFile>();
    if (path.empty() || !file->Open(path)) {
      SetReply(response, 404, "no such file\n");
      return;
    }
    const uint64_t size = file->Size();
    // The validator changes whenever the file does, down to the
    // nanoseconds of its modification time.
    char etag[64];
    // Example: size 4096 and a modification time of 1 s plus 5 ns give "\"1000-3b9aca05\"".
    std::snprintf(
        etag, sizeof(etag), "\"%llx-%llx\"",
        static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(file->ModifiedSeconds() * 1000000000LL +
                                        file->ModifiedNanoseconds()));
    const std::string last_modified = HttpDate(file->ModifiedSeconds());
    response.SetHeader("ETag", etag);
    response.SetHeader("Last-Modified", last_modified);
    response.SetHeader("Accept-Ranges", "bytes");
    // Picks status 200, 206 or 416 from Range. If-Range is compared against this ETag and
    // Last-Modified.
    const ByteRange range =
        ChooseByteRange(request.Header("Range"), request.Header("If-Range"),
                        etag, last_modified, size);
    response.status = range.status;
    response.content_type =
        fs::path(path).extension() == ".zip" ? "application/zip" : "text/plain";
    // An unsatisfiable range carries only the total size, and no content type.
    if (range.status == 416) {
      response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      response.content_type.clear();
      return;
    }
    if (range.status == 206) {
      // The end is inclusive: offset 100 with length 50 gives "bytes 100-149/SIZE".
      response.SetHeader("Content-Range",
                         "bytes " + std::to_string(range.offset) + "-" +
                             std::to_string(range.offset + range.length - 1) +
                             "/" + std::to_string(size));
    }
    // A small body goes out with the head in one write; a large one is
    // left to the kernel.
    if (range.length <= kInlineFileBytes && request.method != "HEAD") {
      // A read failure replaces the partial body with a 404.
      if (!file->Read(range.offset, static_cast<size_t>(range.length),
                      &response.body)) {
        response.body.clear();
        SetReply(response, 404, "no such file\n");
      }
      return;
    }
    // Large ranges and every HEAD request keep the opened file in the response, and the shared
    // pointer holds it open until it is sent.
    response.file = std::move(file);
    response.file_offset = range.offset;
    response.file_length = range.length;
  }

  // Borrowed; it must outlive the handlers.
  Storage* storage_;
  ReleaseServerOptions options_;
  UploadRateLimit rate_limit_;
  ByteBudget budget_;
  AdminPages admin_;
  // One thread, so refreshes run one after another.
  boost::asio::thread_pool refresher_{1};
  std::mutex cache_lock_;
  // Topic to its ready one-line reply.
  std::map<std::string, std::string> replies_;
  // Starts at -1, so the first refresh differs from any revision read.
  int64_t revision_ = -1;
  int64_t checked_ms_ = 0;
  bool refreshing_ = false;
  std::mutex prune_lock_;
  int64_t pruned_at_ = 0;
};

// Handlers gets a copy of options. uncapped_address is set only on the local copy passed to the
// HttpServer. server_ is declared after handlers_, so it is destroyed first.
ReleaseServer::ReleaseServer(Storage* storage, ReleaseServerOptions options)
    : handlers_(std::make_unique<Handlers>(storage, options)) {
  options.limits.uncapped_address = options.trusted_proxy;
  server_ = std::make_unique<HttpServer>(handlers_.get(), options.limits);
}

ReleaseServer::~ReleaseServer() {
  // Stopping first means no request reaches the handlers while they are torn down.
  Stop();
}

int ReleaseServer::Start(const std::string& host, int port) {
  // Fills the cache and prunes before binding, so the first queries find replies. Returns the
  // bound port or -1.
  handlers_->Prepare();
  return server_->Start(host, port);
}

void ReleaseServer::Stop() {
  server_->Stop();
}
