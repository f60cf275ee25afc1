/*
 * Tests for fetching a package's detached minisign signature. SignatureUrlFor puts ".minisig" on
 * the URL path, and FetchSignature downloads the result through libcurl. The fixture starts the
 * development server on a free port and lays out the files of topic "t" under the folder that the
 * URL path /packages/t/3/ maps to. Each test changes options_ or the server's faults before
 * fetching, and TearDown stops the server. On every failure the error must give a reason and the
 * output text must stay as it was.
 */
#include "engine/curl/signature_fetch.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/common/temp_folder.h"
#include "tools/devserver/dev_server.h"

namespace fs = boost::filesystem;

namespace {

// The exact bytes served as app-3.zip.minisig; a successful fetch must return them byte for byte.
constexpr char kSignature[] =
    "untrusted comment: signature from minisign secret key\n"
    "RUT7NZgBRiwiFGcSlVMvw3vZ5wAQ7d2DI65Vhaof0hXjMBhJM0UPTfZSfN+uejQI34eK5PtbkR"
    "k/bDfU+gVTU6IAbv4xP14l2gI=\n"
    "trusted comment: file:app-3.zip version:3\n"
    "qEfq8L0zxKAtL9wGUFVehq6wmljCVvObqtUKcQhVGSgaqDXsadJoL8fkd9WS9M+4uqm7FQ5+"
    "Bcc1ImzCjozOCA==\n";

// Error messages carry the URL and transport wording around the reason, so the checks look for a
// substring.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The development web service with one package of topic "t" and a few
// files beside it, as the publisher would lay them out.
class SignatureFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = packages_.Join("t/3");
    fs::create_directories(folder);
    Write(folder + "/app-3.zip", "zip bytes");
    Write(folder + "/app-3.zip.minisig", kSignature);
    // One file of exactly the size cap and one a byte over it pin the boundary from both sides.
    Write(folder + "/limit.zip.minisig", std::string(kMaxSignatureBytes, 's'));
    Write(folder + "/over.zip.minisig",
          std::string(kMaxSignatureBytes + 1, 's'));
    DevServerOptions options;
    options.packages = packages_.path();
    options.uploads = packages_.Join("uploads");
    // Drops the server's log lines so they do not reach the test output.
    options.log_line = [](const std::string&) {};
    server_ = std::make_unique<DevServer>(options);
    // Port 0 lets the server pick a free port, which Url reads back through port(); a non-positive
    // result fails the setup.
    ASSERT_GT(server_->Start(0), 0);
    // Sent as the User-Agent header, which FetchesTheFileNextToThePackage checks on the recorded
    // request.
    options_.user_agent = "Lumenfield Installer";
  }

  void TearDown() override { server_->Stop(); }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string Url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) +
           "/packages/t/3/" + file;
  }

  TempFolder packages_;
  std::unique_ptr<DevServer> server_;
  SignatureFetchOptions options_;
};

