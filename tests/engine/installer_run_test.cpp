// The run sequence in-process against the development web service, with a
// fake window whose timer the test fires.
#include "engine/installer.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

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

const char kTopic[] = "P_Test_01";

std::string TestData(const std::string& name) {
  const char* folder = std::getenv("INSTALLER_TEST_DATA");
  return std::string(folder != nullptr ? folder : ".") + "/data/" + name;
}

class InstallerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BasicLogger::ResetForTesting();
    SaveEnv("HOME", home_.path());
    SaveEnv("XDG_DATA_HOME", home_.Join("data"));
    SaveEnv("XDG_CONFIG_HOME", home_.Join("config"));
    fs::create_directories(home_.Join("packages"));
    fs::create_directories(home_.Join("uploads"));
    DevServerOptions options;
    options.packages = home_.Join("packages");
    options.uploads = home_.Join("uploads");
    options.log_line = [](const std::string&) {};
    server_ = std::make_unique<DevServer>(options);
    port_ = server_->Start(0);
    ASSERT_GT(port_, 0);
  }

  void TearDown() override {
    installer_.reset();
    server_->Stop();
    BasicLogger::ResetForTesting();
    PrintHook = ErrorHook = WarningHook = nullptr;
    for (auto& [name, value] : saved_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  void SaveEnv(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::make_unique<std::string>(old)
                           : std::unique_ptr<std::string>();
    setenv(name.c_str(), value.c_str(), 1);
  }

  void AddPackage(int version, const std::string& bytes) {
    const std::string folder = home_.Join("packages/" + std::string(kTopic) +
                                          "/" + std::to_string(version));
    fs::create_directories(folder);
    WriteFile(folder + "/app.zip", bytes);
  }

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

  Installer& MakeInstaller(std::map<int32_t, std::string> values) {
    InstallerResources resources;
    resources.strings = [values](int32_t id) {
      auto it = values.find(id);
      return it == values.end() ? std::string() : it->second;
    };
    resources.images = [](uint32_t) { return platform::Image(); };
    installer_ = std::make_unique<Installer>(resources);
    EXPECT_TRUE(installer_->Init());
    installer_->SetHandle(&window_);
    return *installer_;
  }
  Installer& MakeInstaller() { return MakeInstaller(Values()); }

  // Ends the engine (closing the log, uploading it when errors were logged)
  // and answers the log's text.
  std::string EndAndReadLog() {
    const std::string path = installer_->logFilePath;
    installer_.reset();
    return ReadFile(path);
  }

  TempFolder home_;
  std::map<std::string, std::unique_ptr<std::string>> saved_env_;
  std::unique_ptr<DevServer> server_;
  int port_ = -1;
  platform::FakeWindow window_;
  std::unique_ptr<Installer> installer_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(InstallerRunTest, PackageIsDownloadedAndUnpacked) {
  const std::string package = ReadFile(TestData("app_package.zip"));
  AddPackage(3, "old");
  AddPackage(17, package);
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartPackage());
  EXPECT_EQ(installer.latestVersion, 17);
  EXPECT_NE(installer.packageUrl.find("packages/P_Test_01/17/app.zip"),
            std::string::npos);
  EXPECT_EQ(installer.localPackagePath, installer.tempDir + "/app.zip");
  EXPECT_EQ(installer.statusLine.Text(),
            "Retrieving file size for application package...");
  EXPECT_TRUE(window_.HasTimer(Installer::kTimerId));
  EXPECT_EQ(window_.TimerPeriod(Installer::kTimerId), 10);
  window_.RunUntilDestroyed();

  ASSERT_TRUE(window_.IsDestroyed());
  EXPECT_FALSE(window_.HasTimer(Installer::kTimerId));
  const Installer::Download& job = installer.downloads.at(installer.packageUrl);
  EXPECT_EQ(job.state, Installer::kComplete);
  EXPECT_EQ(job.bytesWritten, package.size());
  EXPECT_FLOAT_EQ(installer.progress, 1.0f);
  EXPECT_EQ(installer.totalToDownload, static_cast<double>(package.size()));
  EXPECT_EQ(installer.totalToUnzip, static_cast<double>(package.size()));
  EXPECT_TRUE(fs::is_regular_file(installer.coreDir + "/data/readme.txt"));
  EXPECT_TRUE(fs::is_regular_file(installer.appPath));
  // The archive is removed once unpacked.
  EXPECT_FALSE(fs::exists(installer.localPackagePath));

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

TEST_F(InstallerRunTest, AbsoluteUrlIsUsedUnchanged) {
  AddPackage(2, ReadFile(TestData("app_package.zip")));
  Installer& installer = MakeInstaller();
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) +
                          "/packages/P_Test_01/2/app.zip";
  server_->ClearRequests();
  ASSERT_TRUE(installer.StartDownload("", installer.coreDir, url, &installer,
                                      installer.tempDir + "/direct.zip"));
  // Without a description the job shows its URL.
  EXPECT_EQ(installer.statusLine.Text(),
            "Retrieving file size for " + url + "...");
  window_.RunUntilDestroyed();
  EXPECT_EQ(installer.downloads.at(url).state, Installer::kComplete);
  std::vector<DevServerRequest> requests = server_->Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/packages/P_Test_01/2/app.zip");
  auto agent = requests[1].headers.find("User-Agent");
  ASSERT_NE(agent, requests[1].headers.end());
  EXPECT_EQ(agent->second, "Engine Test");
  for (const DevServerRequest& request : {requests[0], requests[1]}) {
    auto cache = request.headers.find("Cache-control");
    ASSERT_NE(cache, request.headers.end()) << request.method;
    EXPECT_EQ(cache->second, "no-cache");
  }
}

TEST_F(InstallerRunTest, MissingPackageFailsWithoutTakingTheErrorPage) {
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartDownload(
      "application package", installer.coreDir, "packages/P_Test_01/9/none.zip",
      &installer, installer.tempDir + "/none.zip"));
  window_.RunUntilDestroyed();
  EXPECT_EQ(installer.downloads.begin()->second.state, Installer::kFailed);
  EXPECT_EQ(installer.totalToDownload, 0.0);
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].caption, "Error");
  EXPECT_EQ(window_.boxes()[0].text,
            "We're sorry, but the installation was not able to succeed.  You "
            "may need to try installing again.\n\nPlease write to "
            "help@example.test.");
  EXPECT_EQ(installer.statusText, "Installation failed!");
  EXPECT_TRUE(window_.IsDestroyed());
}

