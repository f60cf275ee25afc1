#include "tools/devserver/dev_server.h"

#include <httplib.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace fs = boost::filesystem;

namespace {

constexpr char kMarker[] = "#56A7DFD7";
constexpr char kPackagesPrefix[] = "/packages/";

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
  return text.empty() ? "none" : text;
}

class DevServer::Handlers {
 public:
  explicit Handlers(const DevServerOptions& options) : options_(options) {
    faults_ = options.faults;
    server_.set_logger(
        [this](const httplib::Request& request,
               const httplib::Response& response) { Log(request, response); });
    auto query = [this](const httplib::Request& request,
                        httplib::Response& response) {
      Query(request, response);
    };
    server_.Get("/query\\.php", query);
    server_.Post("/query\\.php", query);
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
  }

 private:
  // Records the request before it is answered, so a test sees it as soon
  // as its client has the reply; then applies the delay and status faults.
  // False when a fault already answered.
  bool Prologue(const httplib::Request& request, httplib::Response& response) {
    DevServerRequest record{request.method, request.target, {}, request.body};
    for (const auto& header : request.headers)
      record.headers.insert(header);
    DevServerFaults faults;
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(record);
      faults = faults_;
    }
    if (faults.delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(faults.delay_ms));
    if (faults.status == 0)
      return true;
    response.status = faults.status;
    SendBody(response, "status " + std::to_string(faults.status) + "\n",
             "text/plain", faults);
    return false;
  }

  void Log(const httplib::Request& request, const httplib::Response& response) {
    std::string line =
        request.method + " " + request.target + " " +
        std::to_string(response.status) + " in " +
        std::to_string(request.body.size()) + " out " +
        std::to_string(response.content_length_ > 0 ? response.content_length_
                                                    : response.body.size());
    if (options_.log_line) {
      options_.log_line(line);
    } else {
      std::lock_guard<std::mutex> guard(lock_);
      std::cout << line << std::endl;
    }
  }

  // Every body goes out through a provider, so the rate and cut faults
  // apply to query replies and package files alike.
  static void SendBody(httplib::Response& response,
                       std::string body,
                       const std::string& type,
                       const DevServerFaults& faults) {
    auto data = std::make_shared<std::string>(std::move(body));
    const long rate = faults.rate;
    const long cut = faults.cut_after;
    response.set_content_provider(
        data->size(), type,
        [data, rate, cut](size_t offset, size_t length,
                          httplib::DataSink& sink) {
          size_t piece = length;
          if (rate > 0)
            piece =
                std::min(piece, static_cast<size_t>(std::max(1L, rate / 20)));
          if (cut >= 0) {
            if (offset >= static_cast<size_t>(cut))
              return false;  // drops the connection mid-body
            piece = std::min(piece, static_cast<size_t>(cut) - offset);
          }
          if (!sink.write(data->data() + offset, piece))
            return false;
          if (rate > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(
                static_cast<long long>(piece) * 1000000 / rate));
          }
          return true;
        });
  }

  void Query(const httplib::Request& request, httplib::Response& response) {
    if (!Prologue(request, response))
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
      reply = std::string(kMarker) + "\n" + Answer(request);
      if (faults.no_marker)
        reply = reply.substr(sizeof(kMarker));
    }
    SendBody(response, reply, "text/plain", faults);
  }

  std::string Answer(const httplib::Request& request) {
    if (request.has_param("get_package_version"))
      return VersionAnswer(request.get_param_value("topic_name"));
    if (request.has_param("upload_metrics"))
      return UploadAnswer(ParseForm(request.body));
    return "[ERROR: unknown query]\n";
  }

  std::string VersionAnswer(const std::string& topic) {
    LatestPackage latest;
    if (topic.empty() || topic.find('/') != std::string::npos || topic == "." ||
        topic == ".." ||
        !FindLatestPackage(fs::path(options_.packages) / topic, &latest)) {
      return "[ERROR: unknown topic " + topic + "]\n";
    }
    return "# latest package of topic " + topic +
           "\n[VALUES]\n"
           "get_package_version_success=1\n"
           "package_version=" +
           std::to_string(latest.version) + "\npackage_url=" + kPackagesPrefix +
           EncodeSegment(topic) + "/" + std::to_string(latest.version) + "/" +
           EncodeSegment(latest.file) + "\npackage_filename=" + latest.file +
           "\n";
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
    if (!Prologue(request, response))
      return;
    fs::path path;
    const std::string relative =
        request.path.substr(sizeof(kPackagesPrefix) - 1);
    boost::system::error_code error;
    if (faults().missing || !SafeJoin(options_.packages, relative, &path) ||
        !fs::is_regular_file(path, error)) {
      response.status = 404;
      SendBody(response, "no such package\n", "text/plain", faults());
      return;
    }
    std::ifstream in(path.string(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
    SendBody(response, std::move(bytes), "application/zip", faults());
  }

  void Control(const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back({request.method, request.target, {}, request.body});
    }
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
  httplib::Server server_;
  std::mutex lock_;
  DevServerFaults faults_;
  std::vector<DevServerRequest> requests_;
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
  server.stop();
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
