#include "tools/devserver/dev_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <boost/filesystem.hpp>

#include "tests/common/temp_folder.h"

namespace {

class DevServerTest : public testing::Test {
 protected:
  void SetUp() override {
    Package("demo", "3", "old.zip", "old");
    Package("demo", "12", "new.zip", "new package bytes");
    Package("demo", "40", "readme.txt", "no zip in here");
    Package("demo", "latest", "x.zip", "not a version");
    Package("other", "1", "b.zip", "b");
    Package("other", "1", "a.zip", "a");
    DevServerOptions options;
    options.packages = temp_.Join("packages");
    options.uploads = temp_.Join("uploads");
    options.log_line = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(log_lock_);
      log_.push_back(line);
    };
    server_ = std::make_unique<DevServer>(options);
    ASSERT_GT(server_->Start(0), 0);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  void Package(const std::string& topic,
               const std::string& version,
               const std::string& name,
               const std::string& bytes) {
    const std::string folder = temp_.Join("packages/" + topic + "/" + version);
    boost::filesystem::create_directories(folder);
    WriteFile(folder + "/" + name, bytes);
  }

  std::string Query(const std::string& params) {
    auto result = client_->Get(("/query.php?" + params).c_str());
    return result ? result->body : "(no reply)";
  }

  std::string Upload(const std::string& destination, const std::string& data) {
    httplib::Params form{{"dest_pathname", destination}, {"data", data}};
    auto result = client_->Post("/query.php?upload_metrics=1&qhu=query", form);
    return result ? result->body : "(no reply)";
  }

