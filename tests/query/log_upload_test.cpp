#include "query/log_upload.h"

#include <gtest/gtest.h>

#include "query_fixture.h"
#include "support/basic_logger.h"
#include "tests/common/temp_folder.h"
#include "tools/devserver/dev_server.h"

namespace {

class LogUploadTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    SetServerQueryTransportFactory(nullptr);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    DevServerOptions options;
    options.packages = temp_.Join("packages");
    options.uploads = temp_.Join("uploads");
    options.log_line = [](const std::string&) {};
    server_ = std::make_unique<DevServer>(options);
    ASSERT_GT(server_->Start(0), 0);
    SetInetHost("127.0.0.1:" + std::to_string(server_->port()));
    BasicLogger::ResetForTesting();
  }
  void TearDown() override {
    BasicLogger::ResetForTesting();
    BasicLogger::SetUploadHook(nullptr);
    QueryTest::TearDown();
  }

  TempFolder temp_;
  std::unique_ptr<DevServer> server_;
};

TEST_F(LogUploadTest, ClosingALogWithErrorsUploadsItToItsDestination) {
  InstallLogUpload();
  BasicLogger::Open(temp_.Join("InstallLog.txt"));
  BasicLogger::SetUploadEnabled(true);
  BasicLogger::SetLogName(" - P_Demo - C_Demo.txt");
  BasicLogger::SetErrorLogFolder("Logs/Installer/Installer/ErrorLogs", "");
  BasicLogger::Print("Starting installation...");
  BasicLogger::Error("Installer::StartPackage(): Could not start download");
  const std::string written = ReadFile(temp_.Join("InstallLog.txt"));
  BasicLogger::Close();

  const std::vector<DevServerRequest> requests = server_->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ(0u, requests[0].target.find("/query.php?upload_metrics=1&qhk="));
  const std::string stored = ReadFile(temp_.Join(
      "uploads/Logs/Installer/Installer/ErrorLogs/" + BasicLogger::LogName()));
  EXPECT_NE(std::string::npos,
            stored.find("] ERROR: Installer::StartPackage(): Could not start "
                        "download\n\n"));
  EXPECT_NE(std::string::npos, stored.find("] Starting installation...\n"));
  EXPECT_EQ(std::string::npos, stored.find('\r'));
  EXPECT_TRUE(Recorded().errors.empty());
}

TEST_F(LogUploadTest, AnswersWhetherTheServiceTookTheLog) {
  EXPECT_TRUE(UploadLog("Logs/x/log.txt", "text\n"));
  EXPECT_EQ("text\n", ReadFile(temp_.Join("uploads/Logs/x/log.txt")));
  // Refused destinations and offline services make the upload fail.
  EXPECT_FALSE(UploadLog("../outside.txt", "text\n"));
  EXPECT_TRUE(HasError("destination outside the uploads folder"));
  DevServerFaults offline;
  offline.offline = true;
  server_->SetFaults(offline);
  EXPECT_FALSE(UploadLog("Logs/x/other.txt", "text\n"));
  EXPECT_FALSE(
      boost::filesystem::exists(temp_.Join("uploads/Logs/x/other.txt")));
}

}  // namespace
