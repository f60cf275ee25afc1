#include "tools/devserver/dev_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/devserver/header_deadline_server.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kMarker[] = "#56A7DFD7";
constexpr char kPackagesPrefix[] = "/packages/";
// Bodies go out in pieces of at most this size, so a package file never
// sits in memory whole.
constexpr size_t kPiece = 64 * 1024;
constexpr int kReadTimeoutSeconds = 5;
constexpr size_t kTrimAfter = 1024 * 1024;

// The request body size for the log line: a handler that reads its body
// itself leaves Request::body empty. Set and read on the worker thread
// that serves the request.
thread_local long t_body_size = -1;

// A reply body read piece by piece.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual size_t size() const = 0;
  // Copies up to `length` bytes from `offset` to `out`; 0 when it cannot.
  virtual size_t Read(size_t offset, char* out, size_t length) = 0;
};

// Text, optionally with a padding line of `padding` bytes inserted after
// its first line ("#xxx...\n"; a single byte pads with an empty line).
class TextBody : public BodySource {
 public:
  TextBody(std::string text, size_t padding) : padding_(padding) {
    const size_t end_of_first = text.find('\n');
    const size_t split =
        end_of_first == std::string::npos ? text.size() : end_of_first + 1;
    head_ = text.substr(0, split);
    tail_ = text.substr(split);
  }
  size_t size() const override {
    return head_.size() + padding_ + tail_.size();
  }
  size_t Read(size_t offset, char* out, size_t length) override {
    size_t done = 0;
    while (done < length && offset < size()) {
      if (offset < head_.size()) {
        out[done] = head_[offset];
      } else if (offset < head_.size() + padding_) {
        const size_t at = offset - head_.size();
        out[done] = at + 1 == padding_ ? '\n' : at == 0 ? '#' : 'x';
      } else {
        out[done] = tail_[offset - head_.size() - padding_];
      }
      ++done;
      ++offset;
    }
    return done;
  }

 private:
  std::string head_;
  std::string tail_;
  size_t padding_;
};

// A file on disk, read at the offsets asked for; its size is taken once.
class FileBody : public BodySource {
 public:
  FileBody(const std::string& path, size_t size)
      : in_(path, std::ios::binary), size_(size) {}
  bool ok() const { return static_cast<bool>(in_); }
  size_t size() const override { return size_; }
  size_t Read(size_t offset, char* out, size_t length) override {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(out, static_cast<std::streamsize>(length));
    return static_cast<size_t>(std::max<std::streamsize>(0, in_.gcount()));
  }

 private:
  std::ifstream in_;
  size_t size_;
};

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The sockets of this process whose own port is `local_port` and whose
// peer's port is `remote_port` (any, when -1): the server's side of its
// connections. The library does not hand its connection sockets to the
// handlers, and the stall fault and Stop need them.
std::vector<int> ConnectionSockets(int local_port, int remote_port) {
  std::vector<int> found;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr)
    return found;
  const int own = dirfd(folder);
  while (dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own)
      continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof(local);
    socklen_t peer_size = sizeof(peer);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local),
                    &local_size) != 0 ||
        PortOf(local) != local_port ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer),
                    &peer_size) != 0 ||
        (remote_port >= 0 && PortOf(peer) != remote_port)) {
      continue;
    }
    found.push_back(static_cast<int>(fd));
  }
  closedir(folder);
  return found;
}

