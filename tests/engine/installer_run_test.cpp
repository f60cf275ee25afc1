// The run sequence in-process against the development web service, with a
// fake window whose timer the test fires.
#include "engine/installer.h"
#include "engine/partial_record.h"
#include "tests/engine/installer_base_test_access.h"
#include "tests/engine/installer_test_access.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/version_query.h"
#include "platform/testing/fake_window.h"
#include "support/basic_logger.h"
#include "support/report.h"
#include "support/text_utils.h"
#include "tests/common/temp_folder.h"
#include "tools/devserver/dev_server.h"
#include "tools/pack_assets/asset_block_writer.h"

#include <httplib.h>

namespace {

namespace fs = boost::filesystem;

// The topic names the server folder that AddPackage fills and is also the value at key 1003 in
// Values(). The expected URLs and the registry path in these tests spell it out as "P_Test_01", so
// a change here must be made in those strings too.
const char kTopic[] = "P_Test_01";

// Test data is found under the folder named by INSTALLER_TEST_DATA, falling back to the current
// directory. For example, with the variable unset, TestData("app_package.zip") gives
// "./data/app_package.zip".
std::string TestData(const std::string& name) {
  const char* folder = std::getenv("INSTALLER_TEST_DATA");
  return std::string(folder != nullptr ? folder : ".") + "/data/" + name;
}

// Each test gets its own temporary home with HOME and the XDG folders pointed into it, plus a
// development server on its own port. That server serves packages from home/packages and stores
// uploads in home/uploads. TearDown puts the environment back as it was before the test.
class InstallerRunTest : public ::testing::Test {
 protected:
  // The environment is redirected before any Installer exists, because the engine's folders are
  // expected under it. For example, the Temp folder is expected at
  // home/data/Tarnwick/P_Test_01/Temp, which follows from XDG_DATA_HOME.
  void SetUp() override {
    BasicLogger::ResetForTesting();
    // SaveEnv keeps the earlier value of each variable so that TearDown can restore it.
    SaveEnv("HOME", home_.path());
    SaveEnv("XDG_DATA_HOME", home_.Join("data"));
    SaveEnv("XDG_CONFIG_HOME", home_.Join("config"));
    // Retries wait 5, 10, 20... ms, not 1, 2, 4... s.
    SaveEnv("INSTALLER_RETRY_BASE_MS", "5");
    // Both folders must exist before the server is built, since its options point at them.
    fs::create_directories(home_.Join("packages"));
    fs::create_directories(home_.Join("uploads"));
    DevServerOptions options;
    options.packages = home_.Join("packages");
    options.uploads = home_.Join("uploads");
    // The server's own log lines are discarded so they do not mix into the test output.
    options.log_line = [](const std::string&) {};
    server_ = std::make_unique<DevServer>(options);
    // Start is given 0 and answers the port in use. Every URL and host value the tests build uses
    // that number, and a non-positive answer stops the test here.
    port_ = server_->Start(0);
    ASSERT_GT(port_, 0);
  }

