// The libcurl transfer against the development web service: retries,
// ranges, start-overs, sign-in pages and a cancel during the back-off.
#include "engine/curl/curl_package_transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <optional>
#include <utility>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/basic_logger.h"
#include "tests/common/temp_folder.h"
#include "tests/query/raw_server.h"
#include "tools/devserver/dev_server.h"

namespace {

namespace fs = boost::filesystem;

// Keeps the body as the file would: StartOver empties it.
class RecordingSink : public TransferSink {
 public:
  bool Take(const char* data, size_t size) override {
    body.append(data, size);
    return true;
  }
  bool StartOver() override {
    ++start_overs;
    body.clear();
    return true;
  }
  std::string body;
  int start_overs = 0;
};

std::string PackageBytes() {
  std::string bytes;
  for (int i = 0; i < 100000; ++i)
    bytes.push_back(static_cast<char>('A' + (i * 7 + i / 251) % 26));
  return "PK" + bytes;
}

class CurlPackageTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BasicLogger::ResetForTesting();
    const std::string folder = packages_.Join("t/3");
    fs::create_directories(folder);
    Write(folder + "/app.zip", PackageBytes());
    Write(folder + "/app.zip.minisig", "untrusted comment: a signature\n");
    Write(folder + "/portal.zip", "<html><body>Sign in</body></html>\n");
    Write(folder + "/portal.zip.minisig",
          "<html><body>Sign in</body></html>\n");
    DevServerOptions options;
    options.packages = packages_.path();
    options.uploads = packages_.Join("uploads");
    options.log_line = [](const std::string&) {};
    server_ = std::make_unique<DevServer>(options);
    ASSERT_GT(server_->Start(0), 0);
    TransferSettings settings;
    settings.userAgent = "Transfer Test";
    settings.retryBaseMs = 5;
    settings.onRetryWait = [this](int32_t seconds, int32_t retry, int32_t) {
      if (seconds > 0)
        waits_.push_back(seconds);
      if (on_wait_)
        on_wait_(retry);
    };
    ASSERT_TRUE(transfer_.Init(settings));
  }

  void TearDown() override {
    server_->Stop();
    BasicLogger::ResetForTesting();
  }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string Url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) +
           "/packages/t/3/" + file;
  }

  int Gets() const {
    int gets = 0;
    for (const DevServerRequest& request : server_->Requests())
      gets += request.method == "GET";
    return gets;
  }

  TempFolder packages_;
  std::unique_ptr<DevServer> server_;
  CurlPackageTransfer transfer_;
  // What the transfer told while it waited (seconds left), and what the
  // test does then, on the transfer's thread.
  std::vector<int32_t> waits_;
  std::function<void(int32_t retry)> on_wait_;
};

// However the connection drops, the body that arrives in the end is the
// file, byte for byte.
TEST_F(CurlPackageTransferTest, DroppedBodiesAreResumedOrStartedOver) {
  struct Case {
    const char* name;
    long drop_after;
    long drop_count;
    bool no_ranges;
    bool changed_file;
    int gets;
    int start_overs;
  } cases[] = {
      {"resumed twice", 30000, 2, false, false, 3, 0},
      {"cut before the first byte resumes nothing", 0, 1, false, false, 2, 0},
      {"ranges ignored", 30000, 1, true, false, 2, 1},
      {"file changed between attempts", 30000, 1, false, true, 2, 1},
      // The rest of the new file is asked for with its own validator.
      {"file changed, then dropped again", 30000, 2, false, true, 3, 1},
  };
  const std::string bytes = PackageBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevServerFaults faults;
    faults.drop_after = c.drop_after;
    faults.drop_count = c.drop_count;
    faults.no_ranges = c.no_ranges;
    server_->SetFaults(faults);
    server_->ClearRequests();
    transfer_.SetUrl(Url("app.zip"));
    RecordingSink sink;
    BodyRequest request;
    request.limit = static_cast<int64_t>(bytes.size());
    on_wait_ = nullptr;
    if (c.changed_file) {
      // While the retry waits, the file is replaced.
      on_wait_ = [this, faults](int32_t retry) {
        if (retry != 1)
          return;
        DevServerFaults changed = faults;
        // Setting the switch again would count its drops anew.
        changed.drop_count = faults.drop_count - 1;
        if (changed.drop_count == 0)
          changed.drop_after = -1;
        changed.set_etag = true;
        changed.etag = "another";
        server_->SetFaults(changed);
      };
    }
    const TransferResult result = transfer_.RequestBody(request, &sink);
    EXPECT_TRUE(result.ok()) << result.detail;
    EXPECT_EQ(sink.body, bytes);
    EXPECT_EQ(result.received, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(Gets(), c.gets);
    EXPECT_EQ(sink.start_overs, c.start_overs);
    EXPECT_EQ(result.retries, c.gets - 1);
  }
}