bool ParseLong(const std::string& text, long* value) {
  if (text.empty() || text.size() > 12)
    return false;
  long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

// A path below `root` made of plain components only; false for anything
// that could climb out ("..", absolute paths, backslashes, NUL bytes).
bool SafeJoin(const std::string& root,
              const std::string& relative,
              fs::path* joined) {
  if (relative.empty() || relative[0] == '/' ||
      relative.find('\\') != std::string::npos ||
      relative.find('\0') != std::string::npos) {
    return false;
  }
  fs::path path(root);
  std::stringstream parts(relative);
  std::string part;
  int components = 0;
  while (std::getline(parts, part, '/')) {
    if (part.empty())
      continue;
    if (part == "." || part == "..")
      return false;
    path /= part;
    ++components;
  }
  *joined = path;
  return components > 0;
}

// Percent-encodes a path segment for the package URL.
std::string EncodeSegment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

struct LatestPackage {
  long version = 0;
  std::string file;
};

// The highest numbered version folder of a topic that holds a zip file.
bool FindLatestPackage(const fs::path& topic_folder, LatestPackage* latest) {
  boost::system::error_code error;
  if (!fs::is_directory(topic_folder, error))
    return false;
  bool found = false;
  for (fs::directory_iterator it(topic_folder, error), end; !error && it != end;
       it.increment(error)) {
    long version = 0;
    if (!fs::is_directory(it->path(), error) ||
        !ParseLong(it->path().filename().string(), &version) || version < 1 ||
        (found && version <= latest->version)) {
      continue;
    }
    std::vector<std::string> zips;
    for (fs::directory_iterator file(it->path(), error), last;
         !error && file != last; file.increment(error)) {
      if (fs::is_regular_file(file->path(), error) &&
          file->path().extension() == ".zip") {
        zips.push_back(file->path().filename().string());
      }
    }
    if (zips.empty())
      continue;
    std::sort(zips.begin(), zips.end());
    latest->version = version;
    latest->file = zips.front();
    found = true;
  }
  return found;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> fields;
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  for (const auto& param : params)
    fields[param.first] = param.second;
  return fields;
}

bool StartsWithFault(const std::string& word) {
  return word.compare(0, 6, "fault=") == 0;
}

}  // namespace

bool ApplyFaultSwitch(const std::string& text, DevServerFaults* faults) {
  const size_t equals = text.find('=');
  const std::string name = text.substr(0, equals);
  const std::string value =
      equals == std::string::npos ? "" : text.substr(equals + 1);
  long number = 0;
  if (name == "none") {
    *faults = DevServerFaults();
  } else if (name == "offline") {
    faults->offline = true;
  } else if (name == "error") {
    faults->error_reply = true;
  } else if (name == "nomarker") {
    faults->no_marker = true;
  } else if (name == "comments") {
    faults->only_comments = true;
  } else if (name == "garbage") {
    faults->garbage = true;
  } else if (name == "missing") {
    faults->missing = true;
  } else if (name == "filename" && !value.empty()) {
    faults->set_filename = true;
    faults->filename = value;
  } else if (name == "version" && !value.empty()) {
    faults->set_version = true;
    faults->version = value;
  } else if (name == "url" && !value.empty()) {
    faults->set_url = true;
    faults->url = value;
  } else if (!ParseLong(value, &number)) {
    return false;
  } else if (name == "status" && number >= 100 && number <= 599) {
    faults->status = static_cast<int>(number);
  } else if (name == "delay") {
    faults->delay_ms = static_cast<int>(std::min(number, 600000L));
  } else if (name == "rate" && number > 0) {
    faults->rate = number;
  } else if (name == "cut") {
    faults->cut_after = number;
  } else if (name == "replysize") {
    faults->reply_size = number;
  } else if (name == "cutreply") {
    faults->cut_reply_after = number;
  } else if (name == "stall") {
    faults->stall_after = number;
  } else if (name == "headsize" && number >= 0) {
    faults->head_size = number;
  } else if (name == "sigrate" && number > 0) {
    faults->signature_rate = number;
  } else {
    return false;
  }
  return true;
}

std::string DescribeFaults(const DevServerFaults& faults) {
  std::string text;
  auto add = [&text](bool on, const std::string& word) {
    if (on)
      text += (text.empty() ? "" : " ") + word;
  };
  add(faults.offline, "offline");
  add(faults.error_reply, "error");
  add(faults.no_marker, "nomarker");
  add(faults.only_comments, "comments");
  add(faults.garbage, "garbage");
  add(faults.missing, "missing");
  add(faults.status != 0, "status=" + std::to_string(faults.status));
  add(faults.delay_ms != 0, "delay=" + std::to_string(faults.delay_ms));
  add(faults.rate != 0, "rate=" + std::to_string(faults.rate));
  add(faults.cut_after >= 0, "cut=" + std::to_string(faults.cut_after));
  add(faults.set_filename, "filename=" + faults.filename);
  add(faults.set_url, "url=" + faults.url);
  add(faults.set_version, "version=" + faults.version);
  add(faults.reply_size >= 0, "replysize=" + std::to_string(faults.reply_size));
  add(faults.cut_reply_after >= 0,
      "cutreply=" + std::to_string(faults.cut_reply_after));
  add(faults.stall_after >= 0, "stall=" + std::to_string(faults.stall_after));
  add(faults.head_size >= 0, "headsize=" + std::to_string(faults.head_size));
  add(faults.signature_rate != 0,
      "sigrate=" + std::to_string(faults.signature_rate));
  return text.empty() ? "none" : text;
}

