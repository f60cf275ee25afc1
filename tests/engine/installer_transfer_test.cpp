// The pieces of the engine that need no server: job records, the speed
// figure, the unpacking progress, the progress fraction and the launch.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <utility>
#include <vector>

#include "engine/installer.h"
#include "engine/package_sink.h"
#include "engine/partial_record.h"
#include "platform/testing/fake_window.h"
#include "support/basic_logger.h"
#include "support/system_error_text.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/installer_base_test_access.h"
#include "tests/engine/installer_test_access.h"
#include "tests/engine/log_capture.h"

namespace {

InstallerResources NoResources() {
  InstallerResources resources;
  resources.strings = [](int32_t) { return std::string(); };
  resources.images = [](uint32_t) { return platform::Image(); };
  return resources;
}

class InstallerTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { BasicLogger::ResetForTesting(); }
  void TearDown() override { BasicLogger::ResetForTesting(); }
};

TEST_F(InstallerTransferTest, SpeedIsKilobytesPerSecond) {
  struct Case {
    double bytes_per_sample;
    int64_t span_us;  // from the first sample to the last
    const char* shown;
  } cases[] = {
      {81.92, 1000000, "Downloading application package... (8.00 KBps)"},
      {8192.0, 1000000, "Downloading application package... (800.00 KBps)"},
      {81.92, 2000000, "Downloading application package... (4.00 KBps)"},
  };
  for (const Case& c : cases) {
    Installer installer(NoResources());
    platform::FakeWindow window;
    BaseInternals(installer).window = &window;
    installer.SetStatus("Downloading %s...", "application package");
    for (int i = 0; i < Installer::kSpeedSampleCount; ++i) {
      // Before the last sample nothing is shown.
      EXPECT_EQ(BaseInternals(installer).statusLine.Text(),
                Internals(installer).statusText);
      installer.AddSpeedSample(
          c.bytes_per_sample,
          5000000 + c.span_us * i / (Installer::kSpeedSampleCount - 1));
    }
    EXPECT_EQ(BaseInternals(installer).statusLine.Text(), c.shown);
    EXPECT_EQ(Internals(installer).statusText,
              "Downloading application package...");
    EXPECT_EQ(Internals(installer).sampleCount, 0);
    // The next status drops the suffix.
    installer.SetStatus("Unzipping %s...", "application package");
    EXPECT_EQ(BaseInternals(installer).statusLine.Text(),
              "Unzipping application package...");
  }
}

// The archive counts exactly its size, whether the stream unpacked part of
// it during the transfer (and counted it then) or not.
TEST_F(InstallerTransferTest, UnpackingCountsTheArchiveSizeExactly) {
  struct Case {
    double streamed;
    double after_first;
  };
  for (const Case& c : {Case{0, 40}, Case{600, 600}, Case{30, 40}}) {
    SCOPED_TRACE(c.streamed);
    Installer installer(NoResources());
    TransferProgress& counters = Internals(installer).counters;
    counters.StartArchive(1000);
    counters.AddStreamed(c.streamed);
    installer.OnUnzipProgress(100, 300, 100, 40);
    EXPECT_EQ(counters.unzipped(), c.after_first);
    installer.OnUnzipProgress(300, 300, 200, 90);
    EXPECT_EQ(counters.unzipped(), 1000);
    EXPECT_EQ(counters.archiveUnzipped(), 1000);
  }
}

// The window thread may tick only after a short wait ended: it still
// learns of the wait, then of its end; a countdown it missed is skipped.
TEST_F(InstallerTransferTest, RetryWaitsAreToldEvenWhenShort) {
  using Wait = TransferProgress::RetryWait;
  TransferProgress counters;
  for (Wait wait : {Wait{3, 1, 5}, Wait{2, 1, 5}, Wait{1, 1, 5}, Wait{0, 1, 5},
                    Wait{1, 2, 5}})
    counters.SetRetryWait(wait);
  Wait told;
  std::vector<std::pair<int32_t, int32_t>> seen;
  while (counters.TakeRetryWait(&told))
    seen.emplace_back(told.seconds, told.retry);
  EXPECT_EQ(seen,
            (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {0, 1}, {1, 2}}));
}

