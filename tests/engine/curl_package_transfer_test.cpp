// The libcurl transfer against the development web service: retries,
// ranges, start-overs, sign-in pages and a cancel during the back-off.
#include "engine/curl/curl_package_transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/basic_logger.h"
#include "tests/common/temp_folder.h"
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
    settings.onRetryWait = [this](int32_t seconds, int32_t retry, int32_t,
                                  int32_t status) {
      if (seconds > 0)
        waits_.push_back(seconds);
      wait_statuses_.push_back(status);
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
  // The HTTP status each wait was told of (0: the connection failed).
  std::vector<int32_t> wait_statuses_;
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
  // The server answered: the wait is told so, not as a lost connection.
  EXPECT_EQ(wait_statuses_.front(), 503);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

}  // namespace