TEST_F(CurlPackageTransferTest, ServerTroubleIsWaitedOut) {
  DevServerFaults faults;
  faults.status = 503;
  faults.status_count = 2;
  faults.retry_after = 0;
  server_->SetFaults(faults);
  transfer_.SetUrl(Url("app.zip"));
  const TransferResult size = transfer_.RequestSize();
  EXPECT_TRUE(size.ok()) << size.detail;
  EXPECT_EQ(size.size, static_cast<int64_t>(PackageBytes().size()));
  EXPECT_EQ(size.retries, 2);

  server_->SetFaults(faults);
  std::string text;
  const TransferResult signature =
      transfer_.FetchSignature(Url("app.zip"), 4096, 30, &text);
  EXPECT_TRUE(signature.ok()) << signature.detail;
  EXPECT_EQ(signature.retries, 2);
  EXPECT_EQ(text, "untrusted comment: a signature\n");

  // A refusal is not asked again.
  faults.status = 404;
  faults.status_count = 0;
  server_->SetFaults(faults);
  server_->ClearRequests();
  const TransferResult missing = transfer_.RequestSize();
  EXPECT_EQ(missing.kind, TransferResult::Kind::kHttpStatus);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.retries, 0);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(CurlPackageTransferTest, RetriesRunOut) {
  DevServerFaults faults;
  faults.status = 503;
  faults.retry_after = 0;
  server_->SetFaults(faults);
  transfer_.SetUrl(Url("app.zip"));
  RecordingSink sink;
  const TransferResult result = transfer_.RequestBody(BodyRequest(), &sink);
  EXPECT_EQ(result.kind, TransferResult::Kind::kHttpStatus);
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(result.retries, 5);
  EXPECT_EQ(Gets(), 6);
  EXPECT_EQ(sink.body, "");
}

// A signature dripped slower than its deadline allows ends there, once,
// as the server's silence on a request that went out (the box tells the
// deadline, not an unreachable server).
TEST_F(CurlPackageTransferTest, ADrippedSignatureEndsAtItsDeadlineOnce) {
  DevServerFaults faults;
  faults.signature_rate = 2;
  server_->SetFaults(faults);
  std::string text;
  const TransferResult signature =
      transfer_.FetchSignature(Url("app.zip"), 4096, 1, &text);
  EXPECT_EQ(signature.kind, TransferResult::Kind::kNetwork);
  EXPECT_EQ(signature.failure.kind, NetworkFailure::Kind::kTimedOut);
  EXPECT_TRUE(signature.requestSent);
  EXPECT_EQ(signature.retries, 0);
  EXPECT_EQ(Gets(), 1);
}

TEST_F(CurlPackageTransferTest, WebPagesAreSignInPages) {
  transfer_.SetUrl(Url("portal.zip"));
  RecordingSink sink;
  const TransferResult body = transfer_.RequestBody(BodyRequest(), &sink);
  EXPECT_EQ(body.kind, TransferResult::Kind::kSignInPage);
  EXPECT_EQ(sink.body, "");
  EXPECT_EQ(Gets(), 1);

  std::string text;
  const TransferResult signature =
      transfer_.FetchSignature(Url("portal.zip"), 4096, 30, &text);
  EXPECT_EQ(signature.kind, TransferResult::Kind::kSignInPage);
  EXPECT_EQ(text, "");
}

