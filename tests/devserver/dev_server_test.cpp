/*
 * Tests DevServer, a local HTTP server that answers version queries, serves package files from
 * packages/<topic>/<version>/, stores form uploads below an uploads folder and changes its replies
 * through fault switches. The fixture builds a small package tree, starts the server on a free
 * port and talks to it through an httplib client; RawConnection reaches the socket directly for
 * trickled requests, held connections and cut replies. Faults are set either through the /control
 * endpoint, whose reply names the active switches, or directly with ApplyFaultSwitch and
 * DescribeFaults. ResidentBytes shows whether a large transfer was held in memory, and that check
 * is skipped under the address sanitizer. DevServerProgramTest forks the built program and reads
 * the port it prints.
 */
#include "tools/devserver/dev_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/common/temp_folder.h"

namespace {

// A long, so byte counts such as 256 * kMiB compare directly with the long counters the receivers
// keep.
constexpr long kMiB = 1024 * 1024;

// The address sanitizer keeps freed memory in quarantine, so there the
// resident size says nothing about what the server holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif
#else
constexpr bool kResidentSizeTells = true;
#endif

// Resident memory of this process, in bytes.
long ResidentBytes() {
  // The kernel states VmRSS in kB, for example "VmRSS:   51200 kB": stol skips the spaces and
  // stops at " kB", giving 51200 * 1024 bytes. Without the line the result is -1.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0)
      return std::stol(line.substr(6)) * 1024;
  }
  return -1;
}

// A plain TCP connection to the server, for what a well-behaved client
// library hides: trickled requests, announced lengths, held connections.
class RawConnection {
 public:
  // A failed connect is kept in connected_ instead of throwing, so each test can assert on it
  // where the connection is made.
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address),
                         sizeof(address)) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    // MSG_NOSIGNAL turns a write to a connection the server closed into a failed call instead of a
    // SIGPIPE that would end the test process. A partial send counts as failure.
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }
  // Reads until `bytes` arrived, the peer closed, or `quiet_ms` passed
  // without a byte. `closed` tells whether the peer closed.
  std::string Receive(size_t bytes, int quiet_ms, bool* closed) {
    std::string text;
    *closed = false;
    // poll waits at most quiet_ms for data. With quiet_ms 0 the call only checks what is already
    // there, which the trickle threads use to notice a closed connection without waiting.
    while (text.size() < bytes) {
      pollfd watch{fd_, POLLIN, 0};
      if (poll(&watch, 1, quiet_ms) <= 0)
        break;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
      // recv returns 0 when the peer closed in order and a negative value on an error such as a
      // reset; both end the read as closed.
      if (got <= 0) {
        *closed = true;
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct RawReply {
  std::string head;
  std::string body;
  long announced = -1;  // Content-Length
  bool closed = false;
};

// Asking for npos bytes reads until the server closes or stays quiet for quiet_ms. Without a blank
// line ending the head, head and body stay empty. The body may be shorter than the announced
// length, which the cut and stall tests rely on.
RawReply ReadReply(RawConnection* connection, int quiet_ms) {
  RawReply reply;
  const std::string text =
      connection->Receive(std::string::npos, quiet_ms, &reply.closed);
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos)
    return reply;
  reply.head = text.substr(0, end);
  reply.body = text.substr(end + 4);
  const size_t length = reply.head.find("Content-Length: ");
  if (length != std::string::npos)
    reply.announced = std::stol(reply.head.substr(length + 16));
  return reply;
}

class DevServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Version 40 holds no zip and "latest" is not a number, so the query must choose 12. Topic
    // "other" has two zips in one version, written b first.
    Package("demo", "3", "old.zip", "old");
    Package("demo", "12", "new.zip", "new package bytes");
    Package("demo", "40", "readme.txt", "no zip in here");
    Package("demo", "latest", "x.zip", "not a version");
    Package("other", "1", "b.zip", "b");
    Package("other", "1", "a.zip", "a");
    DevServerOptions options;
    options.packages = temp_.Join("packages");
    options.uploads = temp_.Join("uploads");
    // Called from the server's own threads, so every access to log_ takes log_lock_.
    options.log_line = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(log_lock_);
      log_.push_back(line);
    };
    server_ = std::make_unique<DevServer>(options);
    // Port 0 lets the server pick a free port; Start returns the port it bound, or a value of 0 or
    // less when it could not start.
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
    // A missing result becomes a fixed text, so a failed request shows up as an unequal string
    // instead of dereferencing an empty result.
    return result ? result->body : "(no reply)";
  }

  std::string Upload(const std::string& destination, const std::string& data) {
    // httplib sends Params as a url-encoded form, so characters such as '&', '=' and '%' in the
    // data arrive escaped and must come back as they were.
    httplib::Params form{{"dest_pathname", destination}, {"data", data}};
    auto result = client_->Post("/query.php?upload_metrics=1&qhu=query", form);
    return result ? result->body : "(no reply)";
  }

  int PackageLogLines() {
    std::lock_guard<std::mutex> guard(log_lock_);
    return static_cast<int>(
        std::count_if(log_.begin(), log_.end(), [](const std::string& line) {
          // Counts only GET lines for package paths; HEADs and queries do not match the prefix.
          return line.find("GET /packages/") == 0;
        }));
  }

  std::string Control(const std::string& switches) {
    auto result = client_->Get(("/control?" + switches).c_str());
    return result ? result->body : "(no reply)";
  }

  // The log outlives the server, whose threads write to it.
  std::mutex log_lock_;
  std::vector<std::string> log_;
  // Members are destroyed in reverse order: client_ first, then server_, whose threads end, then
  // temp_ and log_, so the folders and the log outlive every request.
  TempFolder temp_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DevServerTest, HighestVersionWithAZipAnswersTheVersionQuery) {
  // The whole reply: the marker line, a comment naming the topic, then a [VALUES] section with one
  // key per line. The extra tz parameter does not change it.
  EXPECT_EQ(
      "#56A7DFD7\n# latest package of topic demo\n[VALUES]\n"
      "get_package_version_success=1\npackage_version=12\n"
      "package_url=/packages/demo/12/new.zip\npackage_filename=new.zip\n",
      Query("get_package_version=1&topic_name=demo&tz=UTC"));
  // a.zip is chosen though b.zip was written first, so the choice does not follow the order the
  // files were made.
  EXPECT_NE(std::string::npos, Query("get_package_version=1&topic_name=other")
                                   .find("package_filename=a.zip\n"));
}

