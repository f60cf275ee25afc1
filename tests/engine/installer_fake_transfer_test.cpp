// The run sequence over a scripted transfer: what each answer of the
// package server makes of the run, without a server.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/installer.h"
#include "platform/testing/fake_window.h"
#include "support/basic_logger.h"
#include "support/report.h"
#include "tests/common/scoped_home.h"
#include "tests/engine/fake_package_transfer.h"
#include "tests/engine/installer_test_access.h"

namespace {

namespace fs = boost::filesystem;

// Any well-formed key: the signature fetch fails before it is used.
const char kPublicKey[] =
    "RWRWQAAQIDBAUGByAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/";

// Test files are read from the data folder under INSTALLER_TEST_DATA, or from ./data when the
// variable is unset.
std::string TestData(const std::string& name) {
  const char* folder = std::getenv("INSTALLER_TEST_DATA");
  return std::string(folder != nullptr ? folder : ".") + "/data/" + name;
}

// Every scripted answer names the same host and port, which failure messages quote, as the
// refused-connection case shows.
TransferResult Answer(TransferResult::Kind kind) {
  TransferResult result;
  result.kind = kind;
  result.failure.host = "packages.example.test";
  result.failure.port = 80;
  return result;
}

// A successful size answer; a size of -1 is the "no size" case below.
TransferResult Sized(int64_t size) {
  TransferResult result = Answer(TransferResult::Kind::kOk);
  result.size = size;
  return result;
}

// An HTTP status answer, recorded both on the result and on its failure record.
TransferResult Status(long status) {
  TransferResult result = Answer(TransferResult::Kind::kHttpStatus);
  result.status = status;
  result.failure.kind = NetworkFailure::Kind::kHttpStatus;
  result.failure.status = status;
  return result;
}

// A network failure. request_sent says whether the request went out, which separates a server that
// was never reached from a silent one.
TransferResult Broken(NetworkFailure::Kind kind, bool request_sent) {
  TransferResult result = Answer(TransferResult::Kind::kNetwork);
  result.failure.kind = kind;
  result.requestSent = request_sent;
  return result;
}

class InstallerFakeTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { BasicLogger::ResetForTesting(); }

  void TearDown() override {
    installer_.reset();
    BasicLogger::ResetForTesting();
    PrintHook = ErrorHook = WarningHook = nullptr;
  }

  // An engine over a fresh fake transfer (`transfer_`), with `public_key`
  // as the publisher's key.
  Installer& MakeInstaller(const std::string& public_key = "") {
    // Destroys any earlier engine and clears the logger first, so a test can call this once per
    // case.
    installer_.reset();
    BasicLogger::ResetForTesting();
    InstallerResources resources;
    // public_key is captured by value, so 1037 keeps its answer after the call returns.
    resources.strings = [public_key](int32_t id) {
      // Port 1: the log upload of a failed run is refused at once.
      const std::map<int32_t, std::string> values = {
          {1002, "127.0.0.1:1"}, {1003, "P_Fake_01"}, {1004, "C_Fake_01"},
          {1015, "Call us."},    {1017, "Fake Test"}, {1037, public_key}};
      auto it = values.find(id);
      return it == values.end() ? std::string() : it->second;
    };
    resources.images = [](uint32_t) { return platform::Image(); };
    auto transfer = std::make_unique<FakePackageTransfer>();
    // The raw pointer is taken before ownership moves into the Installer. It is valid only while
    // installer_ lives, and each call replaces it.
    transfer_ = transfer.get();
    installer_ = std::make_unique<Installer>(resources, std::move(transfer));
    EXPECT_TRUE(installer_->Init());
    window_ = std::make_unique<platform::FakeWindow>();
    installer_->SetHandle(window_.get());
    // Written after Init has made its folder.
    WriteFile(installer_->Folders().uninstallerPath, "the uninstaller");
    Internals(*installer_).latestVersion = 1;
    return *installer_;
  }

  // Starts the one package job; the run goes on under the window's timer.
  void StartJob() {
    Installer& installer = *installer_;
    // The job fetches kPackage to PackagePath and unpacks into the core folder, with the installer
    // as its handler. A failed ASSERT here returns from this helper only, not from the calling
    // test.
    ASSERT_TRUE(installer.StartDownload("application package",
                                        installer.Folders().coreDir, kPackage,
                                        &installer, PackagePath()));
  }

  std::string PackagePath() const {
    return installer_->Folders().tempDir + "/app.zip";
  }

  // The failure box's "What happened" sentence.
  std::string WhatHappened() const {
    // Any count other than one gives a marker such as (0 boxes), so a mismatch shows the count.
    if (window_->boxes().size() != 1)
      return "(" + std::to_string(window_->boxes().size()) + " boxes)";
    const std::string& text = window_->boxes()[0].text;
    const std::string lead = "What happened: ";
    const size_t at = text.find(lead);
    // A box without the lead is returned whole.
    if (at == std::string::npos)
      return text;
    // If no blank line follows, end is npos and the length wraps to a huge value, so substr takes
    // the rest of the text.
    const size_t end = text.find("\n\n", at);
    return text.substr(at + lead.size(), end - at - lead.size());
  }