TEST_F(InstallerTransferTest, ProgressWithoutTotalsIsZero) {
  Installer installer(NoResources());
  platform::FakeWindow window;
  BaseInternals(installer).window = &window;
  Internals(installer).counters.AddDownloaded(500);
  installer.OnTimer();
  EXPECT_EQ(Internals(installer).progress, 0.0f);
  EXPECT_EQ(Internals(installer).lastDone, 500);

  Internals(installer).totalToDownload = 1000;
  Internals(installer).totalToUnzip = 1000;
  Internals(installer).counters.AddStreamed(500);
  installer.OnTimer();
  EXPECT_FLOAT_EQ(Internals(installer).progress, 0.5f);
}

TEST_F(InstallerTransferTest, JobWritesAndCounts) {
  TempFolder folder;
  Installer::Download job;
  job.Setup(folder.Join("package.zip"), "packages/a.zip", "", "");
  EXPECT_EQ(job.state, Installer::kIdle);
  EXPECT_TRUE(job.binary);
  // Set-up alone makes no file: a run refused before its body request
  // leaves the disk as it was.
  EXPECT_FALSE(boost::filesystem::exists(folder.Join("package.zip")));
  ASSERT_TRUE(job.CreateLocalFile());
  EXPECT_TRUE(job.Write(5, "hello"));
  EXPECT_TRUE(job.Write(6, " world"));
  EXPECT_EQ(job.bytesWritten, 11u);
  EXPECT_EQ(job.DisplayName(true), "packages/a.zip");
  EXPECT_EQ(job.DisplayName(false), folder.Join("package.zip"));
  job.Reset();
  EXPECT_EQ(job.file, nullptr);
  EXPECT_EQ(ReadFile(folder.Join("package.zip")), "hello world");

  // A file that cannot be made fails the job; bytes still count.
  Installer::Download lost;
  lost.Setup(folder.Join("missing/package.zip"), "u", "application package",
             "");
  EXPECT_FALSE(lost.CreateLocalFile());
  EXPECT_EQ(lost.state, Installer::kFailed);
  EXPECT_TRUE(lost.Write(4, "data"));
  EXPECT_EQ(lost.bytesWritten, 4u);
  EXPECT_EQ(lost.DisplayName(true), "application package");
}

TEST_F(InstallerTransferTest, PartialFileIsRemovedOnlyWhenTheJobMadeIt) {
  TempFolder folder;
  Installer::Download job;
  job.Setup(folder.Join("package.zip"), "packages/a.zip", "", "");
  ASSERT_TRUE(job.CreateLocalFile());
  EXPECT_TRUE(job.Write(4, "half"));
  job.RemovePartialFile();
  EXPECT_EQ(job.file, nullptr);
  EXPECT_FALSE(boost::filesystem::exists(folder.Join("package.zip")));

  // A job that never made its file removes nothing of that name.
  WriteFile(folder.Join("other.zip"), "someone else's");
  Installer::Download idle;
  idle.Setup(folder.Join("other.zip"), "packages/b.zip", "", "");
  idle.RemovePartialFile();
  EXPECT_EQ(ReadFile(folder.Join("other.zip")), "someone else's");
}

