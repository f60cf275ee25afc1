// The span source over libcurl against the development web service: exact
// ranges, a server without ranges, missing files, caps and the stop flag.
#include "engine/curl/curl_span_source.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/common/temp_folder.h"
#include "tools/devserver/dev_server.h"

namespace fs = boost::filesystem;

namespace {

class CurlSpanSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  void SetUp() override {
    for (uint32_t i = 0; i < 300000; ++i)
      package_ += static_cast<char>(i * 7919u % 251u);
    const std::string folder = packages_.Join("t/3");
    fs::create_directories(folder);
    std::ofstream(folder + "/app-3.zip", std::ios::binary) << package_;
    DevServerOptions options;
    options.packages = packages_.path();
    options.uploads = packages_.Join("uploads");
    options.log_line = [](const std::string&) {};
    server_ = std::make_unique<DevServer>(options);
    ASSERT_GT(server_->Start(0), 0);
    CurlSpanOptions span_options;
    span_options.user_agent = "Lumenfield Installer";
    span_options.stop = &stop_;
    source_ = std::make_unique<CurlSpanSource>(span_options);
  }

  void TearDown() override { server_->Stop(); }

  std::string Url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) +
           "/packages/t/3/" + file;
  }

  SpanResult Range(uint64_t first, uint64_t last, std::string* body) {
    return source_->FetchRange(Url("app-3.zip"), first, last,
                               [body](const char* data, size_t size) {
                                 body->append(data, size);
                                 return true;
                               });
  }

  TempFolder packages_;
  std::string package_;
  std::unique_ptr<DevServer> server_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<CurlSpanSource> source_;
};

TEST_F(CurlSpanSourceTest, RangesArriveExactlyAndSideBySide) {
  const struct {
    uint64_t first;
    uint64_t last;
  } ranges[] = {{0, 0}, {10, 19}, {299990, 299999}, {1000, 250000}};
  for (const auto& range : ranges) {
    std::string body;
    const SpanResult got = Range(range.first, range.last, &body);
    ASSERT_TRUE(got.ok()) << got.reason;
    EXPECT_EQ(body, package_.substr(range.first, range.last - range.first + 1));
  }
  // Two threads at once, each on a handle of its own.
  std::string a;
  std::string b;
  SpanResult got_a;
  std::thread beside([&] { got_a = Range(5000, 150000, &a); });
  const SpanResult got_b = Range(150001, 299999, &b);
  beside.join();
  ASSERT_TRUE(got_a.ok() && got_b.ok()) << got_a.reason << got_b.reason;
  EXPECT_EQ(a + b, package_.substr(5000));
  for (const DevServerRequest& request : server_->Requests()) {
    const auto range = request.headers.find("Range");
    ASSERT_NE(range, request.headers.end());
    // One range a request, never a list.
    EXPECT_EQ(range->second.find(','), std::string::npos) << range->second;
  }
}

TEST_F(CurlSpanSourceTest, AServerWithoutRangesIsToldApart) {
  DevServerFaults faults;
  faults.no_ranges = true;
  server_->SetFaults(faults);
  std::string body;
  const SpanResult got = Range(10, 19, &body);
  EXPECT_EQ(got.kind, SpanResult::Kind::kNotRanged) << got.reason;
  // The whole file's first bytes are no part of the range.
  EXPECT_TRUE(body.empty());
}

TEST_F(CurlSpanSourceTest, MissingFilesCapsAndTheStop) {
  std::string body;
  EXPECT_EQ(source_->FetchWhole(Url("none.index"), 1000, &body).kind,
            SpanResult::Kind::kMissing);
  EXPECT_EQ(Range(0, 9, &body).kind, SpanResult::Kind::kOk);

  EXPECT_TRUE(
      source_->FetchWhole(Url("app-3.zip"), package_.size(), &body).ok());
  EXPECT_EQ(body, package_);
  const SpanResult over =
      source_->FetchWhole(Url("app-3.zip"), package_.size() - 1, &body);
  EXPECT_EQ(over.kind, SpanResult::Kind::kFailed);
  EXPECT_NE(over.reason.find("larger than"), std::string::npos) << over.reason;
  EXPECT_TRUE(body.empty());

  // A range past the end is no range of the file.
  EXPECT_EQ(Range(300000, 300009, &body).kind, SpanResult::Kind::kFailed);

  stop_ = true;
  EXPECT_EQ(Range(0, 9, &body).kind, SpanResult::Kind::kStopped);
}

// Spans dripped a few bytes a second are given up once all of them
// together fall below the package's pace over its window, side by side or
// one after another (none lasting a window), and are not asked again; a
// whole file that misses its deadline is not asked again either.
TEST_F(CurlSpanSourceTest, DrippedSpansAndFilesAreGivenUp) {
  CurlSpanOptions options;
  options.user_agent = "Lumenfield Installer";
  options.stop = &stop_;
  options.pace_window_seconds = 2;
  options.min_bytes_per_second = 1024;
  options.whole_deadline_seconds = 1;
  options.retry_base_ms = 5;
  CurlSpanSource source(options);
  DevServerFaults faults;
  faults.rate = 3;
  server_->SetFaults(faults);
  const auto range = [&](uint64_t first, uint64_t last) {
    return source.FetchRange(Url("app-3.zip"), first, last,
                             [](const char*, size_t) { return true; });
  };
  SpanResult beside;
  std::thread other([&] { beside = range(1000, 1299); });
  const SpanResult first = range(0, 299);
  other.join();
  for (const SpanResult& got : {first, beside}) {
    EXPECT_EQ(got.kind, SpanResult::Kind::kFailed);
    EXPECT_NE(got.reason.find("too slow"), std::string::npos) << got.reason;
  }
  // Small spans one after another, a second each, add up.
  CurlSpanSource one_by_one(options);
  int fetched = 0;
  for (; fetched < 10; ++fetched) {
    const SpanResult got = one_by_one.FetchRange(
        Url("app-3.zip"), 2000 + 3 * fetched, 2002 + 3 * fetched,
        [](const char*, size_t) { return true; });
    if (!got.ok()) {
      EXPECT_NE(got.reason.find("too slow"), std::string::npos) << got.reason;
      break;
    }
  }
  EXPECT_LT(fetched, 10);

  server_->ClearRequests();
  CurlSpanSource whole_source(options);
  std::string body;
  const SpanResult whole =
      whole_source.FetchWhole(Url("app-3.zip"), package_.size(), &body);
  EXPECT_EQ(whole.kind, SpanResult::Kind::kFailed) << whole.reason;
  EXPECT_EQ(server_->Requests().size(), 1u);
}

}  // namespace