class DevServer::Handlers {
 public:
  explicit Handlers(const DevServerOptions& options) : options_(options) {
    faults_ = options.faults;
    // The library's pool has about as many workers as cores, and a client
    // that trickles its request holds one for as long as it trickles; a
    // larger pool leaves room for the other clients.
    server_.new_task_queue = [] {
      return new httplib::ThreadPool(kDevServerThreads);
    };
    server_.set_read_timeout(kReadTimeoutSeconds, 0);
    server_.set_write_timeout(kReadTimeoutSeconds, 0);
    server_.set_keep_alive_timeout(kReadTimeoutSeconds);
    // Bodies past this are skipped by the library and answered 413.
    server_.set_payload_max_length(static_cast<size_t>(kDevServerMaxBody));
    // The library's default asks for SO_REUSEPORT, which lets a second
    // server share a busy port; SO_REUSEADDR only skips TIME-WAIT.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server_.set_logger(
        [this](const httplib::Request& request,
               const httplib::Response& response) { Log(request, response); });
    server_.Get("/query\\.php", [this](const httplib::Request& request,
                                       httplib::Response& response) {
      Query(request, request.body, response);
    });
    // Read by hand: the library refuses form bodies over 8 KB on its own.
    server_.Post("/query\\.php", [this](const httplib::Request& request,
                                        httplib::Response& response,
                                        const httplib::ContentReader& reader) {
      size_t size = 0;
      {
        std::string body;
        if (ReadBody(request, reader, response, &body))
          Query(request, body, response);
        size = body.size();
      }
      // Large bodies are allocated in the arena of whichever worker read
      // them, and freed arenas keep their pages: hand them back, or a few
      // uploads spread over the workers hold hundreds of megabytes.
      if (size >= kTrimAfter)
        malloc_trim(0);
    });
    server_.Get("/packages/.*", [this](const httplib::Request& request,
                                       httplib::Response& response) {
      Package(request, response);
    });
    auto control = [this](const httplib::Request& request,
                          httplib::Response& response) {
      Control(request, response);
    };
    server_.Get("/control", control);
    server_.Post("/control", control);
  }

  httplib::Server& server() { return server_; }

  void SetFaults(const DevServerFaults& faults) {
    std::lock_guard<std::mutex> guard(lock_);
    faults_ = faults;
  }
  DevServerFaults faults() {
    std::lock_guard<std::mutex> guard(lock_);
    return faults_;
  }
  std::vector<DevServerRequest> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
    kept_body_bytes_ = 0;
  }

  void SetStopping(bool stopping) {
    std::lock_guard<std::mutex> guard(stop_lock_);
    stopping_ = stopping;
    stop_changed_.notify_all();
  }

 private:
  // Waits, or less when Stop comes first; false then.
  bool Wait(std::chrono::microseconds duration) {
    std::unique_lock<std::mutex> guard(stop_lock_);
    return !stop_changed_.wait_for(guard, duration,
                                   [this] { return stopping_; });
  }
  bool Stopping() {
    std::lock_guard<std::mutex> guard(stop_lock_);
    return stopping_;
  }

  // Reads a POST body of at most kDevServerMaxBody bytes. False when it
  // answered already (too large, or the client failed to send it).
  bool ReadBody(const httplib::Request& request,
                const httplib::ContentReader& reader,
                httplib::Response& response,
                std::string* body) {
    if (request.is_multipart_form_data()) {
      response.status = 415;
      response.set_header("Connection", "close");
      response.set_content(std::string(kMarker) +
                               "\n[ERROR: the form must be "
                               "application/x-www-form-urlencoded]\n",
                           "text/plain");
      return false;
    }
    bool too_large = false;
    const bool read = reader([&](const char* data, size_t length) {
      if (body->size() + length > static_cast<size_t>(kDevServerMaxBody)) {
        too_large = true;
        return false;
      }
      body->append(data, length);
      return true;
    });
    t_body_size = static_cast<long>(body->size());
    if (read)
      return true;
    // The library answers 413 itself when the announced length is too
    // large; a chunked body that grows too large ends here as well.
    if (too_large || response.status == 413) {
      response.status = 413;
      response.set_header("Connection", "close");
      response.set_content(
          std::string(kMarker) + "\n[ERROR: request body larger than " +
              std::to_string(kDevServerMaxBody) + " bytes refused]\n",
          "text/plain");
    } else {
      response.status = 400;
      response.set_header("Connection", "close");
    }
    body->clear();
    return false;
  }

  void Record(const httplib::Request& request, const std::string& body) {
    if (!options_.keep_requests)
      return;
    DevServerRequest record{request.method, request.target, {}, body};
    for (const auto& header : request.headers)
      record.headers.insert(header);
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(std::move(record));
    kept_body_bytes_ += static_cast<long>(body.size());
    for (DevServerRequest& old : requests_) {
      if (kept_body_bytes_ <= kDevServerKeptBodies)
        break;
      if (old.body.empty())
        continue;
      kept_body_bytes_ -= static_cast<long>(old.body.size());
      std::string().swap(old.body);
      old.body_released = true;
    }
  }

  // Records the request before it is answered, so a test sees it as soon
  // as its client has the reply; then applies the delay and status faults.
  // False when a fault already answered.
  bool Prologue(const httplib::Request& request,
                const std::string& body,
                httplib::Response& response) {
    Record(request, body);
    const DevServerFaults faults = this->faults();
    if (faults.delay_ms > 0 &&
        !Wait(std::chrono::milliseconds(faults.delay_ms))) {
      response.status = 503;
      return false;
    }
    if (faults.status == 0)
      return true;
    response.status = faults.status;
    SendBody(request, response,
             std::make_shared<TextBody>(
                 "status " + std::to_string(faults.status) + "\n", 0),
             "text/plain", faults.rate, faults.cut_after, -1);
    return false;
  }

  void Log(const httplib::Request& request, const httplib::Response& response) {
    const long body_size =
        t_body_size >= 0 ? t_body_size : static_cast<long>(request.body.size());
    t_body_size = -1;
    std::string line =
        request.method + " " + request.target + " " +
        std::to_string(response.status) + " in " + std::to_string(body_size) +
        " out " +
        std::to_string(response.content_length_ > 0 ? response.content_length_
                                                    : response.body.size());
    if (options_.log_line) {
      options_.log_line(line);
    } else {
      std::lock_guard<std::mutex> guard(lock_);
      std::cout << line << std::endl;
    }
  }

  // Every body goes out through a provider, piece by piece, so the rate,
  // cut and stall faults apply to query replies and package files alike
  // and a package never sits in memory whole. `cut` and `stall` are body
  // offsets, -1 for none.
  void SendBody(const httplib::Request& request,
                httplib::Response& response,
                std::shared_ptr<BodySource> body,
                const std::string& type,
                long rate,
                long cut,
                long stall) {
    const int local_port = request.local_port;
    const int remote_port = request.remote_port;
    const size_t size = body->size();
    response.set_content_provider(
        size, type,
        [this, body, rate, cut, stall, local_port, remote_port](
            size_t offset, size_t length, httplib::DataSink& sink) {
          if (Stopping())
            return false;
          size_t piece = std::min(length, kPiece);
          if (rate > 0)
            piece =
                std::min(piece, static_cast<size_t>(std::max(1L, rate / 20)));
          if (cut >= 0) {
            if (offset >= static_cast<size_t>(cut))
              return false;  // drops the connection mid-body
            piece = std::min(piece, static_cast<size_t>(cut) - offset);
          }
          if (stall >= 0) {
            if (offset >= static_cast<size_t>(stall)) {
              Hold(local_port, remote_port);
              return false;
            }
            piece = std::min(piece, static_cast<size_t>(stall) - offset);
          }
          std::vector<char> buffer(piece);
          const size_t got = body->Read(offset, buffer.data(), piece);
          if (got == 0 || !sink.write(buffer.data(), got))
            return false;
          if (rate > 0) {
            return Wait(std::chrono::microseconds(static_cast<long long>(got) *
                                                  1000000 / rate));
          }
          return true;
        });
  }

  // Keeps a connection open without sending until its client closes it or
  // the server stops.
  void Hold(int local_port, int remote_port) {
    const std::vector<int> sockets = ConnectionSockets(local_port, remote_port);
    const int sock = sockets.size() == 1 ? sockets.front() : -1;
    while (!Stopping()) {
      if (sock >= 0) {
        pollfd watch{sock, POLLIN | POLLRDHUP, 0};
        const int ready = poll(&watch, 1, 100);
        if (ready > 0 &&
            (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
          return;
        }
        char byte = 0;
        if (ready > 0 && recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
          return;
        }
        if (ready == 0)
          continue;
      }
      // Unknown socket, or a client that sends more: look again later.
      Wait(std::chrono::milliseconds(100));
    }
  }

  void Query(const httplib::Request& request,
             const std::string& body,
             httplib::Response& response) {
    if (!Prologue(request, body, response))
      return;
    const DevServerFaults faults = this->faults();
    std::string reply;
    if (faults.garbage) {
      reply = "<html><body>Bad Gateway\x01\x02 no reply here</body></html>\n";
    } else if (faults.offline) {
      reply = std::string(kMarker) + "\n[OFFLINE maintenance]\n";
    } else if (faults.error_reply) {
      reply = std::string(kMarker) + "\n[ERROR: fault switch error is on]\n";
    } else if (faults.only_comments) {
      reply = std::string(kMarker) + "\n# nothing but comments\n#\n";
    } else {
      reply = std::string(kMarker) + "\n" + Answer(request, body, faults);
      if (faults.no_marker)
        reply = reply.substr(sizeof(kMarker));
    }
    size_t padding = 0;
    if (faults.reply_size > static_cast<long>(reply.size()))
      padding = static_cast<size_t>(faults.reply_size) - reply.size();
    long cut = faults.cut_after;
    if (faults.cut_reply_after >= 0)
      cut = cut < 0 ? faults.cut_reply_after
                    : std::min(cut, faults.cut_reply_after);
    SendBody(request, response,
             std::make_shared<TextBody>(std::move(reply), padding),
             "text/plain", faults.rate, cut, -1);
  }

  std::string Answer(const httplib::Request& request,
                     const std::string& body,
                     const DevServerFaults& faults) {
    if (request.has_param("get_package_version"))
      return VersionAnswer(request.get_param_value("topic_name"), faults);
    if (request.has_param("upload_metrics"))
      return UploadAnswer(ParseForm(body));
    return "[ERROR: unknown query]\n";
  }

  std::string VersionAnswer(const std::string& topic,
                            const DevServerFaults& faults) {
    LatestPackage latest;
    if (topic.empty() || topic.find('/') != std::string::npos || topic == "." ||
        topic == ".." ||
        !FindLatestPackage(fs::path(options_.packages) / topic, &latest)) {
      return "[ERROR: unknown topic " + topic + "]\n";
    }
    const std::string version = std::to_string(latest.version);
    // "version=none" leaves the value out, as a service that knows none.
    const std::string version_line =
        faults.set_version && faults.version == "none"
            ? std::string()
            : "package_version=" +
                  (faults.set_version ? faults.version : version) + "\n";
    return "# latest package of topic " + topic +
           "\n[VALUES]\n"
           "get_package_version_success=1\n" +
           version_line + "package_url=" +
           (faults.set_url ? faults.url
                           : kPackagesPrefix + EncodeSegment(topic) + "/" +
                                 version + "/" + EncodeSegment(latest.file)) +
           "\npackage_filename=" +
           (faults.set_filename ? faults.filename : latest.file) + "\n";
  }

  std::string UploadAnswer(const std::map<std::string, std::string>& form) {
    auto destination = form.find("dest_pathname");
    auto data = form.find("data");
    fs::path path;
    if (destination == form.end() || data == form.end())
      return "[ERROR: upload needs dest_pathname and data]\n";
    if (!SafeJoin(options_.uploads, destination->second, &path))
      return "[ERROR: destination outside the uploads folder]\n";
    boost::system::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out << data->second;
    out.close();
    if (error || !out)
      return "[ERROR: could not store the upload]\n";
    return "[VALUES]\nupload_metrics_success=1\nstored_bytes=" +
           std::to_string(data->second.size()) + "\n";
  }

  void Package(const httplib::Request& request, httplib::Response& response) {
    if (!Prologue(request, request.body, response))
      return;
    const DevServerFaults faults = this->faults();
    fs::path path;
    const std::string relative =
        request.path.substr(sizeof(kPackagesPrefix) - 1);
    boost::system::error_code error;
    const bool found = !faults.missing &&
                       SafeJoin(options_.packages, relative, &path) &&
                       fs::is_regular_file(path, error);
    const uintmax_t size = found ? fs::file_size(path, error) : 0;
    std::shared_ptr<FileBody> file;
    // A HEAD reply needs the size only; the file is opened for GET.
    if (found && !error && request.method != "HEAD")
      file = std::make_shared<FileBody>(path.string(), size);
    if (!found || error || (file && !file->ok())) {
      response.status = 404;
      SendBody(request, response,
               std::make_shared<TextBody>("no such package\n", 0), "text/plain",
               faults.rate, faults.cut_after, -1);
      return;
    }
    std::shared_ptr<BodySource> body = file;
    if (!body) {
      // Nothing is read for HEAD; the provider only states the length.
      class SizeOnly : public BodySource {
       public:
        explicit SizeOnly(size_t size) : size_(size) {}
        size_t size() const override { return size_; }
        size_t Read(size_t, char*, size_t) override { return 0; }

       private:
        size_t size_;
      };
      body = std::make_shared<SizeOnly>(static_cast<size_t>(
          faults.head_size >= 0 ? static_cast<uintmax_t>(faults.head_size)
                                : size));
    }
    const bool signature =
        relative.size() >= 8 &&
        relative.compare(relative.size() - 8, 8, ".minisig") == 0;
    const long rate = signature && faults.signature_rate > 0
                          ? faults.signature_rate
                          : faults.rate;
    SendBody(request, response, body, "application/zip", rate, faults.cut_after,
             faults.stall_after);
  }

  void Control(const httplib::Request& request, httplib::Response& response) {
    Record(request, request.body);
    DevServerFaults faults = this->faults();
    bool ok = true;
    // "fault=cut=100" and the shorter "cut=100" both work, so the query
    // text is cut at the first '=' of each pair only.
    const size_t question = request.target.find('?');
    const std::string query = question == std::string::npos
                                  ? ""
                                  : request.target.substr(question + 1);
    std::stringstream pairs(query);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
      if (pair.empty())
        continue;
      const std::string word = httplib::detail::decode_url(pair, true);
      ok = ApplyFaultSwitch(StartsWithFault(word) ? word.substr(6) : word,
                            &faults) &&
           ok;
    }
    if (ok)
      SetFaults(faults);
    response.status = ok ? 200 : 400;
    response.set_content((ok ? "faults: " : "bad fault switch; faults stay: ") +
                             DescribeFaults(ok ? faults : this->faults()) +
                             "\n",
                         "text/plain");
  }

  DevServerOptions options_;
  HeaderDeadlineServer server_{
      std::chrono::seconds(kDevServerHeaderDeadlineSeconds)};
  std::mutex lock_;
  DevServerFaults faults_;
  std::vector<DevServerRequest> requests_;
  long kept_body_bytes_ = 0;
  std::mutex stop_lock_;
  std::condition_variable stop_changed_;
  bool stopping_ = false;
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
  handlers_->SetStopping(false);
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
  handlers_->SetStopping(true);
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
  handlers_->SetFaults(faults);
}

DevServerFaults DevServer::faults() const {
  return handlers_->faults();
}

std::vector<DevServerRequest> DevServer::Requests() const {
  return handlers_->Requests();
}

void DevServer::ClearRequests() {
  handlers_->ClearRequests();
}
