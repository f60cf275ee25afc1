// The release service over HTTP, in-process: the version replies as the
// installer's own reply parser reads them, the store's files with ranges,
// and log uploads with their caps.
#include "service/release_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "query/query_encoding.h"
#include "query/reply_protocol.h"
#include "query/server_query.h"
#include "service/failed_run_log.h"
#include "service/version_reply.h"
#include "tests/service/service_fixture.h"

namespace {

constexpr char kVersionQuery[] =
    "/query.php?get_package_version=1&topic_name=demo&qhk=0123&qhu=query&"
    "qhp=x&tz=Europe%2fBerlin";

// The reply as the installer reads it.
struct ParsedReply {
  bool marker = false;
  bool succeeded = false;
  int error_code = 0;
  QueryValues values;
};

ParsedReply Parse(const std::string& body) {
  ParsedReply parsed;
  parsed.marker = StartsWithReplyMarker(body);
  ServerQuery query;
  parsed.succeeded = query.ProcessResponse(body, false);
  parsed.error_code = query.errorCode;
  parsed.values = query.values;
  return parsed;
}

std::string Form(const std::string& destination, const std::string& data) {
  return "dest_pathname=" + UrlEncode(destination) + "&data=" + UrlEncode(data);
}

// A raw connection to the server from `source` (any address of 127/8).
int Connect(int port, const char* source = "127.0.0.1") {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(
      connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return sock;
}

void Send(int sock, const std::string& text) {
  ASSERT_EQ(send(sock, text.data(), text.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(text.size()));
}

// Reads until the reply's body of `length` bytes is in; the reply's text.
std::string ReadReply(int sock) {
  std::string reply;
  char buffer[4096];
  while (true) {
    const size_t end = reply.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = reply.find("Content-Length: ");
      const size_t length = std::stoul(reply.substr(at + 16));
      if (reply.size() >= end + 4 + length)
        return reply;
    }
    const ssize_t got = recv(sock, buffer, sizeof(buffer), 0);
    if (got <= 0)
      return reply;
    reply.append(buffer, static_cast<size_t>(got));
  }
}

// True once the server has closed `sock` (end of stream or reset); waits
// at most `seconds`, a bound that only guards against a hang.
bool ClosedByServer(int sock, int seconds = 60) {
  timeval timeout{seconds, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  char buffer[4096];
  while (true) {
    const ssize_t got = recv(sock, buffer, sizeof(buffer), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
      return true;
    if (got < 0)
      return false;
  }
}

class ReleaseServerTest : public ServiceFixture {};

TEST_F(ReleaseServerTest, TheVersionReplyIsWhatTheInstallerReads) {
  Publish(1);
  Publish(2);
  StartServer();
  auto reply = Client().Get(kVersionQuery);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body,
            "#56A7DFD7\n"
            "# latest package of topic demo\n"
            "[VALUES]\n"
            "get_package_version_success=1\n"
            "package_version=2\n"
            "package_url=/packages/demo/2/Lumenfield-2.zip\n"
            "package_filename=Lumenfield-2.zip\n");
  const ParsedReply parsed = Parse(reply->body);
  EXPECT_TRUE(parsed.marker);
  EXPECT_TRUE(parsed.succeeded);
  EXPECT_EQ(parsed.values.at("package_version"), "2");
  EXPECT_EQ(parsed.values.at("package_filename"), "Lumenfield-2.zip");
}

TEST_F(ReleaseServerTest, UnknownTopicsAndBadParametersGetAnErrorReply) {
  Publish(1);
  StartServer();
  struct Case {
    std::string target;
    std::string error_line;
  } cases[] = {
      {"/query.php?get_package_version=1&topic_name=nothing",
       "[ERROR: unknown topic nothing]"},
      {"/query.php?get_package_version=1", "[ERROR: unknown topic]"},
      // A line feed in the topic must not start a line of the reply.
      {"/query.php?get_package_version=1&topic_name=x%0A%5BVALUES%5D%0A"
       "package_version%3D9",
       "[ERROR: unknown topic]"},
      {"/query.php?get_package_version=1&topic_name=..%2F..",
       "[ERROR: unknown topic]"},
      {"/query.php?something_else=1", "[ERROR: unknown query]"},
  };
  for (const Case& c : cases) {
    auto reply = Client().Get(c.target);
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->body, "#56A7DFD7\n" + c.error_line + "\n") << c.target;
    const ParsedReply parsed = Parse(reply->body);
    EXPECT_FALSE(parsed.succeeded) << c.target;
    EXPECT_EQ(parsed.error_code, kQueryErrorReply) << c.target;
  }
}

TEST_F(ReleaseServerTest, AReleaseAddedLaterIsOfferedSoonAfter) {
  Publish(1);
  StartServer();
  ASSERT_EQ(Parse(Client().Get(kVersionQuery)->body).values["package_version"],
            "1");
  Publish(2);
  // The cache reads the releases again within a second; the deadline only
  // guards against a hang.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string offered;
  while (offered != "2" && std::chrono::steady_clock::now() < deadline) {
    offered =
        Parse(Client().Get(kVersionQuery)->body).values["package_version"];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(offered, "2");
}

TEST_F(ReleaseServerTest, PackageBaseUrlAndReleasesTheInstallerWouldRefuse) {
  Publish(1);
  std::string error;
  // Written to the database directly: `add` never records such releases,
  // but a database edited by hand may hold them.
  ASSERT_TRUE(storage_->AddRelease(
      {"huge", 4294967296, "a.zip", 1, 1, false, ""}, false, &error));
  ASSERT_TRUE(storage_->AddRelease({"badname", 3, "..", 1, 1, false, ""}, false,
                                   &error));
  ReleaseServerOptions options;
  options.package_base_url = "https://cdn.example.org/files/";
  StartServer(options);
  auto reply = Client().Get(kVersionQuery);
  EXPECT_EQ(Parse(reply->body).values["package_url"],
            "https://cdn.example.org/files/demo/1/Lumenfield-1.zip");
  for (const char* topic : {"huge", "badname"}) {
    reply = Client().Get(
        std::string("/query.php?get_package_version=1&topic_name=") + topic);
    EXPECT_EQ(reply->body, ErrorReply(std::string("no release of topic ") +
                                      topic + " can be offered"));
  }
}

TEST_F(ReleaseServerTest, StoreFilesAnswerRangesAndValidators) {
  Publish(1);
  StartServer();
  const std::string path = "/packages/demo/1/Lumenfield-1.zip";
  const std::string whole = ReadFile(DemoFolder(1) + "/Lumenfield-1.zip");
  const size_t size = whole.size();
  auto head = Client().Head(path);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(size));
  EXPECT_TRUE(head->body.empty());
  const std::string etag = head->get_header_value("ETag");
  const std::string modified = head->get_header_value("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());

  struct Case {
    std::string range;
    std::string if_range;
    int status;
    size_t offset;  // of the body in the file
    size_t length;
  } cases[] = {
      {"", "", 200, 0, size},
      {"bytes=0-0", "", 206, 0, 1},
      {"bytes=1000-1999", "", 206, 1000, 1000},
      {"bytes=-1", "", 206, size - 1, 1},
      {"bytes=100-", "", 206, 100, size - 100},
      {"bytes=10-99999999", "", 206, 10, size - 10},
      {"bytes=" + std::to_string(size) + "-", "", 416, 0, 0},
      {"bytes=0-0,5-6", "", 200, 0, size},  // one range only
      // Malformed: the whole file, as for no Range at all.
      {"bytes=abc", "", 200, 0, size},
      {"bytes=1-a", "", 200, 0, size},
      {"bytes=--5", "", 200, 0, size},
      {"bytes=5-1", "", 200, 0, size},
      {"bytes=-", "", 200, 0, size},
      {"bytes=1-2-3", "", 200, 0, size},
      {"bytes 0-5", "", 200, 0, size},
      {"items=0-5", "", 200, 0, size},
      {"bytes=5-9", etag, 206, 5, 5},
      {"bytes=5-9", modified, 206, 5, 5},
      {"bytes=5-9", "\"an-older-etag\"", 200, 0, size},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (!c.range.empty())
      headers.emplace("Range", c.range);
    if (!c.if_range.empty())
      headers.emplace("If-Range", c.if_range);
    auto reply = Client().Get(path, headers);
    ASSERT_TRUE(reply) << c.range;
    EXPECT_EQ(reply->status, c.status) << c.range << " " << c.if_range;
    EXPECT_EQ(reply->body, whole.substr(c.offset, c.length))
        << c.range << " " << c.if_range;
    if (c.status == 206) {
      EXPECT_EQ(reply->get_header_value("Content-Range"),
                "bytes " + std::to_string(c.offset) + "-" +
                    std::to_string(c.offset + c.length - 1) + "/" +
                    std::to_string(size));
    }
    if (c.status == 416) {
      EXPECT_EQ(reply->get_header_value("Content-Range"),
                "bytes */" + std::to_string(size));
    }
    EXPECT_EQ(reply->get_header_value("ETag"), etag);
  }
  // The same package published again at once: it is offered at a new
  // URL, and the old one keeps its file and validator for the clients
  // that are still fetching it.
  Publish(1, "demo", true);
  const std::string replaced = "/packages/demo/1/r1/Lumenfield-1.zip";
  // Offered within a second; the deadline only guards against a hang.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string offered;
  while (offered != replaced && std::chrono::steady_clock::now() < deadline) {
    offered = Parse(Client().Get(kVersionQuery)->body).values["package_url"];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(offered, replaced);
  auto again = Client().Head(replaced);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_NE(again->get_header_value("ETag"), etag);
  auto stale = Client().Get(path, {{"Range", "bytes=5-9"}, {"If-Range", etag}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 206);
  auto signature = Client().Get(path + ".minisig");
  EXPECT_EQ(signature->body,
            ReadFile(DemoFolder(1) + "/Lumenfield-1.zip.minisig"));
}

TEST_F(ReleaseServerTest, NothingOutsideTheStoreIsServed) {
  Publish(1);
  WriteFile(folder_.Join("secret.txt"), "secret");
  // A file `add` is still writing.
  WriteFile(store_ + "/demo/1/.Lumenfield-1.zip.partial", "secret");
  boost::filesystem::create_directories(store_ + "/demo/1/.r1");
  WriteFile(store_ + "/demo/1/.r1/Lumenfield-1.zip", "secret");
  StartServer();
  for (const char* path :
       {"/packages/demo/1/.Lumenfield-1.zip.partial",
        "/packages/demo/1/%2ELumenfield-1.zip.partial",
        "/packages/demo/1/.r1/Lumenfield-1.zip", "/packages/demo/1/r1/%2e%2e",
        "/packages/demo/1/a/b/c", "/packages/demo/1/..%2F..%2F..%2Fsecret.txt",
        "/packages/../secret.txt", "/packages/demo/1", "/packages/demo/x/a.zip",
        "/packages/demo/1/missing.zip", "/packages/%2e%2e/1/secret.txt",
        "/packages/demo/1/Lumenfield-1.zip/x", "/service.db"}) {
    auto reply = Client().Get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 404) << path;
    EXPECT_EQ(reply->body.find("secret"), std::string::npos) << path;
  }
}

TEST_F(ReleaseServerTest, AnUploadIsStoredWithItsSignatureAndNetwork) {
  StartServer();
  const std::string log =
      "[2026/12/13 10:41:36] Start Download: /packages/demo/7/demo-7.zip, "
      "/home/a/Temp/demo-7.zip, /home/a/Cores/C, 1, 0\n"
      "[2026/12/13 10:41:36] ERROR: RunHeaders(): Error in retrieving headers "
      "for /home/a/Temp/demo-7.zip : HTTP status 404\n\n"
      "[2026/12/13 10:41:37] ERROR: a second error\n";
  auto reply = Client().Post("/query.php?upload_metrics=1&qhk=1",
                             Form("Logs/x - demo - C.txt", log),
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body,
            "#56A7DFD7\n[VALUES]\nupload_metrics_success=1\nstored_bytes=" +
                std::to_string(log.size()) + "\n");
  std::vector<LogUpload> uploads;
  std::string error;
  ASSERT_TRUE(storage_->RecentUploads(10, &uploads, &error)) << error;
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].text, log);
  EXPECT_EQ(uploads[0].size, static_cast<int64_t>(log.size()));
  EXPECT_EQ(uploads[0].time, now_);
  EXPECT_EQ(uploads[0].address, "127.0.0.0/24");
  EXPECT_EQ(uploads[0].product, "demo");
  EXPECT_EQ(uploads[0].version, "7");
  EXPECT_EQ(uploads[0].destination, "Logs/x - demo - C.txt");
  EXPECT_EQ(uploads[0].signature,
            "RunHeaders(): Error in retrieving headers for <path> : HTTP "
            "status N");
}

TEST_F(ReleaseServerTest, HostileUploadsAreRefusedOrStoredAsPlainText) {
  StartServer();
  struct Case {
    std::string name;
    std::string body;
    std::string type;
    int status;
    std::string stored;  // the text kept, when accepted
  } cases[] = {
      {"NUL bytes and invalid UTF-8",
       Form("d", std::string("ERROR: a\0b \xff\xc3(", 14)),
       "application/x-www-form-urlencoded", 200,
       "ERROR: a\xef\xbf\xbd"
       "b \xef\xbf\xbd\xef\xbf\xbd("},
      {"markup", Form("d", "ERROR: <script>alert(1)</script>"),
       "application/x-www-form-urlencoded", 200,
       "ERROR: <script>alert(1)</script>"},
      {"no data field", "dest_pathname=d", "application/x-www-form-urlencoded",
       400, ""},
      {"a field twice", "dest_pathname=d&data=a&data=b",
       "application/x-www-form-urlencoded", 400, ""},
      {"multipart", "--b\r\n\r\n--b--\r\n", "multipart/form-data; boundary=b",
       415, ""},
      {"too large", Form("d", std::string(kMaxUploadBody, 'x')),
       "application/x-www-form-urlencoded", 413, ""},
  };
  for (const Case& c : cases) {
    std::vector<LogUpload> before;
    std::string error;
    ASSERT_TRUE(storage_->RecentUploads(1, &before, &error));
    auto reply = Client().Post("/query.php?upload_metrics=1", c.body, c.type);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_TRUE(StartsWithReplyMarker(reply->body)) << c.name;
    std::vector<LogUpload> after;
    ASSERT_TRUE(storage_->RecentUploads(1, &after, &error));
    if (c.status != 200) {
      EXPECT_EQ(after.size(), before.size()) << c.name;
      if (!after.empty()) {
        EXPECT_EQ(after[0].id, before[0].id) << c.name;
      }
      continue;
    }
    ASSERT_EQ(after.size(), 1u) << c.name;
    EXPECT_EQ(after[0].text, c.stored) << c.name;
  }
}

// Logs older than --keep-days go at the next pruning (at most once a
// minute, after an upload), whatever else arrives.
TEST_F(ReleaseServerTest, OldLogsArePrunedAfterKeepDays) {
  ReleaseServerOptions options;
  options.keep_days = 2;
  StartServer(options);
  auto upload = [this](const std::string& text) {
    auto reply = Client().Post("/query.php?upload_metrics=1",
                               Form("d", "ERROR: " + text),
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
  };
  upload("old");
  now_ += 86400;
  upload("one day later");
  now_ += 2 * 86400 - 100;
  upload("the old one is two days and a bit old");
  std::vector<LogUpload> uploads;
  std::string error;
  ASSERT_TRUE(storage_->RecentUploads(10, &uploads, &error));
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].signature, "one day later");
}

// Bodies being received count against one budget; an upload that would
// pass it is refused, and the budget is given back after each upload.
TEST_F(ReleaseServerTest, UploadsBeyondTheBytesInFlightAreRefused) {
  ReleaseServerOptions options;
  options.upload_bytes_in_flight = 4096;
  StartServer(options);
  for (int round = 0; round < 3; ++round) {
    auto small = Client().Post("/query.php?upload_metrics=1",
                               Form("d", std::string(3000, 'x')),
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200) << round;
  }
  auto large = Client().Post("/query.php?upload_metrics=1",
                             Form("d", std::string(5000, 'x')),
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 503);
  EXPECT_EQ(Parse(large->body).error_code, kQueryErrorReply);
  std::vector<LogUpload> uploads;
  std::string error;
  ASSERT_TRUE(storage_->RecentUploads(10, &uploads, &error));
  EXPECT_EQ(uploads.size(), 3u);
}

TEST_F(ReleaseServerTest, TheSixtyFirstUploadOfAMinuteIsRefused) {
  StartServer();
  for (int at = 0; at < kUploadsPerMinute; ++at) {
    auto reply =
        Client().Post("/query.php?upload_metrics=1", Form("d", "ERROR: x"),
                      "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << at;
  }
  auto refused =
      Client().Post("/query.php?upload_metrics=1", Form("d", "ERROR: x"),
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(Parse(refused->body).error_code, kQueryErrorReply);
  std::vector<LogUpload> uploads;
  std::string error;
  ASSERT_TRUE(storage_->RecentUploads(1000, &uploads, &error));
  EXPECT_EQ(uploads.size(), static_cast<size_t>(kUploadsPerMinute));
  // The version query is not limited.
  EXPECT_EQ(Client().Get(kVersionQuery)->status, 200);
}

TEST_F(ReleaseServerTest, EveryRequestGetsOneLogLine) {
  Publish(1);
  StartServer();
  const size_t reply_size = Client().Get(kVersionQuery)->body.size();
  Client().Head("/packages/demo/1/Lumenfield-1.zip");
  // The line is written after the reply went out; the deadline only guards
  // against a hang.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Lines().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Each line is written after its reply went out, so two requests on two
  // connections may log in either order.
  std::vector<std::string> lines = Lines();
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET /query.php 200 127.0.0.0/24 in 0 out " +
                          std::to_string(reply_size));
  EXPECT_EQ(lines[1].find("HEAD /packages/demo/1/Lumenfield-1.zip 200 "), 0u)
      << lines[1];
}

// A path decoded into control characters must not start a line of the
// request log of its own.
TEST_F(ReleaseServerTest, ControlCharactersInAPathAreEscapedInTheLog) {
  StartServer();
  auto reply = Client().Get("/packages/x%0aGET%20/forged%20200%09x%5cy%00%ff");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Lines().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0],
            "GET /packages/x\\x0aGET\\x20/forged\\x20200\\x09x\\x5cy\\x00\\xff "
            "404 127.0.0.0/24 in 0 out 13");
}