TEST_F(InstallerRunTest, CutTransferFailsTheJob) {
  AddPackage(4, ReadFile(TestData("app_package.zip")));
  DevServerFaults faults;
  faults.cut_after = 100;
  server_->SetFaults(faults);
  Installer& installer = MakeInstaller();
  installer.localPackagePath = installer.tempDir + "/app.zip";
  ASSERT_TRUE(installer.StartDownload("application package", installer.coreDir,
                                      "packages/P_Test_01/4/app.zip",
                                      &installer, installer.localPackagePath));
  window_.RunUntilDestroyed();
  const Installer::Download& job = installer.downloads.begin()->second;
  EXPECT_EQ(job.state, Installer::kFailed);
  EXPECT_FALSE(fs::exists(installer.coreDir + "/Main.exe"));
  EXPECT_EQ(installer.statusText, "Installation failed!");
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log, "RunHeaders(): Error in retrieving file"));
  EXPECT_TRUE(Contains(log, "app.zip: 6\n"));
}

TEST_F(InstallerRunTest, DamagedArchiveFailsTheRun) {
  std::string package = ReadFile(TestData("app_package.zip"));
  // Spoils the compressed data of the first member.
  for (size_t i = 50; i < 80; ++i)
    package[i] = static_cast<char>(package[i] ^ 0x5A);
  AddPackage(5, package);
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartPackage());
  window_.RunUntilDestroyed();
  EXPECT_EQ(installer.downloads.begin()->second.state, Installer::kFailed);
  EXPECT_EQ(installer.statusText, "Installation failed!");
  EXPECT_EQ(window_.boxes().size(), 1u);
}

TEST_F(InstallerRunTest, FailedStartStillEndsTheRun) {
  Installer& installer = MakeInstaller();
  installer.Start();
  installer.ProcessQueues();
  EXPECT_TRUE(window_.IsDestroyed());
  EXPECT_TRUE(installer.downloads.empty());
  EXPECT_EQ(installer.statusText, "Installation failed!");
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log, "Status: Starting installation..."));
  EXPECT_TRUE(Contains(log, "Archive corrupt"));
  EXPECT_TRUE(Contains(log, "All downloads complete"));
  const size_t stats = log.find("Download stats:");
  ASSERT_NE(stats, std::string::npos);
  // No job lines follow the heading.
  EXPECT_EQ(log.find(": 6\n", stats), std::string::npos);
}