TEST_F(DevServerTest, UnknownTopicsAndQueriesAreErrorReplies) {
  // A missing topic, no topic at all, ".." as topic, an escaped "/" climbing out of packages, and
  // an unknown query: each reply starts with the marker and an ERROR section.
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
  // 17 is the length of "new package bytes"; a HEAD states it without sending a body.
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
  // stored_bytes counts the decoded data, "one\ntwo\n&=%": 3 + 1 + 3 + 1 + 3 = 11 bytes. The
  // missing folders Logs/Installer are made, and the space in the name is kept.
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
    // fault=none comes first in the same request, so each case runs with its own fault alone;
    // repeated fault parameters apply in order.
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
  // The control reply names the faults now active.
  EXPECT_EQ("faults: status=500\n", status->body);
  auto failed = client_->Get("/packages/demo/12/new.zip");
  ASSERT_TRUE(failed);
  EXPECT_EQ(500, failed->status);
  // An unknown word is refused with 400 and leaves the status fault set before it in place, as the
  // check of faults() shows.
  auto bad = client_->Post("/control?fault=sometimes", "", "text/plain");
  ASSERT_TRUE(bad);
  EXPECT_EQ(400, bad->status);
  EXPECT_EQ(500, server_->faults().status);
}

TEST_F(DevServerTest, MissingPackagesAreStillNamedButNotServed) {
  auto set = client_->Post("/control?fault=missing", "", "text/plain");
  ASSERT_TRUE(set);
  EXPECT_EQ("faults: missing\n", set->body);
  // With missing set, the query still offers the package, but HEAD and GET of it answer 404.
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
        "delay=20", "rate=100", "cut=0", "filename=a=b/..", "version=-7",
        "replysize=2000000", "cutreply=0", "stall=10"}) {
    // A value is taken after the first '=', so "filename=a=b/.." sets the name "a=b/..", which
    // DescribeFaults gives back unchanged.
    EXPECT_TRUE(ApplyFaultSwitch(word, &faults)) << word;
  }
  EXPECT_EQ(
      "offline error nomarker comments garbage status=404 delay=20 rate=100 "
      "cut=0 filename=a=b/.. version=-7 replysize=2000000 cutreply=0 stall=10",
      DescribeFaults(faults));
  for (const char* word :
       {"status=99", "status=abc", "rate=0", "cut=-1", "delay=", "slow", "",
        "filename=", "version", "replysize=-1", "cutreply=x", "stall="}) {
    EXPECT_FALSE(ApplyFaultSwitch(word, &faults)) << word;
  }
  // "none" clears every switch set before it.
  EXPECT_TRUE(ApplyFaultSwitch("none", &faults));
  EXPECT_EQ("none", DescribeFaults(faults));
}

TEST_F(DevServerTest, LogsOneLinePerRequest) {
  Query("get_package_version=1&topic_name=demo");
  client_->Head("/packages/demo/12/new.zip");
  // Stop waits for the server's threads, so after it each request's log line has been written.
  server_->Stop();
  std::lock_guard<std::mutex> guard(log_lock_);
  ASSERT_EQ(2u, log_.size());
  // Two connections may answer in either order.
  std::sort(log_.begin(), log_.end());
  EXPECT_EQ(0u, log_[0].find("GET /query.php?get_package_version=1&"
                             "topic_name=demo 200"))
      << log_[0];
  // A log line starts with the method, the path with its query, and the status.
  EXPECT_EQ(0u, log_[1].find("HEAD /packages/demo/12/new.zip 200")) << log_[1];
}

TEST_F(DevServerTest, HeadOfAHugePackageReadsNothingAndGetStreamsIt) {
  // Sparse: 1.5 GB that take no disk.
  const std::string folder = temp_.Join("packages/huge/1");
  boost::filesystem::create_directories(folder);
  // resize_file extends the empty file with a hole: 1536 MiB that take no disk and read as zeros.
  const long size = 1536 * kMiB;
  WriteFile(folder + "/huge.zip", "");
  boost::filesystem::resize_file(folder + "/huge.zip",
                                 static_cast<uintmax_t>(size));
  const long before = ResidentBytes();
  auto head = client_->Head("/packages/huge/1/huge.zip");
  ASSERT_TRUE(head);
  EXPECT_EQ(200, head->status);
  EXPECT_EQ(std::to_string(size), head->get_header_value("Content-Length"));
  if (kResidentSizeTells) {
    // A HEAD that read the file into memory would add far more than 64 MiB to the resident size.
    EXPECT_LT(ResidentBytes() - before, 64 * kMiB);
  }

  // A GET sends from the start at once; the first 256 MiB are enough to
  // see that the file is not held in memory.
  long received = 0;
  bool all_zero = true;
  // The receiver returns false once 256 MiB arrived, which makes httplib stop the transfer; the
  // last chunk can carry received past the limit, hence the GE check.
  client_->Get(
      "/packages/huge/1/huge.zip", [&](const char* data, size_t length) {
        // The sparse file reads as zeros only, so any other byte means the server sent something
        // other than the file.
        all_zero = all_zero && std::all_of(data, data + length,
                                           [](char c) { return c == 0; });
        received += static_cast<long>(length);
        return received < 256 * kMiB;
      });
  EXPECT_GE(received, 256 * kMiB);
  EXPECT_TRUE(all_zero);
  if (kResidentSizeTells) {
    EXPECT_LT(ResidentBytes() - before, 64 * kMiB);
  }
}