  // The engine is destroyed first, while the server still runs, so that whatever it does on ending
  // can still reach the server. Only then is the server stopped, the logger reset and the hooks
  // cleared.
  void TearDown() override {
    installer_.reset();
    server_->Stop();
    BasicLogger::ResetForTesting();
    // The global hooks are cleared so that none set during this test is called in the next one.
    PrintHook = ErrorHook = WarningHook = nullptr;
    // A null saved value means the variable did not exist before SetUp, so it is removed rather
    // than set.
    for (auto& [name, value] : saved_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  // The variable's value before the change is stored as a pointer, with null when it was unset,
  // and then the new value is set with overwrite.
  void SaveEnv(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::make_unique<std::string>(old)
                           : std::unique_ptr<std::string>();
    setenv(name.c_str(), value.c_str(), 1);
  }

  // The server expects the layout packages/<topic>/<version>/app.zip. For example, AddPackage(17,
  // bytes) writes packages/P_Test_01/17/app.zip. Tests that add several versions (3 and 17) expect
  // the highest one to be chosen.
  void AddPackage(int version, const std::string& bytes) {
    const std::string folder = home_.Join("packages/" + std::string(kTopic) +
                                          "/" + std::to_string(version));
    fs::create_directories(folder);
    WriteFile(folder + "/app.zip", bytes);
  }

  // These are the string resources the engine reads by number. Key 1002 holds the development
  // server's host and port, and key 1003 holds the topic. Tests copy this map and override single
  // keys: 1002 to point at another service, 1003 for an unknown topic, and 1006 with an empty
  // value.
  std::map<int32_t, std::string> Values() const {
    return {{1001, "Engine Test"},
            {1002, "127.0.0.1:" + std::to_string(port_)},
            {1003, kTopic},
            {1004, "C_Test_01"},
            {1006, "400"},
            {1007, "350"},
            {1015, "Please write to help@example.test."},
            {1016, "Engine Test Installer"},
            {1017, "Engine Test"},
            {1018, "Engine Test.lnk"},
            {1019, "Uninstall Engine Test.lnk"},
            {1021, "Engine Test"},
            {1022, "1"},
            {1023, "0"},
            {1024, "0"},
            {1029, "206"},
            {1030, "280,20,60,20"},
            {1031, "16"}};
  }

  // Each call replaces installer_, which destroys any earlier engine. The loop tests rely on this
  // and then hand the new engine their own window. The stall limit is set on the internals before
  // Init, and the fixture's window is attached afterwards.
  Installer& MakeInstaller(std::map<int32_t, std::string> values,
                           int32_t stall_seconds = 30) {
    InstallerResources resources;
    // The map is captured by value, so lookups stay valid after MakeInstaller returns. An id that
    // is not in the map answers an empty string.
    resources.strings = [values](int32_t id) {
      auto it = values.find(id);
      return it == values.end() ? std::string() : it->second;
    };
    // Every image request answers a default Image.
    resources.images = [](uint32_t) { return platform::Image(); };
    installer_ = std::make_unique<Installer>(resources);
    // The stall limit defaults to 30. StalledTransferFails passes 2 and expects the box to name 2
    // seconds.
    Internals(*installer_).stallSeconds = stall_seconds;
    EXPECT_TRUE(installer_->Init());
    // Tests that build their own FakeWindow call SetHandle again after this, so the engine ticks
    // on that window instead.
    installer_->SetHandle(&window_);
    // What the run's start unpacks from the installer's own assets (these
    // runs begin at StartPackage): without it the registration is
    // incomplete and a run puts everything back.
    WriteFile(installer_->Folders().uninstallerPath, "the uninstaller");
    return *installer_;
  }
  // This overload uses the default resources and the 30-second stall limit.
  Installer& MakeInstaller() { return MakeInstaller(Values()); }

  // Ends the engine (closing the log, uploading it when errors were logged)
  // and answers the log's text.
  std::string EndAndReadLog() {
    // The path is copied before the reset, because Folders() belongs to the engine that the reset
    // destroys.
    const std::string path = installer_->Folders().logFilePath;
    installer_.reset();
    return ReadFile(path);
  }

  // Members are destroyed in reverse order. installer_ therefore goes before window_, the window
  // it was handed, and before server_, and home_ is removed last of all.
  TempFolder home_;
  // Maps a variable name to its value before the test; a null pointer means it was unset.
  std::map<std::string, std::unique_ptr<std::string>> saved_env_;
  std::unique_ptr<DevServer> server_;
  // Stays -1 until SetUp stores the port that Start answered.
  int port_ = -1;
  platform::FakeWindow window_;
  // Holds at most one engine; MakeInstaller and EndAndReadLog both reset it.
  std::unique_ptr<Installer> installer_;
};

// Answers whether part occurs anywhere in text; an empty part always matches.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Ticks until the version query has been answered and taken (or the run
// ended); the query runs on the worker like every step.
void AnswerQuery(platform::FakeWindow& window, Installer& installer) {
  // The loop stops when the engine has dropped its version query, when the window is destroyed, or
  // after 20000 ticks. With a 1 ms sleep between ticks, that bound is at least about 20 seconds.
  // Each FireTimer runs the engine's timer handler on the test thread.
  for (int tick = 0;
       tick < 20000 && Internals(installer).versionQuery != nullptr &&
       !window.IsDestroyed();
       ++tick) {
    window.FireTimer(Installer::kTimerId);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Versions 3 and 17 are on the server, and the query must pick 17. Right after the answer is
// taken, the package job is queued with Temp/app.zip as its file, its size request shows in the
// status line, and the timer ticks with period 10. The run is then driven until the window closes.
TEST_F(InstallerRunTest, PackageIsDownloadedAndUnpacked) {
  const std::string package = ReadFile(TestData("app_package.zip"));
  AddPackage(3, "old");
  AddPackage(17, package);
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartPackage());
  AnswerQuery(window_, installer);
  EXPECT_EQ(Internals(installer).latestVersion, 17);
  EXPECT_NE(
      Internals(installer).packageUrl.find("packages/P_Test_01/17/app.zip"),
      std::string::npos);
  EXPECT_EQ(BaseInternals(installer).localPackagePath,
            installer.Folders().tempDir + "/app.zip");
  EXPECT_EQ(BaseInternals(installer).statusLine.Text(),
            "Retrieving file size for application package...");
  EXPECT_TRUE(window_.HasTimer(Installer::kTimerId));
  EXPECT_EQ(window_.TimerPeriod(Installer::kTimerId), 10);
  window_.RunUntilDestroyed();

  ASSERT_TRUE(window_.IsDestroyed());
  EXPECT_FALSE(window_.HasTimer(Installer::kTimerId));
  // Jobs are keyed by their URL, so packageUrl finds the package job.
  const Installer::Download& job =
      Internals(installer).downloads.at(Internals(installer).packageUrl);
  EXPECT_EQ(job.state, Installer::kComplete);
  // The bytes written, the download total and the unzip total all equal the archive's size. For
  // the totals, that size is compared as a double.
  EXPECT_EQ(job.bytesWritten, package.size());
  EXPECT_FLOAT_EQ(Internals(installer).progress, 1.0f);
  EXPECT_EQ(Internals(installer).totalToDownload,
            static_cast<double>(package.size()));
  EXPECT_EQ(Internals(installer).totalToUnzip,
            static_cast<double>(package.size()));
  EXPECT_TRUE(
      fs::is_regular_file(installer.Folders().coreDir + "/data/readme.txt"));
  EXPECT_TRUE(fs::is_regular_file(installer.Folders().appPath));
  // The archive is removed once unpacked.
  EXPECT_FALSE(fs::exists(BaseInternals(installer).localPackagePath));

  // The log lines are checked as substrings. The stats line for app.zip must carry exactly this
  // count and end with a newline.
  const std::string log = EndAndReadLog();
  for (const char* line :
       {"Adding ", "to pending queue", "to download queue",
        "to unzipping queue",
        "Status: Retrieving file size for application "
        "package...",
        "Status: Downloading application package...",
        "Status: Unzipping application package...", "All downloads complete",
        "Download stats:", "app.zip: 5\n"})
    EXPECT_TRUE(Contains(log, line)) << line;
}

// Each step starts as soon as the one before ended, also when the timer's
// periodic tick never comes: every worker that ends (query, size request,
// transfer, unpack) wakes the timer itself, in the order of the steps.
TEST_F(InstallerRunTest, EachStepStartsWhenTheLastEndsWithoutATick) {
  // RunOnWakesOnly answers false when the run stops with no wake to act on, and the message then
  // shows the status where it stopped. The count of 4 matches the four steps named above, so
  // adding or removing a worker step changes it.
  AddPackage(4, ReadFile(TestData("app_package.zip")));
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartPackage());
  ASSERT_TRUE(window_.RunOnWakesOnly())
      << "no wake after: " << Internals(installer).statusText;
  ASSERT_TRUE(window_.IsDestroyed());
  EXPECT_EQ(window_.wake_count(), 4);
  EXPECT_EQ(
      Internals(installer).downloads.at(Internals(installer).packageUrl).state,
      Installer::kComplete);
  EXPECT_TRUE(fs::is_regular_file(installer.Folders().appPath));
}

// This job is started directly with a full URL, bypassing the version query, so the URL must reach
// the server untouched.
TEST_F(InstallerRunTest, AbsoluteUrlIsUsedUnchanged) {
  AddPackage(2, ReadFile(TestData("app_package.zip")));
  Installer& installer = MakeInstaller();
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) +
                          "/packages/P_Test_01/2/app.zip";
  // Requests made while the engine was being set up are cleared, so that requests[0] is this job's
  // first request.
  server_->ClearRequests();
  ASSERT_TRUE(
      installer.StartDownload("", installer.Folders().coreDir, url, &installer,
                              installer.Folders().tempDir + "/direct.zip"));
  // Without a description the job shows its URL.
  EXPECT_EQ(BaseInternals(installer).statusLine.Text(),
            "Retrieving file size for " + url + "...");
  window_.RunUntilDestroyed();
  EXPECT_EQ(Internals(installer).downloads.at(url).state, Installer::kComplete);
  // The size request is expected as a HEAD and the body request as a GET, in that order. Any later
  // requests are not examined.
  std::vector<DevServerRequest> requests = server_->Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/packages/P_Test_01/2/app.zip");
  auto agent = requests[1].headers.find("User-Agent");
  ASSERT_NE(agent, requests[1].headers.end());
  // The agent string comes from the resources given to the engine; several keys in Values() hold
  // "Engine Test".
  EXPECT_EQ(agent->second, "Engine Test");
  // Only copies of the first two requests are checked. Both must carry Cache-control set to
  // no-cache.
  for (const DevServerRequest& request : {requests[0], requests[1]}) {
    auto cache = request.headers.find("Cache-control");
    ASSERT_NE(cache, request.headers.end()) << request.method;
    EXPECT_EQ(cache->second, "no-cache");
  }
}

// No version 9 is on the server, so the size request gets a 404. The job fails before any size is
// learned, which leaves the download total at 0. The single box ends with the help line from key
// 1015.
TEST_F(InstallerRunTest, MissingPackageFailsWithoutTakingTheErrorPage) {
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartDownload(
      "application package", installer.Folders().coreDir,
      "packages/P_Test_01/9/none.zip", &installer,
      installer.Folders().tempDir + "/none.zip"));
  window_.RunUntilDestroyed();
  // This is the only job, so begin() reaches it.
  EXPECT_EQ(Internals(installer).downloads.begin()->second.state,
            Installer::kFailed);
  EXPECT_EQ(Internals(installer).totalToDownload, 0.0);
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].caption, "Error");
  EXPECT_EQ(window_.boxes()[0].text,
            "We're sorry, but the installation was not able to succeed.  You "
            "may need to try installing again.\n\nWhat happened: The "
            "package is not on the server (HTTP status 404); the publisher "
            "may not have put it there yet.\n\nPlease write to "
            "help@example.test.");
  EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
  EXPECT_TRUE(window_.IsDestroyed());
}

