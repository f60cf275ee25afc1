// Replies a misbehaving or hostile service gives, through the real
// transport: too large, cut short, endless, silent, and long texts that must
// not fill the log.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "canned_server.h"
#include "query/curl/server_query_curl_impl.h"
#include "query_fixture.h"
#include "raw_server.h"

namespace {

constexpr char kMarker[] = "#56A7DFD7\n";
constexpr size_t kHugeReply = 512u * 1024 * 1024;

// A 512 MB reply of one line; with `announced` its Content-Length says so,
// without it the body simply runs until the connection closes.
RawServer::Script HugeReply(bool announced) {
  return [announced](int fd, const std::atomic<bool>& stopping) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    head += announced ? "Content-Length: " + std::to_string(kHugeReply) + "\r\n"
                      : std::string("Connection: close\r\n");
    const std::string start = std::string(kMarker) + "[VALUES]\nv=";
    if (!RawServer::Write(fd, head + "\r\n" + start))
      return;
    const std::string chunk(64 * 1024, 'x');
    for (size_t sent = start.size(); sent < kHugeReply && !stopping;
         sent += chunk.size()) {
      if (!RawServer::Write(fd, chunk))
        return;
    }
  };
}

// Announces the whole body but closes after `keep` bytes of it.
RawServer::Script CutReply(std::string body, size_t keep) {
  return [body, keep](int fd, const std::atomic<bool>&) {
    RawServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" +
                             body.substr(0, keep));
  };
}

// Accepts and reads the request, then says nothing until the client goes.
void Silent(int fd, const std::atomic<bool>& stopping) {
  while (!stopping && RawServer::PeerStays(fd, 50)) {
  }
}

// A header that never ends, a few bytes a second: never silent long enough
// for the no-bytes limit to end the exchange.
void Trickle(int fd, const std::atomic<bool>& stopping) {
  if (!RawServer::Write(fd, "HTTP/1.1 200 OK\r\nX-Slow: "))
    return;
  while (!stopping && RawServer::PeerStays(fd, 200)) {
    if (!RawServer::Write(fd, "a"))
      return;
  }
}

// The process's peak resident size in KiB.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

class HostileReplyTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    SetServerQueryTransportFactory(nullptr);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy",
                             "ALL_PROXY", "https_proxy", "HTTPS_PROXY"}) {
      unsetenv(name);
    }
  }

  static void UseHost(int port) {
    SetInetHost("127.0.0.1:" + std::to_string(port));
  }

  static bool SendVersionQuery(ServerQuery& query) {
    query.AddParam("get_package_version");
    query.AddParam("topic_name", "demo");
    return query.Send(nullptr, true, false, true, false);
  }

  static const std::string* FindError(const std::string& text) {
    for (const std::string& error : Recorded().errors) {
      if (error.find(text) != std::string::npos)
        return &error;
    }
    return nullptr;
  }
};

TEST_F(HostileReplyTest, HugeReplyFailsAtTheCapWithoutBeingKept) {
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced length" : "no length");
    Recorded() = Reports();
    RawServer server(HugeReply(announced));
    UseHost(server.port());

    // The peak is measured in a child of its own, so nothing this process
    // did before can hide it. The child answers with its growth in MiB and
    // whether its send succeeded.
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(channel[0]);
      const long before = PeakKib();
      ServerQuery query;
      const long sent = SendVersionQuery(query) ? 1 : 0;
      const long answer[2] = {before < 0 ? -1 : (PeakKib() - before) / 1024,
                              sent};
      (void)!write(channel[1], answer, sizeof(answer));
      _exit(0);
    }
    close(channel[1]);
    long answer[2] = {-2, -2};
    EXPECT_EQ(static_cast<ssize_t>(sizeof(answer)),
              read(channel[0], answer, sizeof(answer)));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A reply kept whole would need 512 MiB at least; a few MiB are the
    // capped reply and its copies.
    EXPECT_GE(answer[0], 0);
    EXPECT_LT(answer[0], 100);
    EXPECT_EQ(0, answer[1]) << "the huge reply was taken";

    ServerQuery query;
    EXPECT_FALSE(SendVersionQuery(query));
    EXPECT_EQ(kQuerySendFailed, query.errorCode);
    EXPECT_TRUE(query.values.empty());
    EXPECT_TRUE(HasError("the reply is larger than the limit of 1048576 bytes"))
        << (Recorded().errors.empty() ? "" : Recorded().errors[0]);
    // The service answered: not a connection that failed.
    EXPECT_EQ(0, ServerQuery::SharedReachability().failed_connections());
  }
}

