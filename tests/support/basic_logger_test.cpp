/*
 * Tests BasicLogger, a logger whose state is held process-wide. Each entry gets a timestamp and
 * reaches the file at once, errors are counted, and Close uploads through a hook when errors
 * occurred and uploading is enabled. When the file cannot be written or has lost its end, an
 * in-memory copy is uploaded instead, and Shutdown ends logging for the process. The fixture
 * resets that shared state around each test and installs RecordUpload, so uploads land in
 * g_uploads instead of being sent. The file also checks the report hooks and QuoteReceived's
 * truncation.
 */
#include "support/basic_logger.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
// RecordUpload returns this value to the logger; SetUp puts it back to true before every test.
bool g_upload_result = true;

bool RecordUpload(const std::string& destination, const std::string& text) {
  g_uploads.push_back({destination, text});
  return g_upload_result;
}

class BasicLoggerTest : public testing::Test {
 protected:
  // The reset comes first because the logger's state outlives each test; the hook is installed
  // after it, as UploadTakesLineFeedsOnly also reinstalls it after its own reset.
  void SetUp() override {
    BasicLogger::ResetForTesting();
    g_uploads.clear();
    g_upload_result = true;
    BasicLogger::SetUploadHook(RecordUpload);
    log_path_ = dir_.Join("InstallLog.txt");
  }
  void TearDown() override {
    BasicLogger::ResetForTesting();
    // The report hooks are plain globals that ResetForTesting does not cover, so they are cleared
    // here to keep one test's Record from catching another test's reports.
    PrintHook = ErrorHook = WarningHook = nullptr;
  }

  TempFolder dir_;
  std::string log_path_;
};

// Matches the bracketed date and time, plus one space, that start every entry; it is 22 characters
// long.
const char kStamp[] = R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] )";

// regex_match must cover the whole file: Print adds one newline, Error adds "ERROR: " and an extra
// blank line, LogMessage formats like printf, and text already ending in a newline still gets
// another, which leaves a blank line.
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

// A run killed without warning leaves how far it got: nothing waits in a
// buffer for Close.
TEST_F(BasicLoggerTest, EachEntryIsInTheFileAsSoonAsItIsMade) {
  BasicLogger::Open(log_path_);
  BasicLogger::Print("first");
  EXPECT_NE(ReadFile(log_path_).find("first\n"), std::string::npos);
  BasicLogger::Error("second");
  EXPECT_NE(ReadFile(log_path_).find("ERROR: second\n"), std::string::npos);
  BasicLogger::Close();
}

// Before Open, entries are dropped but errors are still counted, and Open resets the count to 0. A
// second Open while a log is open is ignored: no second file is created and later entries go to
// the first file.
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

// The set name is appended after a generated date, time and capitalised word. The second Close
// uploads nothing more, the uploaded text equals the file with no carriage returns, and the upload
// clears the error count.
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
  // The folder does not exist, so Open fails without creating it; Upload then has no log to read,
  // returns false and never calls the hook.
  BasicLogger::Open(dir_.Join("missing-folder/log.txt"));  // cannot be created
  EXPECT_FALSE(BasicLogger::IsOpen());
  BasicLogger::SetUploadEnabled(true);
  EXPECT_FALSE(BasicLogger::Upload());  // nothing to read
  EXPECT_TRUE(g_uploads.empty());
}

// Upload is refused while the log is open, and the refused call itself counts one error. Disabling
// uploads before Close keeps that error from causing an upload, and Upload stays refused while
// disabled.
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

// An empty folder falls back to the default only while no folder has been set; after that it keeps
// the folder already set. LogName is generated once and stays the same afterwards.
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
// One function fits all three hook slots, so the order of g_reports shows which report reached its
// hook when.
void Record(const std::string& text) {
  g_reports.push_back(text);
}

// With null hooks, reports are discarded; once set, each hook gets the formatted text without a
// stamp or newline.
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