TEST_F(CurlPackageTransferTest, CancelEndsTheWaitBeforeARetry) {
  DevServerFaults faults;
  faults.status = 503;
  faults.retry_after = 30;
  server_->SetFaults(faults);
  on_wait_ = [this](int32_t) { transfer_.Cancel(); };
  transfer_.SetUrl(Url("app.zip"));
  const TransferResult result = transfer_.RequestSize();
  EXPECT_EQ(result.kind, TransferResult::Kind::kStopped);
  ASSERT_FALSE(waits_.empty());
  EXPECT_EQ(waits_.front(), 30);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// The proxy variables name `proxy` for http and https while the object
// lives, and are put back as they were when it goes.
class ScopedProxy {
 public:
  explicit ScopedProxy(const std::string& proxy) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old)
                                    : std::nullopt);
      unsetenv(name);
    }
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("https_proxy", proxy.c_str(), 1);
  }
  ~ScopedProxy() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A port nothing listens on any more.
int ClosedPort() {
  RawServer gone([](int, const std::string&, const std::atomic<bool>&) {});
  return gone.port();
}

// A package server whose answers the devserver never gives: a package
// sent as a web page's type, pages that do not start with '<', 511, and
// partial answers that are short, unasked for or of another file.
class OddAnswers {
 public:
  static constexpr int64_t kSize = 50000;
  static constexpr int64_t kPiece = 10000;

  OddAnswers()
      : server_([this](int fd, const std::string& head,
                       const std::atomic<bool>&) { Answer(fd, head); }) {}

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  static std::string Zip() {
    std::string bytes("PK\3\4", 4);
    for (int64_t i = 4; i < kSize; ++i)
      bytes.push_back(static_cast<char>('a' + i % 23));
    return bytes;
  }

 private:
  static void Send(int fd,
                   const std::string& status,
                   const std::string& headers,
                   const std::string& body) {
    RawServer::Write(fd, "HTTP/1.1 " + status + "\r\nContent-Length: " +
                             std::to_string(body.size()) +
                             "\r\nETag: \"odd\"\r\nConnection: close\r\n" +
                             headers + "\r\n" + body);
  }

  // 206 with the bytes `first` to `last` of a file of `total` bytes.
  static void SendPart(int fd, int64_t first, int64_t last, int64_t total) {
    const std::string zip = Zip();
    Send(fd, "206 Partial Content",
         "Content-Range: bytes " + std::to_string(first) + "-" +
             std::to_string(last) + "/" + std::to_string(total) + "\r\n",
         zip.substr(static_cast<size_t>(first),
                    static_cast<size_t>(last - first + 1)));
  }

  void Answer(int fd, const std::string& head) {
    const std::string path = head.substr(head.find(' ') + 1,
                                         head.find(" HTTP/") - head.find(' ') - 1);
    const size_t range = head.find("Range: bytes=");
    const int64_t from =
        range == std::string::npos ? 0 : std::stoll(head.substr(range + 13));
    const std::string page = "\xEF\xBB\xBF\r\n\r\n  <html>Sign in</html>";
    if (path == "/html.zip") {
      Send(fd, "200 OK", "Content-Type: text/html\r\n", Zip());
    } else if (path == "/html.zip.minisig") {
      Send(fd, "200 OK", "Content-Type: text/html\r\n",
           "untrusted comment: a signature\n");
    } else if (path == "/bom.zip" || path == "/bom.zip.minisig") {
      Send(fd, "200 OK", "Content-Type: application/octet-stream\r\n", page);
    } else if (path == "/511.zip" || path == "/511.zip.minisig") {
      Send(fd, "511 Network Authentication Required",
           "Content-Type: text/html\r\n", "<html>Sign in</html>");
    } else if (path == "/short.zip") {
      // A piece at a time, whether a range was asked for or not.
      SendPart(fd, from, std::min(from + kPiece, kSize) - 1, kSize);
    } else if (path == "/other.zip") {
      // Parts of a file of another size than the one announced.
      SendPart(fd, from, from + 99, kSize + 1);
    } else {
      Send(fd, "404 Not Found", "", "");
    }
  }

  RawServer server_;
};