TEST_F(DevServerTest, StreamedPackagesAndSignaturesKeepTheirBytesAndFaults) {
  // The pattern's period of 251 bytes shares no factor with any power of two, and i / 65536 shifts
  // it every 64 KiB, so a repeated, skipped or shifted block of power-of-two size changes the
  // body.
  std::string bytes(3 * kMiB + 123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 65536) % 251);
  Package("big", "2", "big.zip", bytes);
  // A signature file beside the package is served from the same folder, and the query still names
  // the zip alone.
  Package("big", "2", "big.zip.minisig", "untrusted comment: x\nRWQ...\n");
  EXPECT_NE(std::string::npos, Query("get_package_version=1&topic_name=big")
                                   .find("package_url=/packages/big/2/big.zip\n"
                                         "package_filename=big.zip\n"));
  auto get = client_->Get("/packages/big/2/big.zip");
  ASSERT_TRUE(get);
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing two 3 MiB strings.
  EXPECT_TRUE(get->body == bytes) << "differs, size " << get->body.size();
  auto signature = client_->Get("/packages/big/2/big.zip.minisig");
  ASSERT_TRUE(signature);
  EXPECT_EQ(200, signature->status);
  EXPECT_EQ("untrusted comment: x\nRWQ...\n", signature->body);
  auto head = client_->Head("/packages/big/2/big.zip.minisig");
  ASSERT_TRUE(head);
  // 28 is the length of "untrusted comment: x\nRWQ...\n": 20 + 1 + 6 + 1 bytes.
  EXPECT_EQ("28", head->get_header_value("Content-Length"));

  // A cut transfer announces the whole file and ends after the cut.
  Control("cut=100000");
  long received = 0;
  auto cut =
      client_->Get("/packages/big/2/big.zip", [&](const char*, size_t length) {
        received += static_cast<long>(length);
        return true;
      });
  EXPECT_FALSE(cut);
  EXPECT_EQ(100000, received);
  // Control sends its text as the query string, so "none&missing" clears the cut and then sets
  // missing, which removes the signature as well as the zip.
  Control("none&missing");
  for (const char* path :
       {"/packages/big/2/big.zip", "/packages/big/2/big.zip.minisig"}) {
    auto missing = client_->Get(path);
    ASSERT_TRUE(missing) << path;
    EXPECT_EQ(404, missing->status) << path;
  }
}

TEST_F(DevServerTest, UploadsUpTo16MiBAreAcceptedAndLargerAreRefused) {
  // The form body is exactly kDevServerMaxBody bytes, the largest accepted; the data fills
  // whatever the field names leave.
  const std::string form = "dest_pathname=Logs/big.txt&data=";
  const std::string fits =
      form +
      std::string(static_cast<size_t>(kDevServerMaxBody) - form.size(), 'a');
  auto accepted = client_->Post("/query.php?upload_metrics=1", fits,
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(200, accepted->status);
  // stored_bytes counts the data field alone, not the field names.
  EXPECT_EQ("#56A7DFD7\n[VALUES]\nupload_metrics_success=1\nstored_bytes=" +
                std::to_string(fits.size() - form.size()) + "\n",
            accepted->body);
  EXPECT_EQ(fits.size() - form.size(),
            boost::filesystem::file_size(temp_.Join("uploads/Logs/big.txt")));

  // One byte over the limit is refused with 413, and the file stored by the accepted upload keeps
  // its size, so a refused body writes nothing.
  auto refused = client_->Post("/query.php?upload_metrics=1", fits + "b",
                               "application/x-www-form-urlencoded");
  ASSERT_TRUE(refused);
  EXPECT_EQ(413, refused->status);
  EXPECT_EQ(
      "#56A7DFD7\n[ERROR: request body larger than 16777216 bytes "
      "refused]\n",
      refused->body);
  EXPECT_EQ(fits.size() - form.size(),
            boost::filesystem::file_size(temp_.Join("uploads/Logs/big.txt")));
}

TEST_F(DevServerTest, UploadBodiesAreReleased) {
  const std::string form = "dest_pathname=Logs/again.txt&data=";
  // Exactly 16 MiB, the largest accepted body, twelve times: 192 MiB in all.
  const std::string body = form + std::string(16 * kMiB - form.size(), 'z');
  // 16 MiB a request take seconds on a busy machine: the client's default
  // five seconds are not what this test is about.
  client_->set_read_timeout(120, 0);
  client_->set_write_timeout(120, 0);
  const long before = ResidentBytes();
  for (int i = 0; i < 12; ++i) {
    auto reply = client_->Post("/query.php?upload_metrics=1", body,
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    ASSERT_EQ(200, reply->status);
  }
  // 192 MiB went in; what stays is the kept records' share and the
  // allocator's slack.
  if (kResidentSizeTells) {
    EXPECT_LT(ResidentBytes() - before, 128 * kMiB);
  }
  // The server keeps a record of each request but its bodies only up to kDevServerKeptBodies in
  // all: the oldest is released while the newest keeps its whole body.
  const std::vector<DevServerRequest> requests = server_->Requests();
  ASSERT_EQ(12u, requests.size());
  size_t kept = 0;
  for (const DevServerRequest& request : requests)
    kept += request.body.size();
  EXPECT_LE(kept, static_cast<size_t>(kDevServerKeptBodies));
  EXPECT_TRUE(requests.front().body_released);
  EXPECT_EQ(body, requests.back().body);
}

TEST_F(DevServerTest, SlowClientsDoNotStarveOthers) {
  // Each sends one byte of its request every second: never silent for the
  // read time-out, never done.
  std::vector<std::unique_ptr<RawConnection>> slow;
  // Each slow connection starts a request with "G" and then gets another "E" every second, so none
  // is ever idle long enough for a read time-out and none ever completes.
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->Send("G"));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      // Ten sleeps of 100 ms instead of one second let the thread end within 100 ms once done is
      // set.
      for (int tick = 0; tick < 10 && !done; ++tick)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (auto& connection : slow)
        connection->Send("E");
    }
  });
  // Longer than the read time-out, so a starved request cannot pass.
  client_->set_read_timeout(8, 0);
  auto reply = client_->Get("/query.php?get_package_version=1&topic_name=demo");
  done = true;
  trickle.join();
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(200, reply->status);
  // Closing the slow connections here ends them before the fixture stops the server.
  slow.clear();
}

// Reads one whole reply (head and announced body) from `connection`; false
// when the connection closed or went quiet first.
bool ReadWholeReply(RawConnection* connection) {
  // Asks for at least one byte a round and stops once the text holds the blank line and as many
  // bytes after it as Content-Length announces: a head ending at offset 120 with length 17 needs
  // 120 + 4 + 17 = 141 bytes.
  std::string text;
  bool closed = false;
  while (!closed) {
    const std::string piece = connection->Receive(1, 5000, &closed);
    if (piece.empty() && !closed)
      return false;
    text += piece;
    const size_t end = text.find("\r\n\r\n");
    const size_t length = text.find("Content-Length: ");
    if (end != std::string::npos && length != std::string::npos &&
        text.size() >= end + 4 + std::stoul(text.substr(length + 16)))
      return true;
  }
  return false;
}