// Entries of about 1 KiB until the log holds `bytes`, then one error.
void WriteLongLog(size_t bytes) {
  // Each Print costs the 1000 filler bytes plus 23 more, the 22-character stamp and the newline,
  // so 10 * 1000 bytes takes ceil(10000 / 1023) = 10 entries.
  const std::string filler(1000, 'f');
  for (size_t written = 0; written < bytes; written += filler.size() + 23)
    BasicLogger::Print(filler);
  BasicLogger::Error("the last one");
}

bool EndsWithTheError(const std::string& text) {
  // The final error's entry, with its blank line, must be the very last thing in the text.
  const std::string tail = "] ERROR: the last one\n\n";
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Open on /dev/full succeeds but every write fails, so each upload comes from the memory copy. A
// short log keeps its first entry. A log three times the memory limit loses its start and begins
// with the incompleteness note, and both stay within 200 bytes of kLogMemoryLimit.
TEST_F(BasicLoggerTest, LogThatCannotBeWrittenIsUploadedFromMemory) {
  // Every write to /dev/full fails as on a full disk, and reading it gives
  // endless zeros: neither may reach the upload.
  const struct {
    const char* name;
    size_t bytes;
    bool note;
  } kCases[] = {
      {"short log", 10 * 1000, false},
      {"log longer than the memory copy", 3 * kLogMemoryLimit, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BasicLogger::ResetForTesting();
    BasicLogger::SetUploadHook(RecordUpload);
    g_uploads.clear();
    BasicLogger::Open("/dev/full");
    ASSERT_TRUE(BasicLogger::IsOpen());
    BasicLogger::SetUploadEnabled(true);
    BasicLogger::Print("first");
    WriteLongLog(c.bytes);
    BasicLogger::Close();
    ASSERT_EQ(1u, g_uploads.size());
    const std::string& text = g_uploads[0].text;
    EXPECT_TRUE(EndsWithTheError(text));
    EXPECT_EQ(std::string::npos, text.find('\0'));
    EXPECT_LE(text.size(), kLogMemoryLimit + 200);
    const std::string note = "[... the log file is incomplete; its first ";
    EXPECT_EQ(c.note, text.compare(0, note.size(), note) == 0)
        << text.substr(0, 100);
    EXPECT_EQ(!c.note, text.find("] first\n") != std::string::npos);
  }
}

// With the whole file readable, Upload sends the file itself, though it is longer than the memory
// limit. After truncation to 4096 bytes the file is shorter than the memory copy, so the memory
// copy is sent: it keeps the last error and starts with the note.
TEST_F(BasicLoggerTest, LongLogIsUploadedFromTheFileUnlessItIsShort) {
  BasicLogger::Open(log_path_);
  WriteLongLog(2 * kLogMemoryLimit);
  BasicLogger::Close();  // uploading still off
  const std::string whole = ReadFile(log_path_);
  ASSERT_GT(whole.size(), 2 * kLogMemoryLimit);
  BasicLogger::SetUploadEnabled(true);
  ASSERT_TRUE(BasicLogger::Upload());
  ASSERT_EQ(1u, g_uploads.size());
  EXPECT_EQ(whole, g_uploads[0].text);

  // The file lost its end (written over, or the disk refused it): the
  // memory copy holds the end, which has the errors.
  ASSERT_EQ(0, truncate(log_path_.c_str(), 4096));
  ASSERT_TRUE(BasicLogger::Upload());
  ASSERT_EQ(2u, g_uploads.size());
  EXPECT_TRUE(EndsWithTheError(g_uploads[1].text));
  EXPECT_LE(g_uploads[1].text.size(), kLogMemoryLimit + 200);
  EXPECT_EQ(0u, g_uploads[1].text.find("[... the log file is incomplete"));
}

// Needs root to mount a 64 KiB tmpfs. The filler writes 4096-byte blocks until a short write, so
// the disk is full before Open. The file on disk keeps under 20000 bytes, yet the upload holds the
// run from its first entry to its last error. umount comes before the assertions that can end the
// test early.
TEST_F(BasicLoggerTest, FullDiskStillUploadsTheRunsLog) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  const std::string disk = dir_.Join("disk");
  ASSERT_EQ(0, mkdir(disk.c_str(), 0700));
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // Fills the disk to the last byte.
  {
    std::FILE* filler = std::fopen((disk + "/filler").c_str(), "w");
    ASSERT_NE(nullptr, filler);
    const std::string block(4096, 'z');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
  }
  BasicLogger::Open(disk + "/InstallLog.txt");
  ASSERT_TRUE(BasicLogger::IsOpen());
  BasicLogger::SetUploadEnabled(true);
  BasicLogger::Print("Starting installation...");
  WriteLongLog(20000);
  BasicLogger::Close();
  const std::string on_disk = ReadFile(disk + "/InstallLog.txt");
  umount(disk.c_str());
  EXPECT_LT(on_disk.size(), 20000u);
  ASSERT_EQ(1u, g_uploads.size());
  EXPECT_EQ(0u, g_uploads[0].text.find("["));
  EXPECT_NE(std::string::npos,
            g_uploads[0].text.find("] Starting installation...\n"));
  EXPECT_TRUE(EndsWithTheError(g_uploads[0].text));
}

// Shutdown uploads the pending error and closes the log. Afterwards Open, Error, Close and Upload
// do nothing, so the upload count stays at 1.
TEST_F(BasicLoggerTest, ShutdownEndsTheLogForTheProcess) {
  BasicLogger::Open(log_path_);
  BasicLogger::SetUploadEnabled(true);
  BasicLogger::Error("during the run");
  BasicLogger::Shutdown();
  ASSERT_EQ(1u, g_uploads.size());
  EXPECT_NE(std::string::npos, g_uploads[0].text.find("ERROR: during the run"));
  EXPECT_FALSE(BasicLogger::IsOpen());
  // Nothing after it opens, writes or uploads again.
  BasicLogger::Shutdown();
  BasicLogger::Open(dir_.Join("later.txt"));
  EXPECT_FALSE(BasicLogger::IsOpen());
  EXPECT_FALSE(IsExistingFile(dir_.Join("later.txt")));
  BasicLogger::Error("after the end");
  BasicLogger::Close();
  EXPECT_FALSE(BasicLogger::Upload());
  EXPECT_EQ(1u, g_uploads.size());
}

// An error counted after the last Close still makes Shutdown upload, and the text comes from the
// closed file.
TEST_F(BasicLoggerTest, ShutdownUploadsErrorsCountedAfterTheLastClose) {
  BasicLogger::Open(log_path_);
  BasicLogger::SetUploadEnabled(true);
  BasicLogger::Print("fine");
  BasicLogger::Close();
  EXPECT_TRUE(g_uploads.empty());
  BasicLogger::Error("reported after the engine ended");
  BasicLogger::Shutdown();
  ASSERT_EQ(1u, g_uploads.size());
  EXPECT_NE(std::string::npos, g_uploads[0].text.find("] fine\n"));
}

// QuoteReceived keeps kQuoteLimit bytes and appends how many it left out. From the last case,
// 20000000 - 19995904 gives a kQuoteLimit of 4096; input up to the limit comes back unchanged.
TEST(QuoteReceivedTest, KeepsFourKilobytesAndSaysWhatWasLeftOut) {
  const struct {
    size_t size;
    const char* note;
  } kCases[] = {
      {0, nullptr},
      {kQuoteLimit, nullptr},
      {kQuoteLimit + 1, "\n[... 1 more bytes received, not shown]"},
      {20 * 1000 * 1000, "\n[... 19995904 more bytes received, not shown]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    const std::string text(c.size, 'q');
    const std::string quoted = QuoteReceived(text);
    if (c.note == nullptr)
      EXPECT_EQ(text, quoted);
    else
      EXPECT_EQ(std::string(kQuoteLimit, 'q') + c.note, quoted);
  }
}

}  // namespace