// A connection cut at the same point of every attempt (the server ignores
// ranges) fails the job once the retries are spent.
TEST_F(InstallerRunTest, CutTransferFailsTheJobOnceRetriesRunOut) {
  // Each attempt is cut at byte 100, and since ranges are ignored every retry starts over. The run
  // therefore makes six GETs of the package: the first try plus five retries, which the log
  // numbers "(5 of 5)". The 5 ms retry base set in SetUp keeps the waits short.
  AddPackage(4, ReadFile(TestData("app_package.zip")));
  DevServerFaults faults;
  faults.cut_after = 100;
  faults.no_ranges = true;
  server_->SetFaults(faults);
  Installer& installer = MakeInstaller();
  // This is the path StartPackage sets, as the first test shows; here the job is started directly,
  // so it is set by hand.
  BaseInternals(installer).localPackagePath =
      installer.Folders().tempDir + "/app.zip";
  ASSERT_TRUE(installer.StartDownload(
      "application package", installer.Folders().coreDir,
      "packages/P_Test_01/4/app.zip", &installer,
      BaseInternals(installer).localPackagePath));
  window_.RunUntilDestroyed();
  const Installer::Download& job =
      Internals(installer).downloads.begin()->second;
  EXPECT_EQ(job.state, Installer::kFailed);
  // No program file appears under the core folder, so nothing was unpacked from a cut archive.
  EXPECT_FALSE(fs::exists(installer.Folders().coreDir + "/Main.exe"));
  EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
  int gets = 0;
  for (const DevServerRequest& request : server_->Requests())
    gets += request.method == "GET" && Contains(request.target, "app.zip");
  EXPECT_EQ(gets, 6);
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log, "RunHeaders(): Error in retrieving file"));
  EXPECT_TRUE(Contains(log, "(5 of 5)"));
  EXPECT_TRUE(Contains(log, "app.zip: 6\n"));
}

// Connections dropped twice: each retry asks for the rest with the first
// answer's validator, and the pieces make the whole package.
TEST_F(InstallerRunTest, DroppedTransferResumesWhereItStopped) {
  // The connection drops after a third of the package, twice, so three GETs complete the package.
  // The first GET has no Range. GET i asks from byte third*i onward; for example, with a 3000-byte
  // package the retries ask "bytes=1000-" and then "bytes=2000-".
  const std::string package = ReadFile(TestData("app_package.zip"));
  AddPackage(4, package);
  DevServerFaults faults;
  faults.drop_after = static_cast<long>(package.size() / 3);
  faults.drop_count = 2;
  server_->SetFaults(faults);
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartDownload(
      "application package", installer.Folders().coreDir,
      "packages/P_Test_01/4/app.zip", &installer,
      installer.Folders().tempDir + "/app.zip"));
  window_.RunUntilDestroyed();
  EXPECT_EQ(Internals(installer).downloads.begin()->second.state,
            Installer::kComplete);
  EXPECT_TRUE(
      fs::is_regular_file(installer.Folders().coreDir + "/data/readme.txt"));
  EXPECT_FLOAT_EQ(Internals(installer).progress, 1.0f);
  std::vector<DevServerRequest> gets;
  for (const DevServerRequest& request : server_->Requests()) {
    if (request.method == "GET" && Contains(request.target, "app.zip"))
      gets.push_back(request);
  }
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0].headers.count("Range"), 0u);
  // This is integer division, matching the drop point the server was given at faults.drop_after.
  const size_t third = package.size() / 3;
  for (size_t i = 1; i < gets.size(); ++i) {
    ASSERT_EQ(gets[i].headers.count("Range"), 1u) << i;
    EXPECT_EQ(gets[i].headers.find("Range")->second,
              "bytes=" + std::to_string(third * i) + "-");
    ASSERT_EQ(gets[i].headers.count("If-Range"), 1u) << i;
    // An If-Range value that starts with a double quote is an entity tag rather than an HTTP date.
    EXPECT_EQ(gets[i].headers.find("If-Range")->second.front(), '"');
  }
}

// The archive downloads whole, but unpacking it must fail. That failure is recorded on the
// download job and ends the run with exactly one box.
TEST_F(InstallerRunTest, DamagedArchiveFailsTheRun) {
  std::string package = ReadFile(TestData("app_package.zip"));
  // Spoils the compressed data of the first member.
  for (size_t i = 50; i < 80; ++i)
    package[i] = static_cast<char>(package[i] ^ 0x5A);
  AddPackage(5, package);
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartPackage());
  window_.RunUntilDestroyed();
  EXPECT_EQ(Internals(installer).downloads.begin()->second.state,
            Installer::kFailed);
  EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
  EXPECT_EQ(window_.boxes().size(), 1u);
}

// Start is called here without the prepared executablePath that CompleteInstallation supplies. The
// log's "Archive corrupt" and the box naming the Temp folder show that the run failed on the
// installer's own assets. ProcessQueues then ends the run with no jobs queued.
TEST_F(InstallerRunTest, FailedStartStillEndsTheRun) {
  Installer& installer = MakeInstaller();
  installer.Start();
  installer.ProcessQueues();
  EXPECT_TRUE(window_.IsDestroyed());
  EXPECT_TRUE(Internals(installer).downloads.empty());
  EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
  // The installer's own damaged assets are named, not the network.
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_TRUE(Contains(window_.boxes()[0].text,
                       "again.\n\nWhat happened: The installer could not "
                       "unpack its own files into " +
                           installer.Folders().tempDir))
      << window_.boxes()[0].text;
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log, "Status: Starting installation..."));
  EXPECT_TRUE(Contains(log, "Archive corrupt"));
  // The end-of-run summary is still written when no job was ever queued.
  EXPECT_TRUE(Contains(log, "All downloads complete"));
  // The search for a job line starts after the stats heading; only a line ending in ": 6" is
  // looked for.
  const size_t stats = log.find("Download stats:");
  ASSERT_NE(stats, std::string::npos);
  // No job lines follow the heading.
  EXPECT_EQ(log.find(": 6\n", stats), std::string::npos);
}

// A service that drips its version reply (or holds the connection) ends
// the run at the query's own deadline, with its own reason, instead of
// keeping it at "Starting installation..." for as long as it likes.
TEST_F(InstallerRunTest, ADrippedVersionReplyEndsAtTheQuerysDeadline) {
  // The service sends its reply at a slow rate. The query's deadline is cut to 2 seconds before
  // StartPackage, so the box must name exactly 2 seconds.
  AddPackage(3, ReadFile(TestData("app_package.zip")));
  DevServerFaults faults;
  faults.rate = 2;
  server_->SetFaults(faults);
  Installer& installer = MakeInstaller();
  Internals(installer).versionQuerySeconds = 2;
  ASSERT_TRUE(installer.StartPackage());
  // AnswerQuery returns once the query gives up and is dropped, well inside its 20000-tick bound.
  AnswerQuery(window_, installer);
  // The log upload at the end is not the test's.
  server_->SetFaults(DevServerFaults());
  window_.RunUntilDestroyed();
  EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_TRUE(Contains(window_.boxes()[0].text,
                       "What happened: The web service did not answer in "
                       "time: no whole reply came within 2 seconds."))
      << window_.boxes()[0].text;
}

// Changing key 1003 makes the development service reject the topic. Its error text is quoted in
// the box, and because errors were logged, ending the engine uploads the log.
TEST_F(InstallerRunTest, UnknownTopicFailsAndUploadsTheLog) {
  std::map<int32_t, std::string> values = Values();
  values[1003] = "P_Missing_01";
  Installer& installer = MakeInstaller(values);
  EXPECT_TRUE(installer.StartPackage());
  installer.ProcessQueues();
  window_.RunUntilDestroyed();
  EXPECT_TRUE(window_.IsDestroyed());
  EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
  // The service's own words tell the user (and support) what is wrong.
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_TRUE(Contains(window_.boxes()[0].text,
                       "\n\nWhat happened: The web service answered with an "
                       "error: \"unknown topic P_Missing_01\".\n\n"))
      << window_.boxes()[0].text;
  // Requests are cleared so that only those made while the engine ends are searched for the
  // upload.
  server_->ClearRequests();
  EndAndReadLog();
  bool uploaded = false;
  for (const DevServerRequest& request : server_->Requests()) {
    if (Contains(request.target, "upload_metrics"))
      uploaded = true;
  }
  EXPECT_TRUE(uploaded);
  // The development server stores uploaded logs under this path inside its uploads folder.
  fs::path folder(home_.Join("uploads/Logs/Installer/Installer/ErrorLogs"));
  ASSERT_TRUE(fs::is_directory(folder));
  std::string uploaded_text;
  // uploaded_text keeps the last file the iterator yields, and the expected line is looked for in
  // that text.
  for (fs::directory_iterator it(folder), end; it != end; ++it)
    uploaded_text = ReadFile(it->path().string());
  EXPECT_TRUE(Contains(uploaded_text,
                       "Installer::StartPackage(): Could not retrieve latest "
                       "version"));
}