// More trickling clients than workers, each sending a byte of its request
// head every 2 s and coming straight back when it is cut off: every worker
// is held until the head's deadline frees it, and the request that waits
// in line behind them is answered then.
TEST_F(DevServerTest, TricklingHeadsAreCutAtTheirDeadline) {
  // Six more clients than the server has workers, so some wait in line with the query behind them.
  constexpr int kSlowClients = kDevServerThreads + 6;
  const std::string whole_request =
      "GET /query.php?get_package_version=1&topic_name=demo HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(slow.back()->connected());
    // One answered request on each connection the workers can take shows
    // that a worker holds it (keep-alive) before its next head trickles.
    if (i < kDevServerThreads) {
      ASSERT_TRUE(slow.back()->Send(whole_request));
      ASSERT_TRUE(ReadWholeReply(slow.back().get())) << i;
    }
    // Each connection then starts a new head with "G" that only trickles from here on.
    ASSERT_TRUE(slow.back()->Send("G"));
  }
  std::atomic<bool> done{false};
  std::atomic<int> cut{0};
  std::thread trickle([&] {
    while (!done) {
      for (int tick = 0; tick < 20 && !done; ++tick)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Every 2 s each connection is checked without waiting: one the server closed at the head
      // deadline is counted, replaced and starts a new head with "G"; any other gets the next byte
      // "E", so every worker stays held.
      for (auto& connection : slow) {
        bool closed = false;
        connection->Receive(1, 0, &closed);
        if (closed) {
          ++cut;
          connection = std::make_unique<RawConnection>(server_->port());
        }
        connection->Send(closed ? "G" : "E");
      }
    }
  });
  // Well past the deadline: a starved request cannot pass.
  client_->set_read_timeout(3 * kDevServerHeaderDeadlineSeconds, 0);
  auto reply = client_->Get("/query.php?get_package_version=1&topic_name=demo");
  done = true;
  trickle.join();
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(200, reply->status);
  EXPECT_NE(reply->body.find("new.zip"), std::string::npos) << reply->body;
  // Connections closed since the trickle thread's last round are counted too.
  for (auto& connection : slow) {
    bool closed = false;
    connection->Receive(1, 0, &closed);
    cut += closed ? 1 : 0;
  }
  // The reply waited in line behind the clients beyond the worker count;
  // its worker was free only once that many heads and one more were cut.
  EXPECT_GT(cut, kSlowClients - kDevServerThreads);
  slow.clear();
}

TEST_F(DevServerTest, ARestartBindsTheSamePortAtOnce) {
  const int port = server_->port();
  // The server closes these connections first, which leaves its side of
  // them in TIME-WAIT.
  for (int i = 0; i < 3; ++i)
    EXPECT_NE("(no reply)", Query("get_package_version=1&topic_name=demo"));
  DevServerOptions options;
  options.packages = temp_.Join("packages");
  options.uploads = temp_.Join("uploads");
  options.log_line = [](const std::string&) {};
  // Two servers never share a port.
  DevServer second(options);
  // -1 from Start means the port could not be bound while the first server holds it.
  EXPECT_EQ(-1, second.Start(port));
  server_->Stop();
  DevServer restarted(options);
  // Start returns the port it bound, so equality shows the restart did not have to wait for the
  // TIME-WAIT connections to go.
  EXPECT_EQ(port, restarted.Start(port));
  httplib::Client client("127.0.0.1", port);
  auto reply = client.Get("/query.php?get_package_version=1&topic_name=demo");
  ASSERT_TRUE(reply);
  EXPECT_EQ(200, reply->status);
}

