#include "service/release_server.h"

#include <httplib.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "engine/package_offer.h"
#include "platform/listening_socket.h"
#include "query/reply_protocol.h"
#include "service/admin_pages.h"
#include "service/byte_range.h"
#include "service/client_network.h"
#include "service/failed_run_log.h"
#include "service/published_release.h"
#include "service/upload_form.h"
#include "service/version_reply.h"
#include "service/web_text.h"

namespace fs = boost::filesystem;

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr int kTimeoutSeconds = 10;
constexpr int64_t kPruneEverySeconds = 60;
constexpr char kPackagesPrefix[] = "/packages/";
constexpr int kListenBacklog = 4096;

// The request body size for the log line: a handler that reads its body
// itself leaves Request::body empty. Set and read on the worker thread
// that serves the request.
thread_local long t_body_size = -1;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

bool IsDigits(const std::string& text) {
  if (text.empty() || text.size() > 10)
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

void SetReply(httplib::Response& response, int status, std::string reply) {
  response.status = status;
  response.set_content(std::move(reply), "text/plain; charset=utf-8");
}

}  // namespace

class ReleaseServer::Handlers {
 public:
  Handlers(Storage* storage, ReleaseServerOptions options)
      : storage_(storage),
        options_(std::move(options)),
        rate_limit_(options_.uploads_per_minute),
        admin_(storage,
               options_.admin_token,
               options_.clock ? options_.clock : &SystemSeconds) {
    if (!options_.clock)
      options_.clock = &SystemSeconds;
    // A client that trickles its request holds a worker while it does; a
    // pool larger than the cores leaves room for the others.
    server_.new_task_queue = [] {
      return new httplib::ThreadPool(kReleaseServerThreads);
    };
    server_.set_read_timeout(kTimeoutSeconds, 0);
    server_.set_write_timeout(kTimeoutSeconds, 0);
    server_.set_keep_alive_timeout(5);
    server_.set_keep_alive_max_count(1000);
    // Headers and body go out in separate writes; without this a client's
    // delayed acknowledgement holds every small reply back for tens of ms.
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(static_cast<size_t>(kMaxUploadBody));
    // The library's default also asks for SO_REUSEPORT, which lets a second
    // server share a busy port; SO_REUSEADDR only skips TIME-WAIT.
    server_.set_socket_options([this](socket_t sock) {
      platform::ReuseAddressOnly(sock);
      listening_socket_ = sock;
    });
    server_.set_logger(
        [this](const httplib::Request& request,
               const httplib::Response& response) { Log(request, response); });
    server_.Get("/query\\.php", [this](const httplib::Request& request,
                                       httplib::Response& response) {
      QueryAnswer(request, response);
    });
    // Read by hand: the library refuses form bodies over 8 KB on its own.
    server_.Post("/query\\.php", [this](const httplib::Request& request,
                                        httplib::Response& response,
                                        const httplib::ContentReader& reader) {
      if (request.has_param("upload_metrics"))
        Upload(request, reader, response);
      else
        QueryAnswer(request, response);
    });
    auto admin = [this](const httplib::Request& request,
                        httplib::Response& response) {
      admin_.Handle(request, response);
    };
    server_.Get("/admin(/.*)?", admin);
    server_.Post("/admin/(login|logout)", admin);
    server_.Get("/packages/.*", [this](const httplib::Request& request,
                                       httplib::Response& response) {
      PackageFile(request, response);
    });
  }

  httplib::Server& server() { return server_; }

  // The library listens with a backlog of 5: a burst of clients (a
  // thousand installers failing at once) overflows it, and the kernel
  // resets the connections it dropped. Listening again sets a larger one.
  void WidenBacklog() {
    if (listening_socket_ >= 0)
      platform::WidenListenBacklog(listening_socket_, kListenBacklog);
  }

  void Prepare() {
    RefreshReleases(true);
    Prune(true);
  }

 private:
  void Log(const httplib::Request& request, const httplib::Response& response) {
    const long in =
        t_body_size >= 0 ? t_body_size : static_cast<long>(request.body.size());
    t_body_size = -1;
    const size_t out = response.content_length_ > 0 ? response.content_length_
                                                    : response.body.size();
    std::string line = request.method + " " + request.path + " " +
                       std::to_string(response.status) + " " +
                       ClientNetwork(ClientAddress(request)) + " in " +
                       std::to_string(in) + " out " + std::to_string(out);
    if (options_.log_line) {
      options_.log_line(line);
      return;
    }
    // One write per line: standard error is unbuffered, and a stream's
    // pieces would each be a system call under a lock every worker shares.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  std::string ClientAddress(const httplib::Request& request) const {
    if (!options_.trusted_proxy.empty() &&
        request.remote_addr == options_.trusted_proxy &&
        request.has_header("X-Real-IP")) {
      return request.get_header_value("X-Real-IP");
    }
    return request.remote_addr;
  }

  // --- the version query ---------------------------------------------