// A job stopped without a refusal keeps its file only when a record names
// its bytes; the record follows every write, so a kill (no keeping at all)
// loses nothing; the next job of the package checks the bytes and goes on
// after the good ones, and a start-over takes the record away with them.
TEST_F(InstallerTransferTest, AStoppedJobKeepsItsFileWithARecord) {
  TempFolder folder;
  const std::string path = folder.Join("package.zip");
  Installer::Download nameless;
  nameless.Setup(path, "packages/a.zip", "", "");
  nameless.announcedSize = 10;
  ASSERT_TRUE(nameless.CreateLocalFile());
  EXPECT_TRUE(nameless.Write(4, "half"));
  // No validator: the server could not confirm the file later.
  EXPECT_FALSE(nameless.KeepPartialFile());
  EXPECT_FALSE(boost::filesystem::exists(path));

  Installer::Download job;
  job.Setup(path, "packages/a.zip", "", "");
  job.requestUrl = "http://h/packages/a.zip";
  job.version = 4;
  job.announcedSize = 10;
  ASSERT_TRUE(job.CreateLocalFile());
  job.validator = "\"v1\"";
  EXPECT_TRUE(job.Write(2, "ha"));
  EXPECT_TRUE(job.Write(2, "lf"));
  PartialRecord at_a_kill;
  ASSERT_TRUE(LoadPartialRecord(path, &at_a_kill));
  EXPECT_EQ(at_a_kill.bytes, 4);
  ASSERT_TRUE(job.KeepPartialFile());
  EXPECT_EQ(job.file, nullptr);
  PartialRecord record;
  ASSERT_TRUE(LoadPartialRecord(path, &record));
  EXPECT_EQ(record.bytes, 4);
  EXPECT_EQ(record.size, 10);
  EXPECT_EQ(record.version, 4);
  EXPECT_EQ(record.validator, "\"v1\"");
  EXPECT_EQ(record.url, "http://h/packages/a.zip");
  // Bytes the record does not name (written after it) are cut.
  WriteFile(path, "halfJUNK");

  Installer::Download next;
  next.Setup(path, "packages/a.zip", "", "");
  next.kept = record;
  std::string hashed;
  ASSERT_TRUE(next.ResumeKeptFile([&hashed](const char* data, size_t size) {
    hashed.append(data, size);
  }));
  EXPECT_EQ(hashed, "half");
  EXPECT_EQ(next.bytesWritten, 4u);
  EXPECT_EQ(next.validator, "\"v1\"");
  EXPECT_TRUE(next.Write(3, "-on"));
  EXPECT_TRUE(next.Empty());
  EXPECT_FALSE(boost::filesystem::exists(PartialRecordPath(path)));
  EXPECT_TRUE(next.Write(3, "new"));
  next.Reset();
  EXPECT_EQ(ReadFile(path), "new");

  // Bytes that are not the ones recorded are never resumed after.
  WriteFile(path, "HALF");
  Installer::Download altered;
  altered.Setup(path, "packages/a.zip", "", "");
  altered.kept = record;
  EXPECT_FALSE(altered.ResumeKeptFile(nullptr));
  EXPECT_EQ(altered.file, nullptr);
}

TEST_F(InstallerTransferTest, KeptBytesCountForTheBarNotForTheSpeed) {
  TransferProgress counters;
  counters.AddKept(100);
  counters.AddDownloaded(10);
  TransferProgress::Reading reading = counters.Read();
  EXPECT_EQ(reading.downloaded, 110);
  EXPECT_EQ(reading.received, 10);
  counters.StartOver(110);
  counters.AddDownloaded(5);
  reading = counters.Read();
  EXPECT_EQ(reading.downloaded, 5);
  EXPECT_EQ(reading.received, 15);
}

// A full disk: the write is short, the sink refuses the block so the
// transfer ends at once instead of carrying on to the end.
TEST_F(InstallerTransferTest, FullDiskEndsTheTransferAtOnce) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr)
    GTEST_SKIP() << "no /dev/full here";
  std::setvbuf(full, nullptr, _IONBF, 0);
  LogCapture log;
  TransferProgress counters;
  Installer::Download job;
  job.localPath = "/dev/full";
  job.file = full;
  PackageSink sink(&job, &counters, nullptr, nullptr, nullptr, 0);
  char data[4] = {'a', 'b', 'c', 'd'};
  EXPECT_FALSE(sink.Take(data, 4));
  EXPECT_EQ(counters.downloaded(), 0.0);
  job.Reset();
  EXPECT_NE(log.Text().find("Installer::Download::Write(): Only wrote 0, "
                            "expected to write 4, for file /dev/full"),
            std::string::npos);
}