// Runs ticks until the current job reaches `state` (or the run ends).
void TickUntilState(platform::FakeWindow& window,
                    Installer& installer,
                    int32_t state) {
  // Checks the state before firing each tick, so it returns without a tick if the job is already
  // there. currentJob is null until the first job starts. Ticks stop at 20000 or when the window
  // closes.
  for (int tick = 0; tick < 20000 && !window.IsDestroyed(); ++tick) {
    if (Internals(installer).currentJob != nullptr &&
        Internals(installer).currentJob->state == state)
      return;
    window.FireTimer(Installer::kTimerId);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The package is slowed enough that the cancel is sure to land mid-transfer. A confirmed cancel
// must then close the window, join the worker and mark the job failed, all without a failure box.
// It must also leave the partial file and a record that lets a later run resume it.
TEST_F(InstallerRunTest, ConfirmedCancelStopsTheTransfer) {
  AddPackage(6, ReadFile(TestData("app_package.zip")));
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartPackage());
  // From the body request on, 20 bytes per second: far longer than the
  // test runs.
  DevServerFaults faults;
  faults.rate = 20;
  server_->SetFaults(faults);
  // Returns when the package job reports kDownloading, or earlier if the run ends; the next line
  // checks which.
  TickUntilState(window_, installer, Installer::kDownloading);
  ASSERT_FALSE(window_.IsDestroyed());
  // Some bytes of the package are in its file when the user cancels.
  const std::string package = BaseInternals(installer).localPackagePath;
  // Waits up to 1000 × 10 ms, about 10 seconds, for the package file to exist with a nonzero size.
  for (int i = 0; i < 1000 && !(fs::exists(package) && fs::file_size(package));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(fs::file_size(package), 0u);
  // Cancel opens the question as a modal box, and the fake window answers from its queue, so the
  // answer must be queued before the call.
  window_.QueueAnswer(platform::MessageBoxAnswer::kOk);
  installer.Cancel();
  // Normal speed is restored right after the cancel, so the end of the engine is not slowed.
  server_->SetFaults(DevServerFaults());
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].text,
            "Are you sure you'd like to cancel this installation?");
  EXPECT_EQ(window_.boxes()[0].caption, "Are you sure?");
  EXPECT_EQ(window_.boxes()[0].buttons, platform::MessageBoxButtons::kOkCancel);
  EXPECT_TRUE(window_.IsDestroyed());
  // The worker was stopped and joined before the engine goes away.
  EXPECT_FALSE(BaseInternals(installer).worker.joinable());
  EXPECT_EQ(Internals(installer).currentJob->state, Installer::kFailed);
  // ProcessQueues answers false once the run is over.
  EXPECT_FALSE(installer.ProcessQueues());
  EXPECT_EQ(window_.boxes().size(), 1u);  // no failure box after a cancel
  EXPECT_EQ(Internals(installer).outcome, RunOutcome::kCancelled);
  // What arrived stays for the next run, vouched for by its record: the
  // bytes synced before the cancel, of this URL and version.
  PartialRecord kept;
  // The record stored beside the package names the version, the absolute URL, the bytes on disk
  // and the full size. Each of these is compared with what the test knows.
  ASSERT_TRUE(LoadPartialRecord(package, &kept));
  EXPECT_TRUE(kept.Usable());
  EXPECT_EQ(kept.version, 6);
  EXPECT_EQ(kept.url, "http://127.0.0.1:" + std::to_string(port_) +
                          "/packages/P_Test_01/6/app.zip");
  EXPECT_EQ(static_cast<uint64_t>(kept.bytes), fs::file_size(package));
  EXPECT_EQ(kept.size,
            static_cast<int64_t>(ReadFile(TestData("app_package.zip")).size()));
  // A cancel is the user's choice, not a failure: no error entry (libcurl's
  // "aborted" included), so nothing is uploaded.
  server_->ClearRequests();
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log, "Cancelled by the user"));
  EXPECT_FALSE(Contains(log, "ERROR")) << log;
  for (const DevServerRequest& request : server_->Requests())
    EXPECT_FALSE(Contains(request.target, "upload_metrics"));
}

// Declining the question keeps the window open, and the run then completes. SetRunMode with "setup
// -update" makes the question say "update" instead of "installation".
TEST_F(InstallerRunTest, DeclinedCancelLetsTheRunGoOn) {
  AddPackage(7, ReadFile(TestData("app_package.zip")));
  std::map<int32_t, std::string> values = Values();
  values[1006] = "";
  Installer& installer = MakeInstaller(values);
  installer.SetRunMode("setup -update");
  ASSERT_TRUE(installer.StartPackage());
  window_.QueueAnswer(platform::MessageBoxAnswer::kCancel);
  installer.Cancel();
  EXPECT_EQ(window_.boxes()[0].text,
            "Are you sure you'd like to cancel this update?");
  EXPECT_FALSE(window_.IsDestroyed());
  window_.RunUntilDestroyed();
  EXPECT_EQ(Internals(installer).downloads.begin()->second.state,
            Installer::kComplete);
}

// The callback runs while the box is open and drives the whole run to its end. The queued OK
// answer then arrives after the run has already finished. The window must be destroyed once only,
// and the log must not record a cancel.
TEST_F(InstallerRunTest, RunEndingBehindTheCancelQuestionClosesIt) {
  AddPackage(8, ReadFile(TestData("app_package.zip")));
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartPackage());
  // The loop behind the modal box runs the whole install to its end.
  window_.SetWhileBoxOpen([this] { window_.RunUntilDestroyed(); });
  window_.QueueAnswer(platform::MessageBoxAnswer::kOk);
  installer.Cancel();
  EXPECT_TRUE(window_.IsDestroyed());
  EXPECT_EQ(window_.destroy_count(), 1);
  EXPECT_EQ(Internals(installer).downloads.begin()->second.state,
            Installer::kComplete);
  EXPECT_FALSE(Contains(EndAndReadLog(), "Cancelled by the user"));
}

// What lies at the package's name in the Temp folder before the body
// request: a killed run's leftover file is replaced, anything else stays
// as it was and fails the job, and nothing is written through a link.
TEST_F(InstallerRunTest, PackageFileIsCreatedAfreshInTemp) {
  // Each case gets a fresh logger, a rewritten sentinel and its own FakeWindow, since the previous
  // window is destroyed when its run ends. MakeInstaller replaces the previous engine. The entry
  // at the package path is removed and rebuilt for the case.
  AddPackage(9, ReadFile(TestData("app_package.zip")));
  const std::string sentinel = home_.Join("sentinel.txt");
  enum class Kind { kLeftover, kLinkToFile, kDanglingLink, kFolder };
  // state is the job state each case must end in.
  struct Case {
    Kind kind;
    int32_t state;
  } cases[] = {
      {Kind::kLeftover, Installer::kComplete},
      {Kind::kLinkToFile, Installer::kFailed},
      {Kind::kDanglingLink, Installer::kFailed},
      {Kind::kFolder, Installer::kFailed},
  };
  for (const Case& c : cases) {
    BasicLogger::ResetForTesting();
    WriteFile(sentinel, "keep me\n");
    platform::FakeWindow window;
    Installer& installer = MakeInstaller();
    installer.SetHandle(&window);
    const std::string package = installer.Folders().tempDir + "/app.zip";
    // This clears what the previous case left at the same path, including a folder.
    fs::remove_all(package);
    if (c.kind == Kind::kLeftover)
      WriteFile(package, "half a package from a killed run");
    else if (c.kind == Kind::kLinkToFile)
      fs::create_symlink(sentinel, package);
    else if (c.kind == Kind::kDanglingLink)
      fs::create_symlink(home_.Join("made-through-a-link"), package);
    else
      fs::create_directories(package + "/inside");
    // As the version reply would have told; the commit records it.
    Internals(installer).latestVersion = 9;
    ASSERT_TRUE(installer.StartDownload(
        "application package", installer.Folders().coreDir,
        "packages/P_Test_01/9/app.zip", &installer, package));
    window.RunUntilDestroyed();
    // The enum's order gives 0 for a leftover file, 1 for a link to a file, 2 for a dangling link
    // and 3 for a folder. This number is printed with each failure.
    const int kind = static_cast<int>(c.kind);
    EXPECT_EQ(Internals(installer).downloads.begin()->second.state, c.state)
        << kind;
    EXPECT_EQ(ReadFile(sentinel), "keep me\n") << kind;
    // The dangling link's target must never be created by writing through the link.
    EXPECT_FALSE(fs::exists(home_.Join("made-through-a-link"))) << kind;
    // Only the plain leftover file is replaced. Its run completes, and the log reports the
    // removal.
    if (c.kind == Kind::kLeftover) {
      EXPECT_TRUE(fs::is_regular_file(installer.Folders().appPath));
      EXPECT_TRUE(Contains(EndAndReadLog(), "Removed the leftover")) << kind;
      continue;
    }
    // The entry is not ours: it stays, and the failure is told.
    EXPECT_TRUE(fs::is_symlink(package) || fs::is_directory(package)) << kind;
    EXPECT_EQ(Internals(installer).statusText, "Installation failed!") << kind;
    EXPECT_TRUE(Contains(EndAndReadLog(),
                         "Installer::Download(): Cannot open local file"))
        << kind;
  }
}