// Seventy clients of each slow kind at once (a head that trickles, a
// reader that reads nothing of a large package, a kept-alive connection
// that sends nothing more) hold sockets, not workers: a new query is
// answered at once. The client's time-out is far below the deadlines that
// would free a worker held by one of them.
TEST_F(ReleaseServerTest, SlowClientsOfEveryKindLeaveRoomForTheOthers) {
  Publish(1);
  WriteFile(store_ + "/demo/1/large.bin", std::string(16 << 20, 'x'));
  ReleaseServerOptions options;
  options.limits.connections_per_address = 1000;
  StartServer(options);
  std::vector<int> slow;
  // The kept-alive ones first: each is answered before the others arrive.
  for (int at = 0; at < 70; ++at) {
    const int idle = Connect(port_);
    Send(idle,
         std::string("GET ") + kVersionQuery + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(ReadReply(idle).find("package_version=1"), std::string::npos);
    slow.push_back(idle);
  }
  for (int at = 0; at < 70; ++at) {
    const int trickling = Connect(port_);
    Send(trickling, "GET /query.php?get_package_version=1 HTTP/1.1\r\nHo");
    slow.push_back(trickling);
    const int reader = Connect(port_);
    int small = 4096;
    setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    Send(reader, "GET /packages/demo/1/large.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    slow.push_back(reader);
  }
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  auto reply = client.Get(kVersionQuery);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(Parse(reply->body).values["package_version"], "1");
  for (int sock : slow)
    close(sock);
}

// Each deadline closes a connection that misses it: a head that trickles,
// a body below the minimum rate, and, under pressure, a kept-alive
// connection that waits for nothing.
TEST_F(ReleaseServerTest, DeadlinesCloseSlowConnections) {
  ReleaseServerOptions options;
  options.limits.head_ms = 300;
  options.limits.body_window_ms = 300;
  options.limits.body_window_bytes = 1000;
  options.limits.idle_ms = 600000;
  options.limits.idle_under_pressure_ms = 100;
  options.limits.pressure_connections = 2;
  StartServer(options);
  const std::string head =
      std::string("GET ") + kVersionQuery +
      " HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(400, 'a') + "\r\n\r\n";
  const int trickling = Connect(port_);
  size_t sent = 0;
  // A byte each 20 ms would take 9 s for the whole head.
  while (sent < head.size() &&
         send(trickling, head.data() + sent, 1, MSG_NOSIGNAL) == 1) {
    ++sent;
    pollfd ready{trickling, POLLIN, 0};
    if (poll(&ready, 1, 20) > 0)
      break;
  }
  EXPECT_TRUE(ClosedByServer(trickling));
  EXPECT_LT(sent, head.size());
  close(trickling);

  const int slow_body = Connect(port_);
  Send(slow_body,
       "POST /query.php?upload_metrics=1 HTTP/1.1\r\nHost: x\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 100000\r\n\r\n");
  sent = 0;
  while (sent < 100000 &&
         send(slow_body, "dddddddddd", 10, MSG_NOSIGNAL) == 10) {
    sent += 10;
    pollfd ready{slow_body, POLLIN, 0};
    if (poll(&ready, 1, 20) > 0)
      break;
  }
  EXPECT_TRUE(ClosedByServer(slow_body));
  EXPECT_LT(sent, 100000u);
  close(slow_body);

  std::vector<int> idle;
  for (int at = 0; at < 3; ++at) {
    idle.push_back(Connect(port_));
    Send(idle.back(), head);
    EXPECT_NE(ReadReply(idle.back()).find("200 OK"), std::string::npos);
  }
  for (int sock : idle) {
    EXPECT_TRUE(ClosedByServer(sock));
    close(sock);
  }
}

// An HTTP/1.0 client that asks to keep the connection waits for the word
// that it may; without it, it would wait for the connection to close.
TEST_F(ReleaseServerTest, AnHttp10ClientIsToldTheConnectionStaysOpen) {
  Publish(1);
  StartServer();
  const int sock = Connect(port_);
  for (int request = 0; request < 2; ++request) {
    Send(sock, std::string("GET ") + kVersionQuery +
                   " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const std::string reply = ReadReply(sock);
    EXPECT_NE(reply.find("\r\nConnection: keep-alive\r\n"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find("package_version=1"), std::string::npos);
  }
  close(sock);
}

// Past the cap of connections from one address, a new one is closed at
// once; another address is still served.
TEST_F(ReleaseServerTest, ConnectionsPerAddressAreCapped) {
  Publish(1);
  ReleaseServerOptions options;
  options.limits.connections_per_address = 3;
  StartServer(options);
  const std::string query =
      std::string("GET ") + kVersionQuery + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> held;
  for (int at = 0; at < 3; ++at) {
    held.push_back(Connect(port_));
    Send(held.back(), query);
    EXPECT_NE(ReadReply(held.back()).find("200 OK"), std::string::npos);
  }
  const int fourth = Connect(port_);
  EXPECT_TRUE(ClosedByServer(fourth));
  close(fourth);
  const int other = Connect(port_, "127.0.0.2");
  Send(other, query);
  EXPECT_NE(ReadReply(other).find("package_version=1"), std::string::npos);
  close(other);
  // A connection that closes gives its place back.
  close(held.back());
  held.pop_back();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string reply;
  while (reply.find("200 OK") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    const int again = Connect(port_);
    send(again, query.data(), query.size(), MSG_NOSIGNAL);
    reply = ReadReply(again);
    close(again);
  }
  EXPECT_NE(reply.find("200 OK"), std::string::npos);
  for (int sock : held)
    close(sock);
}

// A request whose body is still arriving when Stop is called is answered
// before Stop returns.
TEST_F(ReleaseServerTest, StopFinishesTheRequestsInFlight) {
  StartServer();
  const int sock = Connect(port_);
  const std::string body = Form("d", "ERROR: stopped");
  const std::string head =
      "POST /query.php?upload_metrics=1 HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  const std::string first = head + body.substr(0, 5);
  ASSERT_EQ(send(sock, first.data(), first.size(), 0),
            static_cast<ssize_t>(first.size()));
  // Nothing tells when a worker has taken the connection; a pause lets it
  // start reading the body. Then Stop runs on another thread while the
  // rest of the body is still to come.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::thread stopper([this] { server_->Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string rest = body.substr(5);
  ASSERT_EQ(send(sock, rest.data(), rest.size(), 0),
            static_cast<ssize_t>(rest.size()));
  std::string reply;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = recv(sock, buffer, sizeof(buffer), 0)) > 0)
    reply.append(buffer, static_cast<size_t>(got));
  close(sock);
  stopper.join();
  EXPECT_EQ(reply.find("HTTP/1.1 200"), 0u) << reply;
  EXPECT_NE(reply.find("upload_metrics_success=1"), std::string::npos);
  std::vector<LogUpload> uploads;
  std::string error;
  ASSERT_TRUE(storage_->RecentUploads(10, &uploads, &error));
  EXPECT_EQ(uploads.size(), 1u);
}

}  // namespace