  // The one job's server path; the URL joins it to the host from 1002.
  static constexpr const char* kPackage = "packages/P_Fake_01/1/app.zip";

  ScopedHome home_;
  std::unique_ptr<platform::FakeWindow> window_;
  FakePackageTransfer* transfer_ = nullptr;
  std::unique_ptr<Installer> installer_;
};

TEST_F(InstallerFakeTransferTest, WholePackageIsUnpackedAndInstalled) {
  const std::string package = ReadFile(TestData("app_package.zip"));
  Installer& installer = MakeInstaller();
  // The real test zip is served with its true size, so the run passes through download and
  // unpacking to kDone over http to the 1002 host.
  transfer_->size = Sized(static_cast<int64_t>(package.size()));
  transfer_->body = package;
  transfer_->block = 1000;
  StartJob();
  window_->RunUntilDestroyed();
  EXPECT_EQ(transfer_->url, "http://127.0.0.1:1/" + std::string(kPackage));
  EXPECT_EQ(Internals(installer).outcome, RunOutcome::kDone);
  EXPECT_EQ(installer.Downloads().at(kPackage).state, Installer::kComplete);
  EXPECT_FLOAT_EQ(Internals(installer).progress, 1.0f);
  EXPECT_TRUE(
      fs::is_regular_file(installer.Folders().coreDir + "/data/readme.txt"));
  EXPECT_FALSE(fs::exists(PackagePath()));
}

// The size request decides whether a body request follows at all.
TEST_F(InstallerFakeTransferTest, SizeRequestAnswers) {
  struct Case {
    const char* name;
    TransferResult answer;
    const char* happened;
  } cases[] = {
      {"no size", Sized(-1),
       "The package server did not tell the package's size."},
      {"404", Status(404),
       "The package is not on the server (HTTP status 404); the publisher "
       "may not have put it there yet."},
      {"never connected", Broken(NetworkFailure::Kind::kTimedOut, false),
       "The package server could not be reached within 30 seconds."},
      {"silent", Broken(NetworkFailure::Kind::kTimedOut, true),
       "The package server sent nothing for 30 seconds."},
  };
  // Every case fails at the size request. The two timeouts differ only in requestSent: false reads
  // as unreachable, true as a server that went quiet.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installer& installer = MakeInstaller();
    transfer_->size = c.answer;
    StartJob();
    window_->RunUntilDestroyed();
    EXPECT_EQ(transfer_->size_requests, 1);
    EXPECT_EQ(transfer_->body_requests, 0);
    EXPECT_EQ(installer.Downloads().at(kPackage).state, Installer::kFailed);
    EXPECT_EQ(Internals(installer).totalToDownload, 0.0);
    EXPECT_EQ(WhatHappened(), c.happened);
    EXPECT_FALSE(fs::exists(PackagePath()));
  }
}