// Each path is refused before any job is queued or any request is sent. The paths are a folder
// that does not exist, a file in the home folder, an escape from Temp through "..", the Temp
// folder itself, and a subfolder of Temp.
TEST_F(InstallerRunTest, LocalFileOutsideTempIsRefused) {
  Installer& installer = MakeInstaller();
  server_->ClearRequests();
  for (const std::string& path :
       {home_.Join("no/such/folder/app.zip"), home_.Join(".bashrc"),
        installer.Folders().tempDir + "/../app.zip",
        installer.Folders().tempDir + "/",
        installer.Folders().tempDir + "/sub/app.zip"}) {
    EXPECT_FALSE(installer.StartDownload(
        "application package", installer.Folders().coreDir,
        "packages/P_Test_01/1/app.zip", &installer, path))
        << path;
  }
  EXPECT_TRUE(Internals(installer).downloads.empty());
  EXPECT_TRUE(server_->Requests().empty());
  // The refused path in the home folder must not have been created.
  EXPECT_FALSE(fs::exists(home_.Join(".bashrc")));
  // With every start refused, the next ProcessQueues ends the run as failed.
  installer.ProcessQueues();
  EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
}

// A package server with the replies the development service never gives.
class OddServer {
 public:
  // The handlers are registered with Get, and each tells a HEAD from a GET by q.method. The server
  // binds to any free local port and listens on its own thread until the destructor stops it.
  OddServer() {
    // No length in the size reply (a chunked body).
    server_.Get("/nolength", [](const httplib::Request&, httplib::Response& r) {
      // A chunked reply carries no Content-Length, so the size request learns no size. The test
      // expects this to be logged as -1.
      r.set_chunked_content_provider("application/zip",
                                     [](size_t, httplib::DataSink& sink) {
                                       sink.write("abc", 3);
                                       sink.done();
                                       return true;
                                     });
    });
    // The size request succeeds, the body request gets an error page.
    server_.Get("/gone", [](const httplib::Request& q, httplib::Response& r) {
      if (q.method == "HEAD") {
        // The HEAD reply announces 64 bytes, while the GET gets a 410 with an HTML body. The test
        // expects a download total of 64 and no bytes written.
        r.set_content(std::string(64, 'z'), "application/zip");
        return;
      }
      r.status = 410;
      r.set_content("<html>gone</html>", "text/html");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& r) {
      // A reply of zero length; the test expects the job to complete with nothing written.
      r.set_content("", "application/zip");
    });
    AddBoundRoutes();
    // listen_after_bind blocks until stop is called. That is why the destructor stops the server
    // before joining the thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OddServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Bodies longer than the 1000 bytes their size request announces, with
  // and without a length of their own, and a body that crawls.
  void AddBoundRoutes() {
    // HEAD replies use a body of size bytes so that they announce that length; the default is
    // 1000.
    auto announce = [](httplib::Response& r, size_t size = 1000) {
      r.set_content(std::string(size, 'z'), "application/zip");
    };
    // 64 MB in blocks of 500 bytes, as fast as they go.
    server_.Get(
        "/longer", [announce](const httplib::Request& q, httplib::Response& r) {
          if (q.method == "HEAD")
            return announce(r);
          // The GET body has no length of its own and runs to 64 MiB (64 << 20 = 67108864 bytes)
          // in 500-byte blocks. The test still expects no more than 1000 bytes to be written.
          r.set_chunked_content_provider(
              "application/zip", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= size_t{64} << 20) {
                  sink.done();
                  return true;
                }
                const std::string block(500, 'x');
                return sink.write(block.data(), block.size());
              });
        });
    server_.Get("/longer-sized",
                [announce](const httplib::Request& q, httplib::Response& r) {
                  if (q.method == "HEAD")
                    return announce(r);
                  // This body states its own length of 100000, which is more than the 1000
                  // announced. The test expects nothing at all to be written.
                  r.set_content(std::string(100000, 'x'), "application/zip");
                });
    // 500 bytes a second for 20 s: never silent, always too slow.
    server_.Get(
        "/crawl", [announce](const httplib::Request& q, httplib::Response& r) {
          if (q.method == "HEAD")
            return announce(r, 10000);
          // The body declares 10000 bytes and sends 50 every 100 ms, which is 500 bytes a second.
          // At that pace the whole body would take 20 seconds, against a 2-second window in the
          // test.
          r.set_content_provider(
              10000, "application/zip",
              [](size_t, size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::string piece(50, 'c');
                return sink.write(piece.data(), piece.size());
              });
        });
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

// A body longer than its size request announced ends before more than the
// announced bytes land, whether it states its length or not; one that
// averages below the minimum rate over the window ends as too slow. The box
// says which, and no partial file stays.
TEST_F(InstallerRunTest, TransfersAreHeldToTheirBounds) {
  // most_written is the highest number of bytes the job may end with. Each case must end failed,
  // with no package file, no staging folder beside the core folder, and a box giving the case's
  // reason.
  OddServer odd;
  const char kLonger[] =
      "The package server sent more than the 1000 bytes it announced.";
  struct Case {
    const char* path;
    const char* box;
    uint64_t most_written;
  } cases[] = {
      {"/longer", kLonger, 1000},
      {"/longer-sized", kLonger, 0},
      {"/crawl",
       "The connection is too slow: the package arrived at less than 1 KB a "
       "second for 2 seconds.",
       10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BasicLogger::ResetForTesting();
    platform::FakeWindow window;
    Installer& installer = MakeInstaller();
    installer.SetHandle(&window);
    // The rate window is shortened to 2 seconds before the job starts, which matches the box text
    // of the slow case.
    Internals(installer).slowWindowSeconds = 2;
    const std::string package = installer.Folders().tempDir + "/bounded.zip";
    ASSERT_TRUE(installer.StartDownload("application package",
                                        installer.Folders().coreDir,
                                        odd.Url(c.path), &installer, package));
    window.RunUntilDestroyed();
    const Installer::Download& job =
        Internals(installer).downloads.begin()->second;
    EXPECT_EQ(job.state, Installer::kFailed);
    EXPECT_LE(job.bytesWritten, c.most_written);
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(installer.Folders().coreDir + ".staging"));
    ASSERT_EQ(window.boxes().size(), 1u);
    EXPECT_TRUE(Contains(window.boxes()[0].text, c.box))
        << window.boxes()[0].text;
  }
}

// The first run uses the fixture's window, and the second needs its own because that window was
// destroyed by then. A missing size fails the job, while a size of 0 completes with no progress
// samples.
TEST_F(InstallerRunTest, PackageSizeMustBeKnownButMayBeZero) {
  OddServer odd;
  {
    Installer& installer = MakeInstaller();
    ASSERT_TRUE(
        installer.StartDownload("", "", odd.Url("/nolength"), &installer,
                                installer.Folders().tempDir + "/nolength.bin"));
    window_.RunUntilDestroyed();
    EXPECT_EQ(Internals(installer).downloads.begin()->second.state,
              Installer::kFailed);
    EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
    // The logged path shows where the Temp folder lies under the redirected data home.
    EXPECT_TRUE(
        Contains(EndAndReadLog(), "Installer::OnComplete(): Filesize for " +
                                      home_.Join("data/Tarnwick/P_Test_01/Temp/"
                                                 "nolength.bin") +
                                      " is invalid: -1"));
  }
  BasicLogger::ResetForTesting();
  {
    platform::FakeWindow window;
    Installer& installer = MakeInstaller();
    installer.SetHandle(&window);
    ASSERT_TRUE(
        installer.StartDownload("", "", odd.Url("/empty"), &installer,
                                installer.Folders().tempDir + "/empty.bin"));
    window.RunUntilDestroyed();
    const Installer::Download& job =
        Internals(installer).downloads.begin()->second;
    EXPECT_EQ(job.state, Installer::kComplete);
    EXPECT_EQ(job.bytesWritten, 0u);
    EXPECT_EQ(Internals(installer).sampleCount, 0);
    EXPECT_EQ(Internals(installer).progress, 0.0f);
    // The engine was handed this block's window, so it is destroyed here, before the window goes
    // out of scope.
    installer_.reset();
  }
}

// Waits for a file that another process writes; false if it never comes.
bool WaitForFile(const std::string& path) {
  // Polls every 10 ms for up to about 10 seconds.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Splits on '\n' with no trailing empty line. For example, "a\n\nb" gives "a", "" and "b", "a\n"
// gives just "a", and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The whole run from Start, using an executable with an appended asset block that holds the
// uninstaller. The test checks the recorded version, the unpacked uninstaller, the menu and
// desktop entries, the launched program, the uninstall registration, and the exact sequence of
// status lines.
TEST_F(InstallerRunTest, CompleteInstallation) {
  AddPackage(17, ReadFile(TestData("app_package.zip")));
  // The Desktop folder exists, so a desktop entry is expected there.
  fs::create_directories(home_.Join("Desktop"));
  // A stand-in for the installer's own executable with its asset block.
  const std::string executable = home_.Join("setup");
  WriteFile(executable, std::string(4096, '\x7f'));
  WriteFile(home_.Join("Uninstaller.exe"), "#!/bin/sh\nexit 0\n");
  pack::AppendAssetBlock(
      executable, {pack::PackItem{"Uninstaller.exe",
                                  home_.Join("Uninstaller.exe"), false}});

  Installer& installer = MakeInstaller();
  // Start reads its assets from this path, so the uninstaller it unpacks must match the script
  // byte for byte.
  Internals(installer).executablePath = executable;
  installer.Start();
  installer.ProcessQueues();
  window_.RunUntilDestroyed();

  ASSERT_TRUE(window_.IsDestroyed());
  EXPECT_TRUE(window_.boxes().empty());
  EXPECT_FLOAT_EQ(Internals(installer).progress, 1.0f);
  EXPECT_EQ(ReadFile(installer.Folders().topicDir + "/version.txt"), "17");
  EXPECT_EQ(ReadFile(installer.Folders().uninstallerPath),
            "#!/bin/sh\nexit 0\n");
  const std::string menu = home_.Join("data/applications/Engine Test/");
  for (const std::string& entry :
       {menu + "Engine Test.desktop", menu + "Uninstall Engine Test.desktop",
        home_.Join("Desktop/Engine Test.desktop")})
    EXPECT_TRUE(Contains(ReadFile(entry), "Type=Application")) << entry;
  EXPECT_TRUE(Contains(ReadFile(menu + "Uninstall Engine Test.desktop"),
                       "Uninstaller.exe"));
  // The installed program ran in its folder.
  EXPECT_TRUE(WaitForFile(installer.Folders().installDir + "/launched-marker"));

  // The registry is kept as a folder tree under the data home, with the values in a values.reg
  // file.
  const std::string key = home_.Join(
      "data/registry/HKEY_CURRENT_USER/SOFTWARE/Microsoft/Windows/"
      "CurrentVersion/Uninstall/P_Test_01/values.reg");
  // Each value as name and type, in the order written.
  std::vector<std::string> values;
  // Lines that start with a quote and contain a quote followed by '=' are taken as values. For
  // `"Size"=dword:...` the quote-equals pair is at index 5, so substr(1, 4) gives "Size", and the
  // dword prefix of the data gives ":dword".
  for (const std::string& line : Lines(ReadFile(key))) {
    const size_t equals = line.find("\"=");
    if (!StartsWith(line, "\"") || equals == std::string::npos)
      continue;
    const std::string data = line.substr(equals + 2);
    values.push_back(line.substr(1, equals - 1) +
                     (StartsWith(data, "dword:") ? ":dword" : ":sz"));
  }
  const std::vector<std::string> expected = {
      "DisplayName:sz",      "UninstallString:sz", "DisplayIcon:sz",
      "InstallLocation:sz",  "NoModify:dword",     "NoRepair:dword",
      "Publisher:sz",        "ProductName:sz",     "URLInfoAbout:sz",
      "HelpLink:sz",         "Contact:sz",         "ProductVersion:sz",
      "VersionMajor:dword",  "VersionMinor:dword", "InstallDate:sz",
      "EstimatedSize:dword", "Size:dword"};
  // This compares both the set of values and their order.
  EXPECT_EQ(values, expected);
  for (const std::string& value : std::vector<std::string>{
           "\"DisplayName\"=\"Engine Test\"", "\"ProductVersion\"=\"1.0.0\"",
           "\"ProductName\"=\"P_Test_01\"", "\"VersionMajor\"=dword:00000001",
           "\"Publisher\"=\"Tarnwick Inc.\"",
           "\"UninstallString\"=\"" + installer.Folders().uninstallerPath +
               "\""})
    EXPECT_TRUE(Contains(ReadFile(key), value)) << value;
  // The exact value is written as hexadecimal dword text.
  EXPECT_TRUE(Contains(ReadFile(key), "\"Size\"=dword:00057800"));

  // Without a publisher key the package is taken as it comes, and the log
  // says so.
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log,
                       "Not verified: no publisher key; "
                       "app.zip version 17 installed as is"))
      << log;
  std::vector<std::string> statuses;
  for (const std::string& line : Lines(log)) {
    // The status text starts 10 characters after the match, which is the length of "] Status: ".
    const size_t at = line.find("] Status: ");
    if (at != std::string::npos)
      statuses.push_back(line.substr(at + 10));
  }
  const std::vector<std::string> road = {
      "Starting installation...",
      "Retrieving file size for application package...",
      "Downloading application package...",
      "Unzipping application package...",
      "Creating links...",
      "Registering...",
      "Installation complete!",
      "Launching app..."};
  // Every status line must appear, in this order, with nothing else between them.
  EXPECT_EQ(statuses, road);
}