// A package is a zip whatever type it is sent as; a page is a page whatever
// its type, with a byte order mark and blank lines before its '<'; 511 is
// the network's own sign-in answer. None of it is retried.
TEST_F(CurlPackageTransferTest, SignInPagesAreToldByTheirBody) {
  OddAnswers odd;
  const struct {
    const char* path;
    TransferResult::Kind kind;
  } cases[] = {
      {"/html.zip", TransferResult::Kind::kOk},
      {"/bom.zip", TransferResult::Kind::kSignInPage},
      {"/511.zip", TransferResult::Kind::kSignInPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    transfer_.SetUrl(odd.Url(c.path));
    RecordingSink sink;
    const TransferResult body = transfer_.RequestBody(BodyRequest(), &sink);
    EXPECT_EQ(body.kind, c.kind) << body.detail;
    EXPECT_EQ(body.retries, 0);
    EXPECT_EQ(sink.body, c.kind == TransferResult::Kind::kOk ? OddAnswers::Zip()
                                                             : std::string());
    std::string text;
    const TransferResult signature =
        transfer_.FetchSignature(odd.Url(c.path), 4096, 30, &text);
    EXPECT_EQ(signature.kind, c.kind) << signature.detail;
    EXPECT_EQ(signature.retries, 0);
  }
}

// A 206 that ends before the end of the file, asked for or not, is a cut:
// the rest is asked for, and the body comes whole. A 206 of a file of
// another size is never appended.
TEST_F(CurlPackageTransferTest, ShortPartsAreCutsAndOtherFilesStartOver) {
  OddAnswers odd;
  const std::string zip = OddAnswers::Zip();
  BodyRequest request;
  request.size = OddAnswers::kSize;
  request.limit = OddAnswers::kSize;
  transfer_.SetUrl(odd.Url("/short.zip"));
  RecordingSink sink;
  const TransferResult whole = transfer_.RequestBody(request, &sink);
  EXPECT_TRUE(whole.ok()) << whole.detail;
  EXPECT_TRUE(sink.body == zip) << sink.body.size();
  EXPECT_EQ(whole.retries, 4);
  EXPECT_EQ(sink.start_overs, 0);

  transfer_.SetUrl(odd.Url("/other.zip"));
  RecordingSink other;
  const TransferResult refused = transfer_.RequestBody(request, &other);
  EXPECT_EQ(refused.kind, TransferResult::Kind::kNetwork);
  EXPECT_EQ(other.body, "");
  EXPECT_GT(other.start_overs, 0);
}

// Proxies that fail are named: one that is down with its address, one that
// wants a user name and password (to a tunnel or a plain request) without
// being asked again.
TEST_F(CurlPackageTransferTest, ProxyFailuresNameTheProxy) {
  RawServer asks([](int fd, const std::string&, const std::atomic<bool>&) {
    RawServer::Write(fd,
                     "HTTP/1.1 407 Proxy Authentication Required\r\n"
                     "Proxy-Authenticate: Basic realm=\"lan\"\r\n"
                     "Content-Length: 0\r\nConnection: close\r\n\r\n");
  });
  const std::string asking = "127.0.0.1:" + std::to_string(asks.port());
  const struct {
    const char* url;
    std::string proxy;
    NetworkFailure::Kind kind;
  } cases[] = {
      {"http://127.0.0.1:1/p.zip", "http://u:pw@" + asking,
       NetworkFailure::Kind::kProxyAuth},
      {"https://127.0.0.1:1/p.zip", "http://" + asking,
       NetworkFailure::Kind::kProxyAuth},
      {"http://127.0.0.1:1/p.zip",
       "http://127.0.0.1:" + std::to_string(ClosedPort()),
       NetworkFailure::Kind::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + std::string(" through ") + c.proxy);
    ScopedProxy proxy(c.proxy);
    transfer_.SetUrl(c.url);
    const TransferResult size = transfer_.RequestSize();
    EXPECT_EQ(size.failure.kind, c.kind) << size.detail;
    EXPECT_TRUE(size.failure.atProxy || c.kind == NetworkFailure::Kind::kProxyAuth);
    const std::string address = c.proxy.substr(c.proxy.rfind('@') == std::string::npos
                                                   ? 7
                                                   : c.proxy.rfind('@') + 1);
    EXPECT_EQ(size.failure.proxy, address);
    const bool retried = c.kind != NetworkFailure::Kind::kProxyAuth;
    EXPECT_EQ(size.retries, retried ? 5 : 0);
    EXPECT_EQ(size.detail.find("pw@"), std::string::npos) << size.detail;
  }
}

}  // namespace