  // The log outlives the server, whose threads write to it.
  std::mutex log_lock_;
  std::vector<std::string> log_;
  TempFolder temp_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DevServerTest, HighestVersionWithAZipAnswersTheVersionQuery) {
  EXPECT_EQ(
      "#56A7DFD7\n# latest package of topic demo\n[VALUES]\n"
      "get_package_version_success=1\npackage_version=12\n"
      "package_url=/packages/demo/12/new.zip\npackage_filename=new.zip\n",
      Query("get_package_version=1&topic_name=demo&tz=UTC"));
  EXPECT_NE(std::string::npos, Query("get_package_version=1&topic_name=other")
                                   .find("package_filename=a.zip\n"));
}

TEST_F(DevServerTest, UnknownTopicsAndQueriesAreErrorReplies) {
  for (const char* params :
       {"get_package_version=1&topic_name=none", "get_package_version=1",
        "get_package_version=1&topic_name=..",
        "get_package_version=1&"
        "topic_name=demo%2f..%2f..",
        "nothing=1"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(0u, Query(params).find("#56A7DFD7\n[ERROR"));
  }
}

TEST_F(DevServerTest, PackagesAnswerHeadAndGet) {
  auto head = client_->Head("/packages/demo/12/new.zip");
  ASSERT_TRUE(head);
  EXPECT_EQ(200, head->status);
  EXPECT_EQ("17", head->get_header_value("Content-Length"));
  EXPECT_EQ("", head->body);
  auto get = client_->Get("/packages/demo/12/new.zip");
  ASSERT_TRUE(get);
  EXPECT_EQ("new package bytes", get->body);
  for (const char* path : {"/packages/demo/12/missing.zip", "/packages/demo",
                           "/packages/../uploads/x", "/packages/%2e%2e/x"}) {
    auto missing = client_->Get(path);
    ASSERT_TRUE(missing) << path;
    EXPECT_EQ(404, missing->status) << path;
  }
}

TEST_F(DevServerTest, UploadsStayInsideTheUploadsFolder) {
  EXPECT_EQ("#56A7DFD7\n[VALUES]\nupload_metrics_success=1\nstored_bytes=11\n",
            Upload("Logs/Installer/a b.txt", "one\ntwo\n&=%"));
  EXPECT_EQ("one\ntwo\n&=%",
            ReadFile(temp_.Join("uploads/Logs/Installer/a b.txt")));
  for (const char* destination :
       {"../escape.txt", "/tmp/escape.txt", "Logs/../../escape.txt",
        "Logs\\..\\x.txt", "", "Logs/./x"}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(0u, Upload(destination, "x").find("#56A7DFD7\n[ERROR"));
  }
  EXPECT_FALSE(boost::filesystem::exists(temp_.Join("escape.txt")));
}

TEST_F(DevServerTest, FaultsChangeTheRepliesAndTheControlEndpointSetsThem) {
  const struct {
    const char* fault;
    const char* reply_start;
  } kCases[] = {
      {"offline", "#56A7DFD7\n[OFFLINE"},
      {"error", "#56A7DFD7\n[ERROR"},
      {"nomarker", "# latest package"},
      {"comments", "#56A7DFD7\n# nothing but comments\n#\n"},
      {"garbage", "<html>"},
      {"cut=4", "#56A"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    auto set = client_->Post(
        ("/control?fault=none&fault=" + std::string(c.fault)).c_str(), "",
        "text/plain");
    ASSERT_TRUE(set);
    EXPECT_EQ(200, set->status);
    // A cut reply ends early; the client may then have no reply at all.
    const std::string reply = Query("get_package_version=1&topic_name=demo");
    if (reply != "(no reply)") {
      EXPECT_EQ(0u, reply.find(c.reply_start)) << reply;
    }
  }
  auto status =
      client_->Post("/control?fault=none&status=500", "", "text/plain");
  ASSERT_TRUE(status);
  EXPECT_EQ("faults: status=500\n", status->body);
  auto failed = client_->Get("/packages/demo/12/new.zip");
  ASSERT_TRUE(failed);
  EXPECT_EQ(500, failed->status);
  auto bad = client_->Post("/control?fault=sometimes", "", "text/plain");
  ASSERT_TRUE(bad);
  EXPECT_EQ(400, bad->status);
  EXPECT_EQ(500, server_->faults().status);
}

TEST_F(DevServerTest, MissingPackagesAreStillNamedButNotServed) {
  auto set = client_->Post("/control?fault=missing", "", "text/plain");
  ASSERT_TRUE(set);
  EXPECT_EQ("faults: missing\n", set->body);
  EXPECT_NE(std::string::npos,
            Query("get_package_version=1&topic_name=demo")
                .find("package_url=/packages/demo/12/new.zip"));
  auto head = client_->Head("/packages/demo/12/new.zip");
  ASSERT_TRUE(head);
  EXPECT_EQ(404, head->status);
  auto get = client_->Get("/packages/demo/12/new.zip");
  ASSERT_TRUE(get);
  EXPECT_EQ(404, get->status);
}

TEST_F(DevServerTest, FaultSwitchWords) {
  DevServerFaults faults;
  for (const char* word :
       {"offline", "error", "nomarker", "comments", "garbage", "status=404",
        "delay=20", "rate=100", "cut=0"}) {
    EXPECT_TRUE(ApplyFaultSwitch(word, &faults)) << word;
  }
  EXPECT_EQ(
      "offline error nomarker comments garbage status=404 delay=20 rate=100 "
      "cut=0",
      DescribeFaults(faults));
  for (const char* word :
       {"status=99", "status=abc", "rate=0", "cut=-1", "delay=", "slow", ""}) {
    EXPECT_FALSE(ApplyFaultSwitch(word, &faults)) << word;
  }
  EXPECT_TRUE(ApplyFaultSwitch("none", &faults));
  EXPECT_EQ("none", DescribeFaults(faults));
}

TEST_F(DevServerTest, LogsOneLinePerRequest) {
  Query("get_package_version=1&topic_name=demo");
  client_->Head("/packages/demo/12/new.zip");
  server_->Stop();
  std::lock_guard<std::mutex> guard(log_lock_);
  ASSERT_EQ(2u, log_.size());
  // Two connections may answer in either order.
  std::sort(log_.begin(), log_.end());
  EXPECT_EQ(0u, log_[0].find("GET /query.php?get_package_version=1&"
                             "topic_name=demo 200"))
      << log_[0];
  EXPECT_EQ(0u, log_[1].find("HEAD /packages/demo/12/new.zip 200")) << log_[1];
}

}  // namespace