TEST_F(DevServerTest, HostileVersionReplySwitches) {
  const std::string kQuery = "get_package_version=1&topic_name=demo";
  const std::string kUrl = "package_url=/packages/demo/12/new.zip\n";
  const struct {
    const char* control;
    const char* expected;  // a line of the reply
  } kCases[] = {
      {"filename=..%2F..%2F.bashrc", "package_filename=../../.bashrc\n"},
      {"fault=filename=a%5Cb", "package_filename=a\\b\n"},
      {"filename=..", "package_filename=..\n"},
      {"version=abc", "package_version=abc\n"},
      {"version=-7", "package_version=-7\n"},
      {"version=99999999999", "package_version=99999999999\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.control);
    EXPECT_EQ(0u, Control("none&" + std::string(c.control)).find("faults: "));
    const std::string reply = Query(kQuery);
    EXPECT_NE(std::string::npos, reply.find(c.expected)) << reply;
    EXPECT_NE(std::string::npos, reply.find(kUrl)) << reply;
  }
  // Several switches in one request apply in turn; the reply names their decoded values.
  EXPECT_EQ("faults: filename=../x version=7\n",
            Control("none&filename=..%2Fx&version=7"));
  // The package offered on another host; the name stays the real one.
  Control("none&url=http%3A%2F%2Fno-such-host.invalid%2Fa.zip");
  const std::string elsewhere = Query(kQuery);
  EXPECT_NE(std::string::npos,
            elsewhere.find("package_url=http://no-such-host.invalid/a.zip\n"
                           "package_filename=new.zip\n"))
      << elsewhere;
  // An empty filename is refused with an error text instead of the list of faults.
  EXPECT_EQ(0u, Control("filename=").find("bad fault switch"));

  // Padded to the size asked for, marker first, values intact.
  Control("none&replysize=100000");
  std::string padded = Query(kQuery);
  EXPECT_EQ(100000u, padded.size());
  EXPECT_EQ(0u, padded.find("#56A7DFD7\n#xxx"));
  EXPECT_NE(std::string::npos, padded.find("\npackage_version=12\n"));
  Control("none");
  const std::string plain = Query(kQuery);
  // Sizes just above the plain reply show that padding of one or two bytes is still reached
  // exactly.
  for (size_t extra : {0, 1, 2}) {
    Control("none&replysize=" + std::to_string(plain.size() + extra));
    padded = Query(kQuery);
    EXPECT_EQ(plain.size() + extra, padded.size());
    EXPECT_NE(std::string::npos, padded.find("\npackage_version=12\n"));
  }
  // A size below the plain reply's leaves it unchanged.
  Control("none&replysize=10");
  EXPECT_EQ(plain, Query(kQuery));
}

TEST_F(DevServerTest, CutReplyAnnouncesTheWholeLength) {
  // cutreply=20 stops the reply body after 20 bytes: "#56A7DFD7\n" and "# latest p" are ten bytes
  // each. The server then closes, though Content-Length announced the whole reply.
  EXPECT_EQ("faults: cutreply=20\n", Control("cutreply=20"));
  RawConnection connection(server_->port());
  ASSERT_TRUE(connection.Send(
      "GET /query.php?get_package_version=1&topic_name=demo HTTP/1.1\r\n"
      "Host: x\r\n\r\n"));
  const RawReply reply = ReadReply(&connection, 5000);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ("#56A7DFD7\n# latest p", reply.body);
  EXPECT_GT(reply.announced, 100);
  // Package files are whole.
  auto package = client_->Get("/packages/demo/12/new.zip");
  ASSERT_TRUE(package);
  EXPECT_EQ("new package bytes", package->body);
}

// A size request that lies about the package, and a signature that
// drips, while the package's own body stays whole and quick.
TEST_F(DevServerTest, LyingSizeAndDrippedSignatureSwitches) {
  // headsize makes a HEAD announce 400000000 bytes, while a GET still announces and sends the true
  // length. sigrate=20 sends the signature at 20 bytes a second, so it arrives one byte at a time
  // while the package comes in one 17-byte piece.
  Package("demo", "12", "new.zip.minisig", "sig!");
  EXPECT_EQ("faults: headsize=400000000 sigrate=20\n",
            Control("headsize=400000000&sigrate=20"));
  auto head = client_->Head("/packages/demo/12/new.zip");
  ASSERT_TRUE(head);
  EXPECT_EQ("400000000", head->get_header_value("Content-Length"));
  struct Case {
    const char* path;
    const char* body;
    size_t largest_piece;
  } cases[] = {
      {"/packages/demo/12/new.zip", "new package bytes", 17},
      {"/packages/demo/12/new.zip.minisig", "sig!", 1},  // 20 B/s: 1 byte
  };
  for (const Case& c : cases) {
    std::string body;
    size_t largest = 0;
    auto get = client_->Get(c.path, [&](const char* data, size_t length) {
      body.append(data, length);
      largest = std::max(largest, length);
      return true;
    });
    ASSERT_TRUE(get) << c.path;
    EXPECT_EQ(get->get_header_value("Content-Length"),
              std::to_string(std::string(c.body).size()))
        << c.path;
    EXPECT_EQ(body, c.body) << c.path;
    EXPECT_EQ(largest, c.largest_piece) << c.path;
  }
  DevServerFaults faults;
  // A negative or empty headsize and a zero sigrate are refused.
  for (const char* word : {"headsize=-1", "headsize=", "sigrate=0"})
    EXPECT_FALSE(ApplyFaultSwitch(word, &faults)) << word;
}

// Two replies at once share one link's rate, where `rate` holds for each:
// 80 KB at 100 KB/s take about 0.75 s (the last piece is on its way as its
// share begins), where each at its own 100 KB/s would end in 0.4 s.
TEST_F(DevServerTest, LinkRateIsSharedByRepliesAtOnce) {
  const std::string bytes(40000, 'x');
  Package("demo", "12", "big.zip", bytes);
  EXPECT_EQ("faults: linkrate=100000\n", Control("linkrate=100000"));
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> bodies(2);
  std::vector<std::thread> readers;
  for (std::string& body : bodies) {
    readers.emplace_back([this, &body] {
      httplib::Client client("127.0.0.1", server_->port());
      auto got = client.Get("/packages/demo/12/big.zip");
      if (got)
        body = got->body;
    });
  }
  for (std::thread& reader : readers)
    reader.join();
  const auto took = std::chrono::steady_clock::now() - started;
  for (const std::string& body : bodies)
    EXPECT_EQ(body, bytes);
  // 600 ms leaves room below the expected 0.75 s while staying above the 0.4 s that separate rates
  // would take.
  EXPECT_GE(took, std::chrono::milliseconds(600));
  DevServerFaults faults;
  // A zero link rate is refused.
  EXPECT_FALSE(ApplyFaultSwitch("linkrate=0", &faults));
}

TEST_F(DevServerTest, StalledTransferHoldsTheConnectionUntilStop) {
  // stall=10 sends the head and the first 10 body bytes, then holds the connection open without
  // sending more.
  EXPECT_EQ("faults: stall=10\n", Control("stall=10"));
  RawConnection connection(server_->port());
  ASSERT_TRUE(
      connection.Send("GET /packages/demo/12/new.zip HTTP/1.1\r\n"
                      "Host: x\r\n\r\n"));
  // ReadReply returns after one quiet second; the connection must still be open, with 17 bytes
  // announced and 10 received.
  RawReply reply = ReadReply(&connection, 1000);
  EXPECT_FALSE(reply.closed);
  EXPECT_EQ(17, reply.announced);
  EXPECT_EQ("new packa", reply.body.substr(0, 9));
  EXPECT_EQ(10u, reply.body.size());
  // A client that goes away frees its worker: more of them than there
  // are workers leave no one starved.
  for (int i = 0; i <= kDevServerThreads; ++i) {
    RawConnection leaving(server_->port());
    ASSERT_TRUE(
        leaving.Send("GET /packages/demo/12/new.zip HTTP/1.1\r\n"
                     "Host: x\r\n\r\n"));
    std::string text;
    bool closed = false;
    while (!closed && (text.find("\r\n\r\n") == std::string::npos ||
                       text.size() < text.find("\r\n\r\n") + 4 + 10)) {
      const std::string more = leaving.Receive(1, 3000, &closed);
      if (more.empty())
        break;
      text += more;
    }
    ASSERT_NE(std::string::npos, text.find("\r\n\r\nnew packa")) << i;
  }
  // The query answering within five seconds shows a worker is free again.
  client_->set_read_timeout(5, 0);
  auto query = client_->Get("/query.php?get_package_version=1&topic_name=demo");
  ASSERT_TRUE(query);
  server_->Stop();
  bool closed = false;
  // Stop closes the stalled connection: nothing more arrives and the read sees the close.
  EXPECT_EQ("", connection.Receive(1, 5000, &closed));
  EXPECT_TRUE(closed);
}

// What a GET brought back, also when the connection closed mid-body.
struct Fetched {
  // 0 when httplib gave no result, as when the connection closed mid-body; body then holds what
  // arrived before the close.
  int status = 0;  // 0: no complete reply
  httplib::Headers headers;
  std::string body;

  std::string Header(const char* name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "(none)" : it->second;
  }
};

Fetched Fetch(httplib::Client* client,
              const std::string& path,
              const httplib::Headers& headers = {}) {
  Fetched fetched;
  // The receiver appends each piece as it arrives, so a body cut short is still kept.
  auto result =
      client->Get(path.c_str(), headers, [&](const char* data, size_t length) {
        fetched.body.append(data, length);
        return true;
      });
  if (result) {
    fetched.status = result->status;
    fetched.headers = result->headers;
  }
  return fetched;
}

// A period of 251 bytes makes a body taken from the wrong offset differ from the expected slice.
std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

TEST_F(DevServerTest, SingleRangesOfPackageFiles) {
  const std::string bytes = PatternBytes(1000);
  Package("ranges", "1", "r.zip", bytes);
  const std::string path = "/packages/ranges/1/r.zip";
  auto head = client_->Head(path.c_str());
  ASSERT_TRUE(head);
  // The file's own validators, used below to build If-Range headers; the ETag must be a quoted
  // strong tag.
  const std::string etag = head->get_header_value("ETag");
  const std::string date = head->get_header_value("Last-Modified");
  ASSERT_EQ('"', etag.front()) << etag;
  ASSERT_NE("", date);
  EXPECT_EQ("bytes", head->get_header_value("Accept-Ranges"));

  const struct {
    const char* range;
    const char* if_range;  // "ETAG", "DATE", "WEAK": the file's own
    const char* faults;
    int status;
    const char* content_range;  // nullptr: none
    // first and last are inclusive offsets; 416 rows skip the body check, so their 1, 0 is never
    // read.
    size_t first, last;         // the body's bytes of the file
  } kCases[] = {
      {"bytes=10-19", nullptr, "none", 206, "bytes 10-19/1000", 10, 19},
      {"bytes=990-", nullptr, "none", 206, "bytes 990-999/1000", 990, 999},
      {"bytes=-5", nullptr, "none", 206, "bytes 995-999/1000", 995, 999},
      {"bytes=-5000", nullptr, "none", 206, "bytes 0-999/1000", 0, 999},
      {"bytes=900-5000", nullptr, "none", 206, "bytes 900-999/1000", 900, 999},
      {"bytes=999-999", nullptr, "none", 206, "bytes 999-999/1000", 999, 999},
      {"bytes=0-", nullptr, "none", 206, "bytes 0-999/1000", 0, 999},
      {"bytes=1000-", nullptr, "none", 416, "bytes */1000", 1, 0},
      {"bytes=5000-6000", nullptr, "none", 416, "bytes */1000", 1, 0},
      {"bytes=-0", nullptr, "none", 416, "bytes */1000", 1, 0},
      {"bytes=0-1,5-6", nullptr, "none", 200, nullptr, 0, 999},
      // An invalid range is ignored (the whole file), past 64 bits too; a
      // valid one past 64 bits lies beyond the end.
      {"bytes=5-2", nullptr, "none", 200, nullptr, 0, 999},
      {"items=1-2", nullptr, "none", 200, nullptr, 0, 999},
      {"bytes=30000000000000000000-20000000000000000000", nullptr, "none", 200,
       nullptr, 0, 999},
      {"bytes=20000000000000000000-30000000000000000000", nullptr, "none", 416,
       "bytes */1000", 1, 0},
      {"bytes=18446744073709551616-18446744073709551615", nullptr, "none", 200,
       nullptr, 0, 999},
      {"bytes=10-19", "ETAG", "none", 206, "bytes 10-19/1000", 10, 19},
      {"bytes=10-19", "DATE", "none", 206, "bytes 10-19/1000", 10, 19},
      {"bytes=10-19", "\"another\"", "none", 200, nullptr, 0, 999},
      {"bytes=10-19", "WEAK", "none", 200, nullptr, 0, 999},
      {"bytes=10-19", "Sat, 01 Jan 2000 00:00:00 GMT", "none", 200, nullptr, 0,
       999},
      {"bytes=10-19", nullptr, "noranges", 200, nullptr, 0, 999},
      {"bytes=1000-", nullptr, "noranges", 200, nullptr, 0, 999},
      {"bytes=500-", nullptr, "rate=20000", 206, "bytes 500-999/1000", 500,
       999},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.range) + " If-Range " +
                 (c.if_range ? c.if_range : "-") + " " + c.faults);
    Control("none&" + std::string(c.faults));
    httplib::Headers headers{{"Range", c.range}};
    if (c.if_range != nullptr) {
      const std::string token = c.if_range;
      // ETAG and DATE stand for the file's own validators and match, giving 206; WEAK adds "W/",
      // which the strong comparison rejects, so that row gets the whole file like another tag or
      // an old date.
      headers.emplace("If-Range", token == "ETAG"   ? etag
                                  : token == "DATE" ? date
                                  : token == "WEAK" ? "W/" + etag
                                                    : token);
    }
    const Fetched got = Fetch(client_.get(), path, headers);
    EXPECT_EQ(c.status, got.status);
    EXPECT_EQ(c.content_range ? c.content_range : "(none)",
              got.Header("Content-Range"));
    if (c.status == 416)
      continue;
    EXPECT_TRUE(got.body == bytes.substr(c.first, c.last - c.first + 1))
        << "body of " << got.body.size() << " bytes";
    // Partial or whole, each reply states its own body's length and the same validators as the
    // HEAD.
    EXPECT_EQ(std::to_string(got.body.size()), got.Header("Content-Length"));
    EXPECT_EQ(etag, got.Header("ETag"));
    EXPECT_EQ(date, got.Header("Last-Modified"));
    // noranges also drops the Accept-Ranges header.
    EXPECT_EQ(std::string(c.faults) == "noranges" ? "(none)" : "bytes",
              got.Header("Accept-Ranges"));
  }

  // A HEAD states the whole file whatever Range asks.
  Control("none");
  // A HEAD ignores Range: 200 with the whole length.
  auto ranged_head = client_->Head(path.c_str(), {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(ranged_head);
  EXPECT_EQ(200, ranged_head->status);
  EXPECT_EQ("1000", ranged_head->get_header_value("Content-Length"));
}

// Past 4 GiB, where an offset cut to 32 bits would send the wrong bytes;
// the file is sparse but for a marker near its end.
TEST_F(DevServerTest, RangesFarIntoAHugeFileStreamFromTheirOffset) {
  const std::string folder = temp_.Join("packages/huge/1");
  boost::filesystem::create_directories(folder);
  // 5 GiB; seeking to size - 6 and writing "marker" leaves a sparse file whose last six bytes are
  // the marker.
  const uint64_t size = 5ULL * 1024 * kMiB;
  {
    std::ofstream out(folder + "/huge.zip", std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - 6));
    out << "marker";
  }
  const long before = ResidentBytes();
  // The range starts at size - 10 = 5368709110; cut to 32 bits that would be 1073741814, inside
  // the hole, so a wrong offset sends zeros and no marker.
  const Fetched tail =
      Fetch(client_.get(), "/packages/huge/1/huge.zip",
            {{"Range", "bytes=" + std::to_string(size - 10) + "-"}});
  EXPECT_EQ(206, tail.status);
  EXPECT_EQ(std::string(4, '\0') + "marker", tail.body);
  EXPECT_EQ("bytes " + std::to_string(size - 10) + "-" +
                std::to_string(size - 1) + "/" + std::to_string(size),
            tail.Header("Content-Range"));
  // The last 300 MiB, stopped after 64 MiB: read as it goes out.
  long received = 0;
  // A suffix range of the last 300 MiB, stopped after 64 MiB: the memory check shows the range is
  // read as it is sent.
  client_->Get("/packages/huge/1/huge.zip",
               {{"Range", "bytes=-" + std::to_string(300 * kMiB)}},
               [&](const char*, size_t length) {
                 received += static_cast<long>(length);
                 return received < 64 * kMiB;
               });
  EXPECT_GE(received, 64 * kMiB);
  if (kResidentSizeTells) {
    EXPECT_LT(ResidentBytes() - before, 64 * kMiB);
  }
}