TEST_F(HostileReplyTest, ReplyJustBelowTheCapIsTaken) {
  std::string body = std::string(kMarker) + "[VALUES]\nv=";
  body += std::string(kQueryReplyLimit - body.size() - 1, 'x') + "\n";
  ASSERT_EQ(kQueryReplyLimit, body.size());
  RawServer server(CutReply(body, body.size()));
  UseHost(server.port());
  ServerQuery query;
  EXPECT_TRUE(SendVersionQuery(query));
  EXPECT_EQ(kQueryReplyLimit - 22, std::string(query.Get("v")).size());
}

TEST_F(HostileReplyTest, CutReplyIsAFailedSendAndNeverParsed) {
  const std::string body =
      std::string(kMarker) + "[VALUES]\npackage_version=12\n";
  const struct {
    size_t keep;
    const char* error;
  } kCases[] = {
      // "package_version=1": a different, valid-looking value.
      {body.size() - 2, "the reply ended after 36 of its 38 bytes"},
      {0, "the reply ended after 0 of its 38 bytes"},
      {body.size() - 1, "the reply ended after 37 of its 38 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keep);
    Recorded() = Reports();
    RawServer server(CutReply(body, c.keep));
    UseHost(server.port());
    ServerQuery query;
    EXPECT_FALSE(SendVersionQuery(query));
    EXPECT_EQ(kQuerySendFailed, query.errorCode);
    EXPECT_TRUE(query.values.empty());
    const std::string* error = FindError(c.error);
    ASSERT_NE(nullptr, error)
        << (Recorded().errors.empty() ? "" : Recorded().errors[0]);
    EXPECT_NE(std::string::npos, error->find("(the connection closed early)"));
    EXPECT_EQ(0, ServerQuery::SharedReachability().failed_connections());
  }
}

TEST_F(HostileReplyTest, TimeLimitEndsAnExchangeWhateverTheServiceDoes) {
  const struct {
    const char* name;
    RawServer::Script script;
  } kCases[] = {{"silent", Silent}, {"trickle", Trickle}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ServerQuery::SharedReachability().ResetForTesting();
    RawServer server(c.script);
    UseHost(server.port());
    ServerQuery query;
    query.timeLimitMs = 1500;
    // Without the limit the trickle would hold this send forever; the
    // suite's own deadline catches that.
    EXPECT_FALSE(SendVersionQuery(query));
    EXPECT_EQ(kQuerySendFailed, query.errorCode);
    // The limit's own reason, not a connection that timed out.
    EXPECT_EQ(NetworkFailure::Kind::kDeadline, query.failure.kind);
    EXPECT_EQ(2, query.failure.seconds);
  }
}

TEST_F(HostileReplyTest, ReceivedTextIsQuotedAtMostFourKilobytes) {
  const std::string filler(200000, 'y');
  const struct {
    std::string body;
    const char* error;
    size_t left_out;
  } kCases[] = {
      {"<html>" + filler, "Response dump:", filler.size() + 6 - kQuoteLimit},
      {std::string(kMarker) + "#\n", "No valid data found", 0},
      {std::string(kMarker) + "[ERROR " + filler + "]\n",
       "ProcessResponse(): Query failed: [ERROR",
       filler.size() + 9 - kQuoteLimit},
      {std::string(kMarker) + "[BOGUS" + filler + "]\n", "Invalid ReadType [",
       filler.size() + 7 - kQuoteLimit},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    Recorded() = Reports();
    CannedServer server(c.body);
    UseHost(server.port());
    ServerQuery query;
    SendVersionQuery(query);
    const std::string* error = FindError(c.error);
    ASSERT_NE(nullptr, error);
    EXPECT_LT(error->size(), kQuoteLimit + 400);
    const std::string note = "[... " + std::to_string(c.left_out) +
                             " more bytes received, not shown]";
    EXPECT_EQ(c.left_out != 0, error->find(note) != std::string::npos)
        << error->substr(error->size() > 200 ? error->size() - 200 : 0);
    for (const std::string& text : Recorded().errors)
      EXPECT_LT(text.size(), kQuoteLimit + 400);
  }
}

}  // namespace