// The size request announces 64 bytes, but the body request gets a 410 with an HTML page. The job
// fails without writing a byte of that page, and the log names the status.
TEST_F(InstallerRunTest, ErrorPageOfTheBodyRequestIsNotTaken) {
  OddServer odd;
  Installer& installer = MakeInstaller();
  const std::string package = installer.Folders().tempDir + "/gone.zip";
  ASSERT_TRUE(installer.StartDownload("application package",
                                      installer.Folders().coreDir,
                                      odd.Url("/gone"), &installer, package));
  window_.RunUntilDestroyed();
  const Installer::Download& job =
      Internals(installer).downloads.begin()->second;
  EXPECT_EQ(job.state, Installer::kFailed);
  EXPECT_EQ(job.bytesWritten, 0u);
  EXPECT_EQ(Internals(installer).totalToDownload, 64.0);
  EXPECT_EQ(ReadFile(package), "");
  EXPECT_EQ(Internals(installer).statusText, "Installation failed!");
  EXPECT_TRUE(Contains(EndAndReadLog(), "HTTP status 410"));
}

// A web service whose version reply the test writes, which can hold that
// reply until the test lets it go, and which serves the package routes the
// development service never gives: a transfer that stalls, and a redirect
// to a local file.
class ScriptedService {
 public:
  ScriptedService() {
    server_.Get("/query.php",
                [this](const httplib::Request&, httplib::Response& r) {
                  std::unique_lock<std::mutex> lock(mutex_);
                  ++queries_;
                  released_.wait(lock, [this] { return !hold_; });
                  r.set_content(reply_, "text/plain");
                });
    server_.Post(
        "/query.php", [this](const httplib::Request&, httplib::Response& r) {
          std::lock_guard<std::mutex> lock(mutex_);
          ++uploads_;
          r.set_content("#56A7DFD7\n[VALUES]\nupload_metrics_success=1\n",
                        "text/plain");
        });
    // Ten bytes of a 1000-byte package, then silence until released.
    server_.Get("/stall",
                [this](const httplib::Request& q, httplib::Response& r) {
                  if (q.method == "HEAD") {
                    r.set_content(std::string(1000, 'z'), "application/zip");
                    return;
                  }
                  r.set_content_provider(
                      1000, "application/zip",
                      [this](size_t offset, size_t, httplib::DataSink& sink) {
                        // The first call sends 10 of the 1000 declared bytes. Each later call
                        // blocks until Release and then returns false, which ends the body short.
                        if (offset == 0)
                          return sink.write("0123456789", 10);
                        std::unique_lock<std::mutex> lock(mutex_);
                        released_.wait(lock, [this] { return !hold_; });
                        return false;
                      });
                });
    server_.Get("/tofile",
                [this](const httplib::Request& q, httplib::Response& r) {
                  if (q.method == "HEAD") {
                    r.set_content(std::string(64, 'z'), "application/zip");
                    return;
                  }
                  // Only the body request is redirected; the size request gets a 64-byte reply.
                  r.set_redirect("file://" + redirect_target_);
                });
    // As in OddServer, listening runs on its own thread until stop.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Release comes first so that handlers blocked on released_ can return; stop and join would
  // otherwise wait on them.
  ~ScriptedService() {
    Release();
    server_.stop();
    thread_.join();
  }

  // Tests put this host into key 1002 so that the engine's queries come here.
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const {
    return "http://" + Host() + path;
  }
  // All fields shared with the handler threads are read and changed under mutex_.
  void SetReply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = reply;
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = false;
    }
    // The notify follows the unlock, so that woken handlers can take the mutex at once.
    released_.notify_all();
  }
  // This is set before any request reaches /tofile.
  void SetRedirectTarget(const std::string& path) { redirect_target_ = path; }
  int queries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
  }
  int uploads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::string reply_;
  bool hold_ = false;
  int queries_ = 0;
  int uploads_ = 0;
  std::string redirect_target_;
};