// However a body request ends short of its last byte, the run fails with
// the reason, and what arrived is removed: it is no package.
TEST_F(InstallerFakeTransferTest, BodyThatEndsEarly) {
  TransferResult cut = Broken(NetworkFailure::Kind::kCut, true);
  struct Case {
    const char* name;
    TransferResult end;
    std::string happened;
  } cases[] = {
      {"cut", cut,
       "The transfer from the package server was cut: the connection closed "
       "after 400 of 1000 bytes. Check your network connection and try "
       "again."},
      {"404 after the size", Status(404),
       "The package is not on the server (HTTP status 404); the publisher "
       "may not have put it there yet."},
      {"too long", Answer(TransferResult::Kind::kTooLong),
       "The package server sent more than the 1000 bytes it announced."},
      {"too slow", Answer(TransferResult::Kind::kTooSlow),
       "The connection is too slow: the package arrived at less than 1 KB a "
       "second for 60 seconds."},
      {"write failed", Answer(TransferResult::Kind::kWriteFailed),
       "The package could not be written to {temp}; the disk may be full."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installer& installer = MakeInstaller();
    // Every case announces 1000 bytes and delivers 400 before the scripted end. So the cut message
    // can quote 400 of 1000, and bytesWritten is 400 whatever the end.
    transfer_->size = Sized(1000);
    transfer_->body = std::string(400, 'z');
    transfer_->block = 100;
    transfer_->body_end = c.end;
    StartJob();
    window_->RunUntilDestroyed();
    std::string happened = c.happened;
    // {temp} stands for the temp folder, which differs on every run; 6 is the length of "{temp}".
    const size_t temp = happened.find("{temp}");
    if (temp != std::string::npos)
      happened.replace(temp, 6, installer.Folders().tempDir);
    EXPECT_EQ(WhatHappened(), happened);
    const Installer::Download& job = installer.Downloads().at(kPackage);
    EXPECT_EQ(job.state, Installer::kFailed);
    EXPECT_EQ(job.bytesWritten, 400u);
    EXPECT_EQ(Internals(installer).outcome, RunOutcome::kFailed);
    EXPECT_FALSE(fs::exists(PackagePath()));
    EXPECT_FALSE(fs::exists(installer.Folders().coreDir + "/data/readme.txt"));
  }
}

// With a publisher key, a package whose signature cannot be had is not
// installed, whatever arrived.
// A signature that is not there (or far too large to be one) leaves the
// package unverified; one that could not be fetched names the cause, so
// the user is not told of a forgery that is a network's fault. Either
// way the package stays out.
TEST_F(InstallerFakeTransferTest, RefusedSignatureKeepsThePackageOut) {
  const std::string package = ReadFile(TestData("app_package.zip"));
  // The exact box for a signature that is absent or oversized. The publisher comes from the maker
  // default, because no 1020 is given.
  const std::string not_verified =
      "The downloaded package could not be verified as coming from "
      "Tarnwick Inc. Nothing was changed.\n\nCall us.";
  // The lead shared by fetch failures; each case appends its cause.
  const std::string not_fetched =
      "What happened: The signature beside the package could not be "
      "fetched. ";
  const struct {
    TransferResult refusal;
    std::string box;  // the whole box, or a part of it
  } cases[] = {
      {Status(404), not_verified},
      {Answer(TransferResult::Kind::kTooLong), not_verified},
      {Broken(NetworkFailure::Kind::kCut, true),
       not_fetched + "The transfer from the package server was cut."},
      {Status(503), not_fetched + "The server failed (HTTP status 503)"},
      {Broken(NetworkFailure::Kind::kRefused, false),
       not_fetched + "The package server at packages.example.test:80 could "
                     "not be reached: the connection was refused."},
      {Broken(NetworkFailure::Kind::kTimedOut, true),
       "What happened: The signature beside the package did not arrive "
       "within 30 seconds"},
      {Answer(TransferResult::Kind::kSignInPage),
       "What happened: The network returned a web page instead of the "
       "package."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    // The key makes the run fetch a signature after the body.
    Installer& installer = MakeInstaller(kPublicKey);
    transfer_->size = Sized(static_cast<int64_t>(package.size()));
    transfer_->body = package;
    transfer_->signature = c.refusal;
    StartJob();
    window_->RunUntilDestroyed();
    EXPECT_EQ(transfer_->signature_fetches, 1);
    ASSERT_EQ(window_->boxes().size(), 1u);
    const std::string& box = window_->boxes()[0].text;
    // The not-verified box is compared whole, the others only for their part.
    if (c.box == not_verified)
      EXPECT_EQ(box, c.box);
    else
      EXPECT_NE(box.find(c.box), std::string::npos) << box;
    EXPECT_EQ(installer.Downloads().at(kPackage).state, Installer::kFailed);
    EXPECT_FALSE(fs::exists(PackagePath()));
    EXPECT_FALSE(fs::exists(installer.Folders().coreDir + "/data/readme.txt"));
  }
}

// A cancel while the body request waits on the network ends it through
// the transfer: no failure box, nothing kept, the outcome says cancelled.
TEST_F(InstallerFakeTransferTest, CancelEndsAWaitingBodyRequest) {
  Installer& installer = MakeInstaller();
  transfer_->size = Sized(1000);
  transfer_->body = std::string(300, 'z');
  // The fake keeps the body request open after its 300 bytes, which is the waiting request the
  // cancel must end.
  transfer_->hold_after_body = true;
  StartJob();
  // Fires the timer and sleeps 1 ms per pass, up to 20000 passes, until the fake reports it is
  // holding, so the cancel lands while the request waits.
  for (int tick = 0; tick < 20000 && !transfer_->holding; ++tick) {
    window_->FireTimer(Installer::kTimerId);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(transfer_->holding);
  // The 300 bytes are on disk before the cancel, so their later absence shows the cancel removed
  // them.
  EXPECT_EQ(fs::file_size(PackagePath()), 300u);
  installer.CancelRun();
  EXPECT_TRUE(transfer_->cancelled());
  EXPECT_TRUE(window_->IsDestroyed());
  EXPECT_TRUE(window_->boxes().empty());
  EXPECT_EQ(Internals(installer).outcome, RunOutcome::kCancelled);
  // The job is marked failed even though the run's outcome is cancelled.
  EXPECT_EQ(installer.Downloads().at(kPackage).state, Installer::kFailed);
  EXPECT_FALSE(fs::exists(PackagePath()));
}

}  // namespace