TEST_F(InstallerRunTest, UnknownTopicFailsAndUploadsTheLog) {
  std::map<int32_t, std::string> values = Values();
  values[1003] = "P_Missing_01";
  Installer& installer = MakeInstaller(values);
  EXPECT_FALSE(installer.StartPackage());
  installer.ProcessQueues();
  EXPECT_TRUE(window_.IsDestroyed());
  server_->ClearRequests();
  EndAndReadLog();
  bool uploaded = false;
  for (const DevServerRequest& request : server_->Requests()) {
    if (Contains(request.target, "upload_metrics"))
      uploaded = true;
  }
  EXPECT_TRUE(uploaded);
  fs::path folder(home_.Join("uploads/Logs/Installer/Installer/ErrorLogs"));
  ASSERT_TRUE(fs::is_directory(folder));
  std::string uploaded_text;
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
  for (int tick = 0; tick < 20000 && !window.IsDestroyed(); ++tick) {
    if (installer.currentJob != nullptr && installer.currentJob->state == state)
      return;
    window.FireTimer(Installer::kTimerId);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(InstallerRunTest, ConfirmedCancelStopsTheTransfer) {
  AddPackage(6, ReadFile(TestData("app_package.zip")));
  Installer& installer = MakeInstaller();
  ASSERT_TRUE(installer.StartPackage());
  // From the body request on, 20 bytes per second: far longer than the
  // test runs.
  DevServerFaults faults;
  faults.rate = 20;
  server_->SetFaults(faults);
  TickUntilState(window_, installer, Installer::kDownloading);
  ASSERT_FALSE(window_.IsDestroyed());
  window_.QueueAnswer(platform::MessageBoxAnswer::kOk);
  installer.Cancel();
  // The log upload at the end needs a server at full speed again.
  server_->SetFaults(DevServerFaults());
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].text,
            "Are you sure you'd like to cancel this installation?");
  EXPECT_EQ(window_.boxes()[0].caption, "Are you sure?");
  EXPECT_EQ(window_.boxes()[0].buttons, platform::MessageBoxButtons::kOkCancel);
  EXPECT_TRUE(window_.IsDestroyed());
  // The worker was stopped and joined before the engine goes away.
  EXPECT_FALSE(installer.worker.joinable());
  EXPECT_EQ(installer.currentJob->state, Installer::kFailed);
  EXPECT_FALSE(installer.ProcessQueues());
  EXPECT_EQ(window_.boxes().size(), 1u);  // no failure box after a cancel
}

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
  EXPECT_EQ(installer.downloads.begin()->second.state, Installer::kComplete);
}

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
  EXPECT_EQ(installer.downloads.begin()->second.state, Installer::kComplete);
  EXPECT_FALSE(Contains(EndAndReadLog(), "Cancelled by the user"));
}

TEST_F(InstallerRunTest, FullDiskFailsTheJobAtOnce) {
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full here";
  AddPackage(9, ReadFile(TestData("app_package.zip")));
  Installer& installer = MakeInstaller();
  // Writes through this link fail with "no space left on device".
  const std::string package = installer.tempDir + "/full.zip";
  fs::create_symlink("/dev/full", package);
  ASSERT_TRUE(installer.StartDownload("application package", installer.coreDir,
                                      "packages/P_Test_01/9/app.zip",
                                      &installer, package));
  window_.RunUntilDestroyed();
  const Installer::Download& job = installer.downloads.begin()->second;
  EXPECT_EQ(job.state, Installer::kFailed);
  EXPECT_FALSE(fs::exists(installer.coreDir + "/Main.exe"));
  const std::string log = EndAndReadLog();
  EXPECT_TRUE(Contains(log, "Installer::Download::Write(): Only wrote 0"));
  // Aborted after the first refused block, not carried on to the end.
  EXPECT_FALSE(Contains(log, "Adding " + package + " to unzipping queue"));
  EXPECT_TRUE(Contains(log, "full.zip: 6\n"));
}

TEST_F(InstallerRunTest, JobThatFailedAtSetupIsNotStarted) {
  Installer& installer = MakeInstaller();
  server_->ClearRequests();
  ASSERT_TRUE(installer.StartDownload(
      "application package", installer.coreDir, "packages/P_Test_01/1/app.zip",
      &installer, home_.Join("no/such/folder/app.zip")));
  EXPECT_TRUE(window_.IsDestroyed());
  EXPECT_EQ(installer.downloads.begin()->second.state, Installer::kFailed);
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_EQ(installer.statusText, "Installation failed!");
}