// Builds a version reply from three values. For example, VersionReply("3", "/packages/x.zip",
// "x.zip") ends with "package_version=3\npackage_url=/packages/x.zip\npackage_filename=x.zip\n".
std::string VersionReply(const std::string& version,
                         const std::string& url,
                         const std::string& file_name) {
  return "#56A7DFD7\n[VALUES]\nget_package_version_success=1\n"
         "package_version=" +
         version + "\npackage_url=" + url + "\npackage_filename=" + file_name +
         "\n";
}

// Replies that would write, read or delete outside the Temp folder, or
// record a version that is no number: each run fails with the box before
// any package request, and the user's files stay byte for byte.
TEST_F(InstallerRunTest, HostileRepliesFailTheRunAndTouchNothing) {
  // Each case refreshes the two sentinel files, the reply, the logger and the request list, and
  // gives the engine its own window and the scripted host. good_url points at the development
  // server, so an empty request list there shows that no package request was made.
  AddPackage(3, ReadFile(TestData("app_package.zip")));
  ScriptedService service;
  const std::string good_url = "http://127.0.0.1:" + std::to_string(port_) +
                               "/packages/P_Test_01/3/app.zip";
  const std::string bashrc = home_.Join(".bashrc");
  const std::string outside = home_.Join("outside/sentinel.txt");
  fs::create_directories(home_.Join("outside"));
  // refused is the reply value the log must name as refused.
  struct Case {
    std::string version;
    std::string url;
    std::string file_name;
    const char* refused;  // the value named in the log
  } cases[] = {
      {"3", good_url, "../../../../../.bashrc", "package_filename"},
      {"3", good_url, "../../../../../outside/sentinel.txt",
       "package_filename"},
      {"3", good_url, outside, "package_filename"},
      {"3", good_url, "a/b.zip", "package_filename"},
      {"3", good_url, "..", "package_filename"},
      {"3", good_url, ".", "package_filename"},
      {"3", good_url, "", "package_filename"},
      {"3", good_url, std::string(256, 'a'), "package_filename"},
      {"3", good_url, "..\\..\\.bashrc", "package_filename"},

      {"abc", good_url, "app.zip", "package_version"},
      {"-7", good_url, "app.zip", "package_version"},
      {"2147483648", good_url, "app.zip", "package_version"},
      {"99999999999999999999", good_url, "app.zip", "package_version"},
      {"", good_url, "app.zip", "package_version"},
      {"3", "file://" + bashrc, "app.zip", "package_url"},
      {"3", "ftp://127.0.0.1/app.zip", "app.zip", "package_url"},
  };
  // what identifies the case in every failure message.
  for (const Case& c : cases) {
    const std::string what = c.version + " " + c.url + " " + c.file_name;
    WriteFile(bashrc, "the user's shell set-up\n");
    WriteFile(outside, "outside the home's product folders\n");
    service.SetReply(VersionReply(c.version, c.url, c.file_name));
    BasicLogger::ResetForTesting();
    server_->ClearRequests();
    std::map<int32_t, std::string> values = Values();
    values[1002] = service.Host();
    platform::FakeWindow window;
    Installer& installer = MakeInstaller(values);
    installer.SetHandle(&window);
    ASSERT_TRUE(installer.StartPackage()) << what;
    installer.ProcessQueues();
    window.RunUntilDestroyed();

    ASSERT_TRUE(window.IsDestroyed()) << what;
    EXPECT_EQ(Internals(installer).outcome, RunOutcome::kFailed) << what;
    EXPECT_EQ(Internals(installer).statusText, "Installation failed!") << what;
    ASSERT_EQ(window.boxes().size(), 1u) << what;
    EXPECT_TRUE(Contains(window.boxes()[0].text,
                         "The web service offered a package that cannot be "
                         "used."))
        << what;
    EXPECT_TRUE(Internals(installer).downloads.empty()) << what;
    EXPECT_TRUE(server_->Requests().empty()) << what;
    EXPECT_FALSE(fs::exists(installer.Folders().topicDir + "/version.txt"))
        << what;
    // The Temp folder must be left empty, so nothing was written there for a refused reply.
    EXPECT_TRUE(fs::is_empty(installer.Folders().tempDir)) << what;
    EXPECT_EQ(ReadFile(bashrc), "the user's shell set-up\n") << what;
    EXPECT_EQ(ReadFile(outside), "outside the home's product folders\n")
        << what;
    const std::string log = EndAndReadLog();
    EXPECT_TRUE(Contains(log, std::string("Refused the reply: ") + c.refused))
        << what;
  }
}

