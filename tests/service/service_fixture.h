// A release service in-process for the HTTP tests: SQLite in a temporary
// folder, a store holding the demo product's two signed packages (built by
// products/demo) under the topic "demo", and the server on a free loopback
// port. The clock is the test's; log lines are kept.
#ifndef TESTS_SERVICE_SERVICE_FIXTURE_H_
#define TESTS_SERVICE_SERVICE_FIXTURE_H_

#include <httplib.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "service/published_release.h"
#include "service/release_server.h"
#include "service/storage.h"
#include "tests/common/temp_folder.h"

inline constexpr char kTestToken[] = "a-test-token-of-enough-length";

class ServiceFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    storage_ = OpenStorage("sqlite:" + folder_.Join("service.db"), &error);
    ASSERT_TRUE(storage_) << error;
    store_ = folder_.Join("store");
  }
  void TearDown() override {
    if (server_)
      server_->Stop();
  }

  // The demo package of `version` as the publisher's folder.
  static std::string DemoFolder(int version) {
    return std::string(DEMO_PACKAGES_DIR) + "/" + std::to_string(version);
  }

  void Publish(int version,
               const std::string& topic = "demo",
               bool replace = false) {
    PublishedRelease published;
    std::string error;
    ASSERT_TRUE(ReadPublishedRelease(DemoFolder(version), &published, &error))
        << error;
    ASSERT_TRUE(AddToStore(published, store_, topic, replace, now_,
                           storage_.get(), &error))
        << error;
  }

  void StartServer(ReleaseServerOptions options = {}) {
    options.store = store_;
    if (options.admin_token.empty())
      options.admin_token = kTestToken;
    options.clock = [this] { return now_; };
    options.log_line = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
    };
    server_ = std::make_unique<ReleaseServer>(storage_.get(), options);
    port_ = server_->Start("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    return client;
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

  TempFolder folder_;
  std::string store_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<ReleaseServer> server_;
  int port_ = 0;
  int64_t now_ = 1790000000;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

#endif  // TESTS_SERVICE_SERVICE_FIXTURE_H_