// A package server with the replies the development service never gives.
class OddServer {
 public:
  OddServer() {
    // No length in the size reply (a chunked body).
    server_.Get("/nolength", [](const httplib::Request&, httplib::Response& r) {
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
        r.set_content(std::string(64, 'z'), "application/zip");
        return;
      }
      r.status = 410;
      r.set_content("<html>gone</html>", "text/html");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("", "application/zip");
    });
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
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

TEST_F(InstallerRunTest, PackageSizeMustBeKnownButMayBeZero) {
  OddServer odd;
  {
    Installer& installer = MakeInstaller();
    ASSERT_TRUE(installer.StartDownload("", "", odd.Url("/nolength"),
                                        &installer,
                                        installer.tempDir + "/nolength.bin"));
    window_.RunUntilDestroyed();
    EXPECT_EQ(installer.downloads.begin()->second.state, Installer::kFailed);
    EXPECT_EQ(installer.statusText, "Installation failed!");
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
    ASSERT_TRUE(installer.StartDownload("", "", odd.Url("/empty"), &installer,
                                        installer.tempDir + "/empty.bin"));
    window.RunUntilDestroyed();
    const Installer::Download& job = installer.downloads.begin()->second;
    EXPECT_EQ(job.state, Installer::kComplete);
    EXPECT_EQ(job.bytesWritten, 0u);
    EXPECT_EQ(installer.sampleCount, 0);
    EXPECT_EQ(installer.progress, 0.0f);
    installer_.reset();
  }
}

// Waits for a file that another process writes; false if it never comes.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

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

TEST_F(InstallerRunTest, CompleteInstallation) {
  AddPackage(17, ReadFile(TestData("app_package.zip")));
  fs::create_directories(home_.Join("Desktop"));
  // A stand-in for the installer's own executable with its asset block.
  const std::string executable = home_.Join("setup");
  WriteFile(executable, std::string(4096, '\x7f'));
  WriteFile(home_.Join("Uninstaller.exe"), "#!/bin/sh\nexit 0\n");
  pack::AppendAssetBlock(
      executable, {pack::PackItem{"Uninstaller.exe",
                                  home_.Join("Uninstaller.exe"), false}});

  Installer& installer = MakeInstaller();
  installer.executablePath = executable;
  installer.Start();
  installer.ProcessQueues();
  window_.RunUntilDestroyed();

  ASSERT_TRUE(window_.IsDestroyed());
  EXPECT_TRUE(window_.boxes().empty());
  EXPECT_FLOAT_EQ(installer.progress, 1.0f);
  EXPECT_EQ(ReadFile(installer.topicDir + "/version.txt"), "17");
  EXPECT_EQ(ReadFile(installer.uninstallerPath), "#!/bin/sh\nexit 0\n");
  const std::string menu = home_.Join("data/applications/Engine Test/");
  for (const std::string& entry :
       {menu + "Engine Test.desktop", menu + "Uninstall Engine Test.desktop",
        home_.Join("Desktop/Engine Test.desktop")})
    EXPECT_TRUE(Contains(ReadFile(entry), "Type=Application")) << entry;
  EXPECT_TRUE(Contains(ReadFile(menu + "Uninstall Engine Test.desktop"),
                       "Uninstaller.exe"));
  // The installed program ran in its folder.
  EXPECT_TRUE(WaitForFile(installer.installDir + "/launched-marker"));

  const std::string key = home_.Join(
      "data/registry/HKEY_CURRENT_USER/SOFTWARE/Microsoft/Windows/"
      "CurrentVersion/Uninstall/P_Test_01/values.reg");
  // Each value as name and type, in the order written.
  std::vector<std::string> values;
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
  EXPECT_EQ(values, expected);
  for (const std::string& value : std::vector<std::string>{
           "\"DisplayName\"=\"Engine Test\"", "\"ProductVersion\"=\"1.0.0\"",
           "\"ProductName\"=\"P_Test_01\"", "\"VersionMajor\"=dword:00000001",
           "\"Publisher\"=\"Tarnwick Inc.\"",
           "\"UninstallString\"=\"" + installer.uninstallerPath + "\""})
    EXPECT_TRUE(Contains(ReadFile(key), value)) << value;
  EXPECT_TRUE(Contains(ReadFile(key), "\"Size\"=dword:00057800"));

  std::vector<std::string> statuses;
  for (const std::string& line : Lines(EndAndReadLog())) {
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
  EXPECT_EQ(statuses, road);
}

TEST_F(InstallerRunTest, ErrorPageOfTheBodyRequestIsNotTaken) {
  OddServer odd;
  Installer& installer = MakeInstaller();
  const std::string package = installer.tempDir + "/gone.zip";
  ASSERT_TRUE(installer.StartDownload("application package", installer.coreDir,
                                      odd.Url("/gone"), &installer, package));
  window_.RunUntilDestroyed();
  const Installer::Download& job = installer.downloads.begin()->second;
  EXPECT_EQ(job.state, Installer::kFailed);
  EXPECT_EQ(job.bytesWritten, 0u);
  EXPECT_EQ(installer.totalToDownload, 64.0);
  EXPECT_EQ(ReadFile(package), "");
  EXPECT_EQ(installer.statusText, "Installation failed!");
  EXPECT_TRUE(Contains(EndAndReadLog(), "HTTP status 410"));
}

}  // namespace
