#include "support/basic_logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/file_paths.h"
#include "support/report.h"
#include "tests/common/temp_folder.h"

namespace {

struct Upload {
  std::string destination;
  std::string text;
};
std::vector<Upload> g_uploads;
bool g_upload_result = true;

bool RecordUpload(const std::string& destination, const std::string& text) {
  g_uploads.push_back({destination, text});
  return g_upload_result;
}

class BasicLoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    BasicLogger::ResetForTesting();
    g_uploads.clear();
    g_upload_result = true;
    BasicLogger::SetUploadHook(RecordUpload);
    log_path_ = dir_.Join("InstallLog.txt");
  }
  void TearDown() override {
    BasicLogger::ResetForTesting();
    PrintHook = ErrorHook = WarningHook = nullptr;
  }

  TempFolder dir_;
  std::string log_path_;
};

const char kStamp[] = R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] )";

TEST_F(BasicLoggerTest, EntryFormatByteForByte) {
  BasicLogger::Open(log_path_);
  BasicLogger::Print("plain");
  BasicLogger::Error("x");
  LogMessage("%s %d", "n", 5);
  BasicLogger::Print("ends\n");
  BasicLogger::Close();
  const std::string pattern = std::string(kStamp) + "plain\n" + kStamp +
                              "ERROR: x\n\n" + kStamp + "n 5\n" + kStamp +
                              "ends\n\n";
  EXPECT_TRUE(std::regex_match(ReadFile(log_path_), std::regex(pattern)))
      << ReadFile(log_path_);
}

TEST_F(BasicLoggerTest, NothingIsWrittenBeforeOpenAndASecondOpenIsRefused) {
  BasicLogger::Print("dropped");
  BasicLogger::Error("counted but dropped");
  EXPECT_EQ(1, BasicLogger::ErrorCount());
  BasicLogger::Open(log_path_);
  EXPECT_EQ(0, BasicLogger::ErrorCount());
  BasicLogger::Open(dir_.Join("second.txt"));
  BasicLogger::Print("kept");
  BasicLogger::Close();
  EXPECT_FALSE(IsExistingFile(dir_.Join("second.txt")));
  EXPECT_EQ(std::string::npos, ReadFile(log_path_).find("dropped"));
  EXPECT_NE(std::string::npos, ReadFile(log_path_).find("kept"));
}

TEST_F(BasicLoggerTest, NoErrorsMeansNoUpload) {
  BasicLogger::Open(log_path_);
  BasicLogger::SetUploadEnabled(true);
  BasicLogger::Print("fine");
  BasicLogger::Close();
  EXPECT_TRUE(g_uploads.empty());
  EXPECT_TRUE(IsExistingFile(log_path_));
}

TEST_F(BasicLoggerTest, OneErrorUploadsOnceOnClose) {
  BasicLogger::SetLogName(" - P_Topic - C_Core.txt");
  BasicLogger::Open(log_path_);
  BasicLogger::SetUploadEnabled(true);
  BasicLogger::SetErrorLogFolder("Logs/Installer/Installer/ErrorLogs", "");
  BasicLogger::Error("boom");
  BasicLogger::Close();
  BasicLogger::Close();
  ASSERT_EQ(1u, g_uploads.size());
  EXPECT_TRUE(std::regex_match(
      g_uploads[0].destination,
      std::regex(R"(Logs/Installer/Installer/ErrorLogs/\d{4}-\d\d-\d\d )"
                 R"(\d\d\.\d\d\.\d\d [A-Z][a-z]+ - P_Topic - C_Core\.txt)")))
      << g_uploads[0].destination;
  EXPECT_EQ(ReadFile(log_path_), g_uploads[0].text);
  EXPECT_EQ(std::string::npos, g_uploads[0].text.find('\r'));
  EXPECT_EQ(0, BasicLogger::ErrorCount());
}

TEST_F(BasicLoggerTest, UploadTakesLineFeedsOnly) {
  WriteFile(log_path_, "[stamp] a\r\n[stamp] ERROR: b\r\n\r\n");
  BasicLogger::Open(log_path_ + ".other");
  BasicLogger::Close();
  BasicLogger::ResetForTesting();
  BasicLogger::SetUploadHook(RecordUpload);
  BasicLogger::Open(dir_.Join("missing-folder/log.txt"));  // cannot be created
  EXPECT_FALSE(BasicLogger::IsOpen());
  BasicLogger::SetUploadEnabled(true);
  EXPECT_FALSE(BasicLogger::Upload());  // nothing to read
  EXPECT_TRUE(g_uploads.empty());
}

TEST_F(BasicLoggerTest, UploadRefusedWhileOpenOrDisabled) {
  BasicLogger::Open(log_path_);
  BasicLogger::SetUploadEnabled(true);
  EXPECT_FALSE(BasicLogger::Upload());
  EXPECT_EQ(1, BasicLogger::ErrorCount());
  BasicLogger::SetUploadEnabled(false);
  BasicLogger::Close();
  EXPECT_TRUE(g_uploads.empty());
  EXPECT_FALSE(BasicLogger::Upload());
}

TEST_F(BasicLoggerTest, LogNameAndFolderDefaults) {
  BasicLogger::SetErrorLogFolder("", "");
  EXPECT_EQ("Logs/App/ErrorLogs", BasicLogger::ErrorLogFolder());
  EXPECT_TRUE(std::regex_match(
      BasicLogger::LogName(),
      std::regex(R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d [A-Z][a-z]+\.txt)")))
      << BasicLogger::LogName();
  const std::string first = BasicLogger::LogName();
  BasicLogger::SetErrorLogFolder("Other", "");
  EXPECT_EQ("Other", BasicLogger::ErrorLogFolder());
  EXPECT_EQ(first, BasicLogger::LogName());
  BasicLogger::SetErrorLogFolder("", "");
  EXPECT_EQ("Other", BasicLogger::ErrorLogFolder());
}

std::vector<std::string> g_reports;
void Record(const std::string& text) {
  g_reports.push_back(text);
}

TEST_F(BasicLoggerTest, ReportsGoNowhereUntilAHookIsSet) {
  g_reports.clear();
  ErrorReport("lost %d", 1);
  EXPECT_TRUE(g_reports.empty());
  ErrorHook = Record;
  WarningHook = Record;
  PrintHook = Record;
  ErrorReport("e %d", 2);
  WarningReport("w");
  PrintReport("p %s", "x");
  EXPECT_EQ((std::vector<std::string>{"e 2", "w", "p x"}), g_reports);
}

}  // namespace