  void QueryAnswer(const httplib::Request& request,
                   httplib::Response& response) {
    if (request.has_param("get_package_version")) {
      SetReply(response, 200,
               VersionAnswer(request.get_param_value("topic_name")));
    } else if (request.has_param("upload_metrics")) {
      SetReply(response, 405, ErrorReply("an upload is a POST"));
    } else {
      SetReply(response, 200, ErrorReply("unknown query"));
    }
  }

  std::string VersionAnswer(const std::string& topic) {
    RefreshReleases(false);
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

  void RefreshReleases(bool force) {
    const int64_t now = SteadyMs();
    {
      std::lock_guard<std::mutex> guard(cache_lock_);
      if (!force && now - checked_ms_ < kReleaseRefreshMs)
        return;
      checked_ms_ = now;
    }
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
      if (!VersionReply(release, options_.package_base_url, &reply, &refusal)) {
        Note("release " + std::to_string(release.version) + " of " +
             release.topic + " is not offered: " + refusal);
        reply = ErrorReply("no release of topic " + release.topic +
                           " can be offered");
      }
      replies[release.topic] = reply;
    }
    std::lock_guard<std::mutex> guard(cache_lock_);
    replies_.swap(replies);
    revision_ = revision;
  }

  void Note(const std::string& text) {
    if (options_.log_line) {
      options_.log_line(text);
      return;
    }
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

  // --- log uploads ---------------------------------------------------

  void Upload(const httplib::Request& request,
              const httplib::ContentReader& reader,
              httplib::Response& response) {
    const std::string network = ClientNetwork(ClientAddress(request));
    if (!rate_limit_.Allow(network, SteadyMs())) {
      response.set_header("Connection", "close");
      response.set_header("Retry-After", "60");
      SetReply(response, 429,
               ErrorReply("more than " +
                          std::to_string(options_.uploads_per_minute) +
                          " uploads a minute from " + network + " refused"));
      return;
    }
    std::string body;
    InFlight reserved(&in_flight_);
    if (!ReadBody(request, reader, response, &reserved, &body))
      return;
    UploadForm form;
    std::string error;
    if (!ParseUploadForm(body, &form, &error)) {
      SetReply(response, 400, ErrorReply(error));
      return;
    }
    std::string().swap(body);
    FailedRunLog log = ReadFailedRunLog(form.destination, form.data);
    LogUpload upload;
    upload.time = options_.clock();
    upload.address = network;
    upload.size = static_cast<int64_t>(form.data.size());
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
    Prune(false);
    SetReply(response, 200,
             std::string(kReplyMarker) +
                 "\n[VALUES]\nupload_metrics_success=1\nstored_bytes=" +
                 std::to_string(upload.size) + "\n");
  }

  // Reads a POST body of at most kMaxUploadBody bytes. False when it
  // answered already (too large, not a urlencoded form, or cut).
  // Bytes of upload bodies being received or handled, across workers.
  class InFlight {
   public:
    explicit InFlight(std::atomic<int64_t>* total) : total_(total) {}
    ~InFlight() { total_->fetch_sub(bytes_); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    // False when the total would pass `budget` (nothing is then added).
    bool Add(int64_t bytes, int64_t budget) {
      if (total_->fetch_add(bytes) + bytes > budget) {
        total_->fetch_sub(bytes);
        return false;
      }
      bytes_ += bytes;
      return true;
    }

   private:
    std::atomic<int64_t>* total_;
    int64_t bytes_ = 0;
  };

  bool ReadBody(const httplib::Request& request,
                const httplib::ContentReader& reader,
                httplib::Response& response,
                InFlight* reserved,
                std::string* body) {
    if (request.is_multipart_form_data()) {
      response.set_header("Connection", "close");
      SetReply(response, 415,
               ErrorReply("the form must be "
                          "application/x-www-form-urlencoded"));
      return false;
    }
    bool too_large = false;
    bool busy = false;
    const bool read = reader([&](const char* data, size_t length) {
      if (body->size() + length > static_cast<size_t>(kMaxUploadBody)) {
        too_large = true;
        return false;
      }
      if (!reserved->Add(static_cast<int64_t>(length),
                         options_.upload_bytes_in_flight)) {
        busy = true;
        return false;
      }
      body->append(data, length);
      return true;
    });
    t_body_size = static_cast<long>(body->size());
    if (read)
      return true;
    if (busy) {
      response.set_header("Connection", "close");
      response.set_header("Retry-After", "10");
      SetReply(response, 503,
               ErrorReply("too many uploads at once; try again later"));
      body->clear();
      return false;
    }
    // The library answers 413 itself when the announced length is too
    // large; a chunked body that grows too large ends here as well.
    response.set_header("Connection", "close");
    if (too_large || response.status == 413) {
      SetReply(response, 413,
               ErrorReply("request body larger than " +
                          std::to_string(kMaxUploadBody) + " bytes refused"));
    } else {
      SetReply(response, 400, ErrorReply("the request body was cut"));
    }
    return false;
  }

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
    if (!storage_->PruneUploads(time - options_.keep_days * 86400,
                                options_.max_log_bytes, &removed, &error)) {
      Note("cannot prune the uploads: " + error);
    } else if (removed > 0) {
      Note("pruned " + std::to_string(removed) + " uploads");
    }
  }

  // --- the store's files ---------------------------------------------

  void PackageFile(const httplib::Request& request,
                   httplib::Response& response) {
    // The library would apply the Range header by its own rules after the
    // handler (no 416, no If-Range); the request object is the library's
    // own, so its parsed ranges are dropped and the range chosen here.
    const_cast<httplib::Request&>(request).ranges.clear();
    const std::vector<std::string> parts =
        SplitPath(request.path.substr(sizeof(kPackagesPrefix) - 1));
    boost::system::error_code error;
    fs::path path;
    if (parts.size() == 3 && IsTopicName(parts[0]) && IsDigits(parts[1]) &&
        IsPlainFileName(parts[2])) {
      path = fs::path(options_.store) / parts[0] / parts[1] / parts[2];
    }
    if (path.empty() || !fs::is_regular_file(path, error)) {
      SetReply(response, 404, "no such file\n");
      return;
    }
    const uint64_t size = fs::file_size(path, error);
    const std::time_t modified = fs::last_write_time(path, error);
    if (error) {
      SetReply(response, 404, "no such file\n");
      return;
    }
    // The validator must change whenever the file does (a resumed download
    // would otherwise join two files): a replacement through `add --replace`
    // within the same second and of the same size still differs in the
    // modification time's nanoseconds.
    std::error_code fine_error;
    const auto fine_time =
        std::filesystem::last_write_time(path.string(), fine_error);
    char etag[64];
    std::snprintf(
        etag, sizeof(etag), "\"%llx-%llx\"",
        static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(
            fine_error ? modified : fine_time.time_since_epoch().count()));
    const std::string last_modified = HttpDate(modified);
    response.set_header("ETag", etag);
    response.set_header("Last-Modified", last_modified);
    response.set_header("Accept-Ranges", "bytes");
    const ByteRange range = ChooseByteRange(
        request.get_header_value("Range"), request.get_header_value("If-Range"),
        etag, last_modified, size);
    response.status = range.status;
    if (range.status == 416) {
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    if (range.status == 206) {
      response.set_header("Content-Range",
                          "bytes " + std::to_string(range.offset) + "-" +
                              std::to_string(range.offset + range.length - 1) +
                              "/" + std::to_string(size));
    }
    SendFile(request, response, path, range);
  }

  void SendFile(const httplib::Request& request,
                httplib::Response& response,
                const fs::path& path,
                const ByteRange& range) {
    const char* type =
        path.extension() == ".zip" ? "application/zip" : "text/plain";
    if (range.length == 0) {
      response.set_content("", type);
      return;
    }
    std::shared_ptr<std::ifstream> file;
    // HEAD states the length; nothing is opened or read.
    if (request.method != "HEAD") {
      file = std::make_shared<std::ifstream>(path.string(), std::ios::binary);
      if (!*file) {
        SetReply(response, 404, "no such file\n");
        return;
      }
    }
    const uint64_t start = range.offset;
    response.set_content_provider(
        static_cast<size_t>(range.length), type,
        [file, start](size_t offset, size_t length, httplib::DataSink& sink) {
          if (!file)
            return false;
          std::vector<char> buffer(std::min(length, kPiece));
          file->clear();
          file->seekg(static_cast<std::streamoff>(start + offset));
          file->read(buffer.data(),
                     static_cast<std::streamsize>(buffer.size()));
          const auto got = static_cast<size_t>(file->gcount());
          return got > 0 && sink.write(buffer.data(), got);
        });
  }

  Storage* storage_;
  ReleaseServerOptions options_;
  UploadRateLimit rate_limit_;
  std::atomic<int64_t> in_flight_{0};
  AdminPages admin_;
  int listening_socket_ = -1;
  httplib::Server server_;
  std::mutex cache_lock_;
  std::map<std::string, std::string> replies_;
  int64_t revision_ = -1;
  int64_t checked_ms_ = 0;
  std::mutex prune_lock_;
  int64_t pruned_at_ = 0;
};

ReleaseServer::ReleaseServer(Storage* storage, ReleaseServerOptions options)
    : handlers_(std::make_unique<Handlers>(storage, std::move(options))) {}

ReleaseServer::~ReleaseServer() {
  Stop();
}

int ReleaseServer::Start(const std::string& host, int port) {
  httplib::Server& server = handlers_->server();
  int bound = -1;
  if (port == 0)
    bound = server.bind_to_any_port(host);
  else
    bound = server.bind_to_port(host, port) ? port : -1;
  if (bound <= 0)
    return -1;
  handlers_->WidenBacklog();
  handlers_->Prepare();
  started_ = true;
  listening_done_ = false;
  listener_ = std::thread([this, &server] {
    server.listen_after_bind();
    listening_done_ = true;
  });
  return bound;
}

void ReleaseServer::Stop() {
  if (!started_)
    return;
  started_ = false;
  httplib::Server& server = handlers_->server();
  // A stop that comes before the accept loop runs would be lost.
  while (!server.is_running() && !listening_done_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
  listener_.join();
}