// The suffix goes before any query or fragment. A relative path is accepted, and an empty URL
// yields the bare suffix.
TEST(SignatureUrlTest, SuffixGoesOnThePath) {
  struct Case {
    const char* package;
    const char* signature;
  } cases[] = {
      {"http://h/p/a.zip", "http://h/p/a.zip.minisig"},
      {"http://h/p/a.zip?x=1", "http://h/p/a.zip.minisig?x=1"},
      {"http://h/p/a.zip#top", "http://h/p/a.zip.minisig#top"},
      {"/packages/t/3/a.zip", "/packages/t/3/a.zip.minisig"},
      {"", ".minisig"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SignatureUrlFor(c.package), c.signature) << c.package;
}

// Only the package URL is given: the single recorded request must be a GET for the signature file,
// with the configured agent and a no-cache header.
TEST_F(SignatureFetchTest, FetchesTheFileNextToThePackage) {
  std::string text, error;
  ASSERT_TRUE(FetchSignature(Url("app-3.zip"), options_, &text, &error))
      << error;
  EXPECT_EQ(text, kSignature);
  const std::vector<DevServerRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/packages/t/3/app-3.zip.minisig");
  auto agent = requests[0].headers.find("User-Agent");
  ASSERT_NE(agent, requests[0].headers.end());
  EXPECT_EQ(agent->second, "Lumenfield Installer");
  auto cache = requests[0].headers.find("Cache-control");
  ASSERT_NE(cache, requests[0].headers.end());
  EXPECT_EQ(cache->second, "no-cache");
}

// A reply equal to the cap is accepted; only one byte more is refused.
TEST_F(SignatureFetchTest, ExactlyTheSizeCapIsFetched) {
  std::string text, error;
  ASSERT_TRUE(FetchSignature(Url("limit.zip"), options_, &text, &error))
      << error;
  EXPECT_EQ(text.size(), kMaxSignatureBytes);
}

// A one-second stall limit keeps the stalling cases short. Where the reason ends in ": ", only the
// "signature URL: " prefix is checked, since the rest is the transport's own wording. For file and
// ftp URLs, the error names the signature URL that was refused.
TEST_F(SignatureFetchTest, FailuresSayWhatWentWrong) {
  options_.stall_seconds = 1;
  struct Case {
    const char* what;
    const char* fault;  // a devserver switch, or "" for none
    std::string url;
    const char* reason;
  } cases[] = {
      {"no signature beside the package", "", Url("unsigned.zip"),
       "HTTP status 404"},
      {"server error", "status=500", Url("app-3.zip"), "HTTP status 500"},
      {"forbidden", "status=403", Url("app-3.zip"), "HTTP status 403"},
      {"above the size cap", "", Url("over.zip"), "larger than 4096 bytes"},
      {"above the size cap, sent slowly", "rate=2000", Url("over.zip"),
       "larger than 4096 bytes"},
      {"connection cut", "cut=20", Url("app-3.zip"), "app-3.zip.minisig: "},
      {"nothing arrives", "delay=2500", Url("app-3.zip"),
       "app-3.zip.minisig: "},
      {"stalls after a few bytes", "stall=20", Url("app-3.zip"),
       "app-3.zip.minisig: "},
      {"file URL", "", "file:///etc/hostname", "file:///etc/hostname.minisig"},
      {"ftp URL", "", "ftp://127.0.0.1/a.zip", "ftp://127.0.0.1/a.zip.minisig"},
      {"nobody listening", "", "http://127.0.0.1:1/a.zip",
       "http://127.0.0.1:1/a.zip.minisig: "},
  };
  for (const Case& c : cases) {
    DevServerFaults faults;
    // An empty fault string means the server runs without faults.
    if (*c.fault != '\0') {
      ASSERT_TRUE(ApplyFaultSwitch(c.fault, &faults)) << c.fault;
    }
    // Faults are set on every pass, even as defaults, so a switch from the previous case does not
    // carry over.
    server_->SetFaults(faults);
    // Preset so the check below can prove a failed fetch leaves the output alone.
    std::string text = "untouched", error;
    EXPECT_FALSE(FetchSignature(c.url, options_, &text, &error)) << c.what;
    EXPECT_TRUE(Contains(error, c.reason)) << c.what << ": " << error;
    EXPECT_EQ(text, "untouched") << c.what;
  }
}

// A byte every 50 ms never looks stalled, yet the whole text must arrive
// within the deadline.
TEST_F(SignatureFetchTest, ADrippedSignatureFailsAtTheDeadline) {
  // At 20 bytes a second, 60 bytes take about three seconds, well past the one-second deadline set
  // below.
  Write(packages_.Join("t/3/drip.zip.minisig"), std::string(60, 's'));
  DevServerFaults faults;
  ASSERT_TRUE(ApplyFaultSwitch("rate=20", &faults));
  server_->SetFaults(faults);
  options_.deadline_seconds = 1;
  std::string text = "untouched", error;
  EXPECT_FALSE(FetchSignature(Url("drip.zip"), options_, &text, &error));
  EXPECT_TRUE(Contains(error, "drip.zip.minisig: Operation timed out"))
      << error;
  EXPECT_EQ(text, "untouched");
}

// The server would wait three seconds before replying, but cancelled() is always true, so the
// fetch must end with a "cancelled" error instead.
TEST_F(SignatureFetchTest, CancelEndsAWaitingTransfer) {
  DevServerFaults faults;
  faults.delay_ms = 3000;
  server_->SetFaults(faults);
  options_.cancelled = [] { return true; };
  std::string text, error;
  EXPECT_FALSE(FetchSignature(Url("app-3.zip"), options_, &text, &error));
  EXPECT_TRUE(Contains(error, "cancelled")) << error;
}

// Redirects are followed to http and https only: a server cannot send the
// installer to a local file or another protocol. A reply without a length
// is held to the size cap as it arrives.
TEST_F(SignatureFetchTest, RedirectsStayOnHttpAndUnsizedRepliesAreCapped) {
  // A second server, run by httplib on its own thread, serves redirects and a reply of unknown
  // length.
  httplib::Server redirector;
  const std::string good = Url("app-3.zip.minisig");
  redirector.Get("/good.zip.minisig",
                 [&good](const httplib::Request&, httplib::Response& r) {
                   r.set_redirect(good);
                 });
  redirector.Get("/file.zip.minisig",
                 [](const httplib::Request&, httplib::Response& r) {
                   r.set_redirect("file:///etc/hostname");
                 });
  redirector.Get("/ftp.zip.minisig",
                 [](const httplib::Request&, httplib::Response& r) {
                   r.set_redirect("ftp://127.0.0.1/x.minisig");
                 });
  // Each call of the provider writes another 1000-byte chunk and never ends the reply. Only the
  // cap stops it: five chunks make 5000 bytes, which is past 4096.
  redirector.Get("/endless.zip.minisig",
                 [](const httplib::Request&, httplib::Response& r) {
                   r.set_chunked_content_provider(
                       "text/plain", [](size_t, httplib::DataSink& sink) {
                         const std::string block(1000, 's');
                         return sink.write(block.data(), block.size());
                       });
                 });
  // Binding first gives the port before the listening thread starts, so base can be built without
  // a race.
  const int port = redirector.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&redirector] { redirector.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::string text, error;
  EXPECT_TRUE(FetchSignature(base + "/good.zip", options_, &text, &error))
      << error;
  EXPECT_EQ(text, kSignature);
  // The error names the signature URL that was asked for, not the redirect's target.
  for (const char* path : {"/file.zip", "/ftp.zip"}) {
    text = "untouched";
    EXPECT_FALSE(FetchSignature(base + path, options_, &text, &error)) << path;
    EXPECT_TRUE(Contains(error, base + path + ".minisig: "))
        << path << ": " << error;
    EXPECT_EQ(text, "untouched") << path;
  }
  text = "untouched";
  EXPECT_FALSE(FetchSignature(base + "/endless.zip", options_, &text, &error));
  EXPECT_TRUE(Contains(error, "larger than 4096 bytes")) << error;
  EXPECT_EQ(text, "untouched");
  // stop() must come first, or join() would wait forever on a listener that never returns.
  redirector.stop();
  listener.join();
}

}  // namespace