TEST_F(DevServerTest, DropCutsTheNextGetsAfterExactlyTheirBytes) {
  const std::string bytes = PatternBytes(300000);
  Package("flaky", "1", "f.zip", bytes);
  Package("flaky", "1", "f.zip.minisig", "short signature\n");
  const std::string path = "/packages/flaky/1/f.zip";
  // drop=100000,2: the next two GETs with a body longer than 100000 bytes are cut after exactly
  // 100000 body bytes; Control("") only reads the faults.
  EXPECT_EQ("faults: drop=100000,2\n", Control("drop=100000,2"));
  // Bodies no longer than the cut go out whole and leave the count.
  const Fetched signature = Fetch(client_.get(), path + ".minisig");
  EXPECT_EQ(200, signature.status);
  EXPECT_EQ("short signature\n", signature.body);
  auto head = client_->Head(path.c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ("300000", head->get_header_value("Content-Length"));
  // The short signature and the HEAD left the count at 2.
  EXPECT_EQ("faults: drop=100000,2\n", Control(""));

  Fetched cut = Fetch(client_.get(), path);
  EXPECT_EQ(0, cut.status);
  EXPECT_TRUE(cut.body == bytes.substr(0, 100000)) << cut.body.size();
  // The cut GET gives no status and takes the count from 2 to 1; the next one clears the fault.
  EXPECT_EQ("faults: drop=100000,1\n", Control(""));
  // The cut counts from the first byte of a range reply's body.
  cut = Fetch(client_.get(), path, {{"Range", "bytes=150000-"}});
  EXPECT_EQ(0, cut.status);
  EXPECT_TRUE(cut.body == bytes.substr(150000, 100000)) << cut.body.size();
  EXPECT_EQ("faults: none\n", Control(""));
  const Fetched whole = Fetch(client_.get(), path);
  EXPECT_EQ(200, whole.status);
  EXPECT_TRUE(whole.body == bytes) << whole.body.size();

  // Slowed, the cut still falls on the same byte.
  Control("drop=1000&rate=40000");
  cut = Fetch(client_.get(), path, {{"Range", "bytes=10-"}});
  EXPECT_EQ(0, cut.status);
  EXPECT_TRUE(cut.body == bytes.substr(10, 1000)) << cut.body.size();
}

TEST_F(DevServerTest, CountedStatusAsksPackageRequestsToComeBackLater) {
  const std::string path = "/packages/demo/12/new.zip";
  // status=503,2 answers the next two package requests, HEADs included, with 503; the third number
  // is the Retry-After seconds, 1 unless given.
  EXPECT_EQ("faults: status=503,2,1\n", Control("status=503,2"));
  // Queries are not package requests: answered as usual, count untouched.
  EXPECT_EQ(0u, Query("get_package_version=1&topic_name=demo")
                    .find("#56A7DFD7\n# latest package"));
  auto head = client_->Head(path.c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(503, head->status);
  EXPECT_EQ("1", head->get_header_value("Retry-After"));
  auto get = client_->Get(path.c_str());
  ASSERT_TRUE(get);
  EXPECT_EQ(503, get->status);
  EXPECT_EQ("1", get->get_header_value("Retry-After"));
  get = client_->Get(path.c_str());
  ASSERT_TRUE(get);
  EXPECT_EQ(200, get->status);
  EXPECT_EQ("new package bytes", get->body);
  EXPECT_FALSE(get->has_header("Retry-After"));
  EXPECT_EQ("faults: none\n", Control(""));

  const struct {
    const char* control;
    const char* retry_after;  // "": none
  } kCases[] = {
      {"status=503,1,7", "7"},
      {"status=429,1", "1"},
      {"status=500,1", ""},
      {"status=502,1,3", "3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.control);
    Control(c.control);
    get = client_->Get(path.c_str());
    ASSERT_TRUE(get);
    // substr(7, 3) takes the three digits after "status=".
    EXPECT_EQ(std::stoi(std::string(c.control).substr(7, 3)), get->status);
    EXPECT_EQ(c.retry_after, get->get_header_value("Retry-After"));
    // Once its count is used up, the next request is answered as usual.
    EXPECT_EQ(200, client_->Get(path.c_str())->status);
  }
}

TEST_F(DevServerTest, ValidatorsChangeWithTheFileAndTheEtagSwitch) {
  const std::string path = "/packages/demo/12/new.zip";
  const auto validators = [&] {
    auto head = client_->Head(path.c_str());
    return head ? head->get_header_value("ETag") + " | " +
                      head->get_header_value("Last-Modified")
                : "(no reply)";
  };
  const std::string original = validators();
  const std::string etag = original.substr(0, original.find(" | "));
  // etag=v2 sets the ETag to "v2", quoted, and changes Last-Modified as well.
  Control("etag=v2");
  const std::string changed = validators();
  EXPECT_EQ(0u, changed.find("\"v2\" | ")) << changed;
  // Both validators change, so a client that kept either starts over.
  EXPECT_NE(original.substr(original.find(" | ")),
            changed.substr(changed.find(" | ")));
  // The old ETag no longer matches, so the range is ignored and the whole file comes back; "v2"
  // matches, giving the bytes from offset 4.
  Fetched got =
      Fetch(client_.get(), path, {{"Range", "bytes=4-"}, {"If-Range", etag}});
  EXPECT_EQ(200, got.status);
  EXPECT_EQ("new package bytes", got.body);
  got = Fetch(client_.get(), path,
              {{"Range", "bytes=4-"}, {"If-Range", "\"v2\""}});
  EXPECT_EQ(206, got.status);
  EXPECT_EQ("package bytes", got.body);
  Control("none");
  EXPECT_EQ(original, validators());

  // Rewritten at once with as many bytes: another version all the same.
  Package("demo", "12", "new.zip", "NEW PACKAGE BYTES");
  EXPECT_NE(etag, client_->Head(path.c_str())->get_header_value("ETag"));
}

TEST_F(DevServerTest, FlakyNetworkSwitchWords) {
  const struct {
    const char* word;
    const char* described;  // nullptr: refused
  } kCases[] = {
      {"drop=10", "drop=10,1"},
      {"drop=0,3", "drop=0,3"},
      {"noranges", "noranges"},
      {"etag=abc-1", "etag=abc-1"},
      {"status=503,2", "status=503,2,1"},
      {"status=503,2,30", "status=503,2,30"},
      {"status=500,4", "status=500,4"},
      {"status=404", "status=404"},
      {"drop=", nullptr},
      {"drop=10,0", nullptr},
      {"drop=10,2,3", nullptr},
      {"drop=-1", nullptr},
      {"drop=10,", nullptr},
      {"etag=", nullptr},
      {"status=503,0", nullptr},
      {"status=503,", nullptr},
      {"status=503,1,2,3", nullptr},
      {"status=99,1", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    DevServerFaults faults;
    EXPECT_EQ(c.described != nullptr, ApplyFaultSwitch(c.word, &faults));
    EXPECT_EQ(c.described ? c.described : "none", DescribeFaults(faults));
    // What is described is taken back as it is.
    DevServerFaults again;
    // Each described form is applied again to fresh faults and must describe itself the same way.
    if (c.described != nullptr) {
      EXPECT_TRUE(ApplyFaultSwitch(c.described, &again));
      EXPECT_EQ(c.described, DescribeFaults(again));
    }
  }
  // A plain status after a counted one answers every request again.
  DevServerFaults faults;
  ASSERT_TRUE(ApplyFaultSwitch("status=503,2", &faults));
  ASSERT_TRUE(ApplyFaultSwitch("status=500", &faults));
  EXPECT_EQ("status=500", DescribeFaults(faults));
}

// The program: its options reach the same switches, and a restart on the
// port it had binds at once.
class DevServerProgramTest : public testing::Test {
 protected:
  // A test that fails before calling End still stops the child.
  ~DevServerProgramTest() override { End(); }

  // Starts the program; returns the port it printed, or -1.
  int Run(std::vector<std::string> arguments) {
    // The child's stdout goes to the pipe and the program runs with the packages and uploads
    // folders ahead of the test's own arguments. A failed exec exits with 127, so nothing is read
    // and Run returns -1. The first output line, up to 31 characters, is read as the port.
    int out[2];
    if (pipe(out) != 0)
      return -1;
    arguments.insert(arguments.begin(),
                     {DEVSERVER_PROGRAM, "--packages", temp_.Join("packages"),
                      "--uploads", temp_.Join("uploads")});
    child_ = fork();
    if (child_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (std::string& argument : arguments)
        argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* output = fdopen(out[0], "r");
    char line[32] = {};
    const bool read = fgets(line, sizeof(line), output) != nullptr;
    fclose(output);
    return read ? std::atoi(line) : -1;
  }
  // SIGTERM, then the wait status; 0 means the program exited normally with code 0.
  int End() {
    if (child_ <= 0)
      return -1;
    kill(child_, SIGTERM);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }

  TempFolder temp_;
  pid_t child_ = -1;
};

TEST_F(DevServerProgramTest, OptionsSetTheSwitchesAndARestartBindsAtOnce) {
  boost::filesystem::create_directories(temp_.Join("packages/demo/4"));
  WriteFile(temp_.Join("packages/demo/4/demo.zip"), "zip bytes");
  // --filename, --package-version and --reply-size set the filename, version and replysize
  // switches that /control describes.
  const int port = Run({"--port", "0", "--filename", "../x",
                        "--package-version", "abc", "--reply-size", "4000"});
  ASSERT_GT(port, 0);
  std::string reply;
  {
    httplib::Client client("127.0.0.1", port);
    auto result =
        client.Get("/query.php?get_package_version=1&topic_name=demo");
    ASSERT_TRUE(result);
    reply = result->body;
    auto control = client.Get("/control");
    ASSERT_TRUE(control);
    EXPECT_EQ("faults: filename=../x version=abc replysize=4000\n",
              control->body);
  }
  EXPECT_EQ(4000u, reply.size());
  EXPECT_NE(std::string::npos,
            reply.find("package_version=abc\n"
                       "package_url=/packages/demo/4/demo.zip\n"
                       "package_filename=../x\n"));
  EXPECT_EQ(0, End());

  // A restart on the port just freed must bind it at once, with --cut-reply and --stall setting
  // cutreply and stall.
  ASSERT_EQ(port, Run({"--port", std::to_string(port), "--cut-reply", "5",
                       "--stall", "3"}));
  httplib::Client client("127.0.0.1", port);
  auto control = client.Get("/control");
  ASSERT_TRUE(control);
  EXPECT_EQ("faults: cutreply=5 stall=3\n", control->body);
}

}  // namespace