TEST_F(InstallerTransferTest, RepeatedStartReusesTheQueuedJob) {
  TempFolder folder;
  Installer installer(NoResources());
  BaseInternals(installer).tempDir = folder.path();
  Installer::Download running;
  running.Setup(folder.Join("running.zip"), "packages/running.zip", "", "");
  Internals(installer).currentJob = &running;  // another job's worker is busy

  installer.StartDownload("application package", "", "packages/b.zip",
                          &installer, folder.Join("b.zip"));
  Installer::Download& job =
      Internals(installer).downloads.at("packages/b.zip");
  job.Write(3, "old");
  installer.StartDownload("application package", "", "packages/b.zip",
                          &installer, folder.Join("b.zip"));
  EXPECT_EQ(Internals(installer).downloads.size(), 1u);
  EXPECT_EQ(Internals(installer).pendingQueue.size(), 1u);
  EXPECT_TRUE(installer.IsQueued(&job));
  EXPECT_EQ(job.bytesWritten, 0u);  // set up afresh
  EXPECT_FALSE(installer.IsQueued(&running));
  Internals(installer).currentJob = nullptr;
  Internals(installer).pendingQueue.clear();
}

class ScriptedLauncher : public platform::Launcher {
 public:
  explicit ScriptedLauncher(int answer) : answer_(answer) {}
  int Open(const std::string& target,
           const std::string& working_folder) override {
    target_ = target;
    folder_ = working_folder;
    return answer_;
  }
  std::string target_;
  std::string folder_;

 private:
  int answer_;
};

TEST_F(InstallerTransferTest, LaunchOutcomes) {
  for (int answer : {42, 2}) {
    InstallerResources resources = NoResources();
    resources.strings = [](int32_t id) {
      return id == 1015 ? std::string("Call us.") : std::string();
    };
    Installer installer(resources);
    installer.ReadSettings();
    platform::FakeWindow window;
    BaseInternals(installer).window = &window;
    ScriptedLauncher launcher(answer);
    Internals(installer).launcher = &launcher;
    BaseInternals(installer).appPath = "/opt/app/Main.exe";
    BaseInternals(installer).installDir = "/opt/app";
    EXPECT_EQ(installer.LaunchApp(), answer > 32);
    EXPECT_EQ(launcher.target_, "/opt/app/Main.exe");
    EXPECT_EQ(launcher.folder_, "/opt/app");
    EXPECT_EQ(Internals(installer).statusText, "Launching app...");
    if (answer > 32) {
      EXPECT_TRUE(window.boxes().empty());
      continue;
    }
    ASSERT_EQ(window.boxes().size(), 1u);
    EXPECT_EQ(window.boxes()[0].caption, "Error");
    EXPECT_EQ(window.boxes()[0].text,
              "We're sorry, but we could not launch the application.  You may "
              "need to launch it manually from your start menu or desktop, or "
              "try installing again.\n\nMore info:\n" +
                  SystemErrorText(2) + "\n\n\nCall us.");
  }
}

// The question while programs hold the application's folder: the
// application by the name users know, any other program by its file and
// process number.
TEST_F(InstallerTransferTest, StillRunningNamesEveryOtherProgram) {
  InstallerResources resources = NoResources();
  resources.strings = [](int32_t id) {
    return id == 1021 ? std::string("Lumenfield") : std::string();
  };
  Installer installer(resources);
  installer.ReadSettings();
  BaseInternals(installer).appPath = "/core/lumenfield";
  BaseInternals(installer).modeNoun = "update";
  const platform::RunningProgram app{7, "lumenfield", "/core/lumenfield"};
  const platform::RunningProgram shell{20701, "sh", "/usr/bin/sh"};
  const platform::RunningProgram viewer{42, "viewer", ""};
  struct Case {
    std::vector<platform::RunningProgram> found;
    const char* text;
  } cases[] = {
      {{app}, "Lumenfield is running. Close it to continue the update."},
      {{shell},
       "A program (sh, 20701) is using files in Lumenfield's folder. Close "
       "it to continue the update."},
      {{shell, viewer},
       "Programs (sh, 20701; viewer, 42) are using files in Lumenfield's "
       "folder. Close them to continue the update."},
      {{app, shell},
       "Lumenfield is running. A program (sh, 20701) is using files in "
       "Lumenfield's folder. Close them to continue the update."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(installer.StillRunningText(c.found), c.text);
}

}  // namespace