// These are the largest values a reply may carry. 2147483647 is taken, while 2147483648 is refused
// in the test above. A relative URL with a query string is also taken, as is a file name
// containing a space and parentheses.
TEST_F(InstallerRunTest, PlainValuesAtTheLimitsAreTaken) {
  AddPackage(3, ReadFile(TestData("app_package.zip")));
  ScriptedService service;
  service.SetReply(VersionReply(
      "2147483647", "/packages/P_Test_01/3/app.zip?from=" + service.Host(),
      "app (2).zip"));
  std::map<int32_t, std::string> values = Values();
  values[1002] = service.Host();
  Installer& installer = MakeInstaller(values);
  ASSERT_TRUE(installer.StartPackage());
  AnswerQuery(window_, installer);
  EXPECT_EQ(Internals(installer).latestVersion, 2147483647);
  EXPECT_EQ(BaseInternals(installer).localPackagePath,
            installer.Folders().tempDir + "/app (2).zip");
  EXPECT_EQ(Internals(installer).statusText,
            "Retrieving file size for application package...");
}

// The query runs on the worker: while the service holds its reply the
// window thread is free, Escape gets its question, and a confirmed cancel
// ends the run at once; the abandoned query logs nothing when its answer
// comes after all.
TEST_F(InstallerRunTest, CancelWhileTheQueryIsPending) {
  // The reply is held on the service, so the query stays pending while the window keeps ticking. A
  // confirmed cancel ends the run at once and drops the query. When the held answer finally comes,
  // its error must not reach the log or cause an upload.
  ScriptedService service;
  service.SetReply("#56A7DFD7\n[ERROR: too late]\n");
  service.Hold();
  std::map<int32_t, std::string> values = Values();
  values[1002] = service.Host();
  Installer& installer = MakeInstaller(values);
  ASSERT_TRUE(installer.StartPackage());
  // Right after the start, with the query still unanswered, ProcessQueues answers false.
  EXPECT_FALSE(installer.ProcessQueues());
  // Waits up to about 5 seconds for the query to arrive at the service.
  for (int i = 0; i < 5000 && service.queries() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(service.queries(), 1);
  // Twenty ticks go by without the run ending, so ticking does not wait on the held reply.
  for (int tick = 0; tick < 20; ++tick)
    window_.FireTimer(Installer::kTimerId);
  ASSERT_NE(Internals(installer).versionQuery, nullptr);
  // The copy still follows the query after the engine drops its own pointer. Its Finished later
  // turns true, so the copy shares the query's state.
  const VersionQuery watch = *Internals(installer).versionQuery;
  EXPECT_FALSE(watch.Finished());
  EXPECT_FALSE(window_.IsDestroyed());

  window_.QueueAnswer(platform::MessageBoxAnswer::kOk);
  installer.Cancel();
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].caption, "Are you sure?");
  EXPECT_TRUE(window_.IsDestroyed());
  EXPECT_EQ(Internals(installer).outcome, RunOutcome::kCancelled);
  EXPECT_EQ(Internals(installer).versionQuery, nullptr);
  EXPECT_FALSE(BaseInternals(installer).worker.joinable());
  EXPECT_FALSE(window_.HasTimer(Installer::kTimerId));

  // The answer arrives while the log is still open: the query's own error
  // report must not reach it.
  service.Release();
  // Waits up to about 10 seconds for the abandoned query to end.
  for (int i = 0; i < 10000 && !watch.Finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(watch.Finished());
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log, "Cancelled by the user"));
  EXPECT_FALSE(Contains(log, "ERROR")) << log;
  EXPECT_FALSE(Contains(log, "too late")) << log;
  EXPECT_EQ(service.uploads(), 0);
}

// The engine is destroyed while its query is held. The copy must still see the query finish once
// the reply is released.
TEST_F(InstallerRunTest, EngineMayGoAwayWhileTheQueryIsPending) {
  ScriptedService service;
  service.SetReply(VersionReply("3", "/packages/x.zip", "x.zip"));
  service.Hold();
  std::map<int32_t, std::string> values = Values();
  values[1002] = service.Host();
  Installer& installer = MakeInstaller(values);
  ASSERT_TRUE(installer.StartPackage());
  const VersionQuery watch = *Internals(installer).versionQuery;
  installer_.reset();
  service.Release();
  for (int i = 0; i < 10000 && !watch.Finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watch.Finished());
}

// The held reply is released, and the query is answered, while the cancel question is open.
// Declining the question then lets the run go on to a normal end, and the version from the reply
// is recorded.
TEST_F(InstallerRunTest, DeclinedCancelDuringTheQueryLetsTheRunGoOn) {
  AddPackage(3, ReadFile(TestData("app_package.zip")));
  ScriptedService service;
  service.SetReply(VersionReply("3",
                                "http://127.0.0.1:" + std::to_string(port_) +
                                    "/packages/P_Test_01/3/app.zip",
                                "app.zip"));
  service.Hold();
  std::map<int32_t, std::string> values = Values();
  values[1002] = service.Host();
  Installer& installer = MakeInstaller(values);
  // Start would have placed it; a run without one does not end complete.
  WriteFile(installer.Folders().uninstallerPath, "uninstaller");
  ASSERT_TRUE(installer.StartPackage());
  // The answer comes while the question is open, as the loop behind the
  // modal box keeps ticking.
  window_.SetWhileBoxOpen([&] {
    service.Release();
    AnswerQuery(window_, installer);
  });
  window_.QueueAnswer(platform::MessageBoxAnswer::kCancel);
  installer.Cancel();
  // The callback is cleared so that it does not run again for any later box.
  window_.SetWhileBoxOpen(nullptr);
  EXPECT_FALSE(window_.IsDestroyed());
  window_.RunUntilDestroyed();
  EXPECT_EQ(Internals(installer).outcome, RunOutcome::kDone);
  EXPECT_EQ(Internals(installer).latestVersion, 3);
  EXPECT_EQ(ReadFile(installer.Folders().topicDir + "/version.txt"), "3");
}

// A server that sends a little and then holds the connection: the transfer
// ends after the no-bytes limit, the box says why, no partial file stays.
TEST_F(InstallerRunTest, StalledTransferFails) {
  // With the service holding, /stall sends 10 bytes and then nothing. The 2-second stall limit
  // passed to MakeInstaller ends the job with those 10 bytes written. The partial file is removed,
  // and the log carries libcurl's timeout error.
  ScriptedService service;
  service.Hold();
  Installer& installer = MakeInstaller(Values(), 2);
  const std::string package = installer.Folders().tempDir + "/stall.zip";
  ASSERT_TRUE(installer.StartDownload(
      "application package", installer.Folders().coreDir, service.Url("/stall"),
      &installer, package));
  window_.RunUntilDestroyed();
  const Installer::Download& job =
      Internals(installer).downloads.begin()->second;
  EXPECT_EQ(job.state, Installer::kFailed);
  EXPECT_EQ(job.bytesWritten, 10u);
  EXPECT_FALSE(fs::exists(package));
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_TRUE(Contains(window_.boxes()[0].text,
                       "The package server sent nothing for 2 seconds."))
      << window_.boxes()[0].text;
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log, "RunHeaders(): Error in retrieving file " +
                                package + " : Timeout was reached (28)"))
      << log;
}

// Only http and https, also after a redirect: a package server cannot make
// the transfer read a local file.
TEST_F(InstallerRunTest, RedirectToALocalFileIsNotFollowed) {
  ScriptedService service;
  const std::string secret = home_.Join("secret.txt");
  WriteFile(secret, "private\n");
  service.SetRedirectTarget(secret);
  Installer& installer = MakeInstaller();
  const std::string package = installer.Folders().tempDir + "/redirected.zip";
  ASSERT_TRUE(installer.StartDownload(
      "application package", installer.Folders().coreDir,
      service.Url("/tofile"), &installer, package));
  window_.RunUntilDestroyed();
  EXPECT_EQ(Internals(installer).downloads.begin()->second.state,
            Installer::kFailed);
  EXPECT_EQ(Internals(installer).downloads.begin()->second.bytesWritten, 0u);
  EXPECT_FALSE(fs::exists(package));
  EXPECT_TRUE(Contains(EndAndReadLog(), "Unsupported protocol"));
}

}  // namespace
