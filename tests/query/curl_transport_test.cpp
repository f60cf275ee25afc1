#include "query/curl/server_query_curl_impl.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "canned_server.h"
#include "query/reply_protocol.h"
#include "query_fixture.h"
#include "tests/common/temp_folder.h"
#include "tools/devserver/dev_server.h"

namespace {

class CurlTransportTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    SetServerQueryTransportFactory(nullptr);
    // The loopback server must be reached directly.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy",
                             "ALL_PROXY", "https_proxy", "HTTPS_PROXY"}) {
      unsetenv(name);
    }
    fs_packages_ = temp_.Join("packages");
    boost::filesystem::create_directories(fs_packages_ + "/demo/4");
    WriteFile(fs_packages_ + "/demo/4/demo-4.zip", "PK");
    DevServerOptions options;
    options.packages = fs_packages_;
    options.uploads = temp_.Join("uploads");
    options.log_line = [](const std::string&) {};
    server_ = std::make_unique<DevServer>(options);
    ASSERT_GT(server_->Start(0), 0);
    UseHost(server_->port());
  }

  static void UseHost(int port) {
    SetInetHost("127.0.0.1:" + std::to_string(port));
  }

  void SetFault(const std::string& fault) {
    DevServerFaults faults;
    ASSERT_TRUE(ApplyFaultSwitch(fault, &faults));
    server_->SetFaults(faults);
  }

  static std::string Header(const DevServerRequest& request,
                            const std::string& name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? "(none)" : found->second;
  }

  // A port nothing listens on: bound once, then closed again.
  static int DeadPort() {
    DevServerOptions options;
    options.log_line = [](const std::string&) {};
    DevServer closed(options);
    const int port = closed.Start(0);
    closed.Stop();
    return port;
  }

  TempFolder temp_;
  std::string fs_packages_;
  std::unique_ptr<DevServer> server_;
};

TEST_F(CurlTransportTest, VersionQueryIsAPlainGetAndConnectSendsNothing) {
  SetRegistryName("Quillon Demo");
  ServerQuery query;
  query.AddParam("get_package_version");
  query.AddParam("topic_name", "demo");
  EXPECT_TRUE(server_->Requests().empty());
  ASSERT_TRUE(query.Send(nullptr, true, false, true, false));
  EXPECT_STREQ("4", query.Get("package_version"));
  EXPECT_STREQ("/packages/demo/4/demo-4.zip", query.Get("package_url"));
  EXPECT_STREQ("demo-4.zip", query.Get("package_filename"));
  EXPECT_TRUE(ParseFlag(query.Get("get_package_version_success")));

  const std::vector<DevServerRequest> requests = server_->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("GET", requests[0].method);
  EXPECT_EQ(query.request, requests[0].target);
  EXPECT_EQ("(none)", Header(requests[0], "Content-Type"));
  EXPECT_EQ("Quillon Demo", Header(requests[0], "User-Agent"));
  EXPECT_EQ("*/*", Header(requests[0], "Accept"));
  EXPECT_EQ("", requests[0].body);
}

TEST_F(CurlTransportTest, FormFieldsArePostedWithTheOneHeader) {
  ServerQuery query;
  query.AddParam("upload_metrics");
  query.AddPostParam("dest_pathname", "Logs/a.txt");
  query.AddPostParam("data", std::string(3000, 'x') + "\n");
  ASSERT_TRUE(SendPlain(query));
  const std::vector<DevServerRequest> requests = server_->Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ(0u, requests[0].target.find("/query.php?upload_metrics=1&qhk="));
  EXPECT_EQ("application/x-www-form-urlencoded",
            Header(requests[0], "Content-Type"));
  EXPECT_EQ("(none)", Header(requests[0], "Expect"));
  EXPECT_EQ("dest_pathname=Logs%2fa.txt&data=" + std::string(3000, 'x') + "%0a",
            requests[0].body);
  EXPECT_EQ(std::string(3000, 'x') + "\n",
            ReadFile(temp_.Join("uploads/Logs/a.txt")));
}

TEST_F(CurlTransportTest, MisbehavingServiceGivesTheRightCodes) {
  const struct {
    const char* fault;
    int code;
  } kCases[] = {
      {"offline", 7}, {"error", 5},      {"nomarker", 8},   {"comments", 9},
      {"garbage", 8}, {"status=404", 8}, {"status=500", 8}, {"cut=0", 3},
      {"cut=12", 3},  {"rate=4000", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    SetFault(c.fault);
    ServerQuery query;
    query.AddParam("get_package_version");
    query.AddParam("topic_name", "demo");
    EXPECT_EQ(c.code == 0, SendPlain(query));
    EXPECT_EQ(c.code, query.errorCode);
  }
  // Each of them reached the service, so none counts as a failed send.
  EXPECT_EQ(0, ServerQuery::SharedReachability().failed_connections());
}

// What the failure box tells the user comes from here: each way the
// service can let a query down is told apart, with the service's words.
TEST_F(CurlTransportTest, FailuresAreToldApart) {
  using Kind = NetworkFailure::Kind;
  const struct {
    const char* fault;
    Kind kind;
    long status;
    const char* message;
  } kCases[] = {
      {"offline", Kind::kOfflineReply, 0, "maintenance"},
      {"error", Kind::kErrorReply, 0, "fault switch error is on"},
      {"garbage", Kind::kNotAReply, 0, ""},
      {"nomarker", Kind::kNotAReply, 0, ""},
      {"status=404", Kind::kHttpStatus, 404, ""},
      {"status=503", Kind::kHttpStatus, 503, ""},
      {"cut=12", Kind::kCut, 0, ""},
      {"none", Kind::kNone, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    SetFault(c.fault);
    ServerQuery query;
    query.AddParam("get_package_version");
    query.AddParam("topic_name", "demo");
    SendPlain(query);
    EXPECT_EQ(c.kind, query.failure.kind);
    EXPECT_EQ(c.status, query.failure.status);
    EXPECT_EQ(c.message, query.failure.message);
  }

  const int dead = DeadPort();
  UseHost(dead);
  {
    ServerQuery query;
    EXPECT_FALSE(SendPlain(query));
    EXPECT_EQ(Kind::kRefused, query.failure.kind);
    EXPECT_EQ("127.0.0.1", query.failure.host);
    EXPECT_EQ(dead, query.failure.port);
  }
  SetInetHost("no-such-host.invalid:8080");
  {
    ServerQuery query;
    EXPECT_FALSE(SendPlain(query));
    EXPECT_EQ(Kind::kNameNotFound, query.failure.kind);
    EXPECT_EQ("no-such-host.invalid", query.failure.host);
  }
  UseHost(server_->port());
  SetFault("delay=5000");
  {
    ServerQuery query;
    query.timeLimitMs = 300;
    EXPECT_FALSE(SendPlain(query));
    EXPECT_EQ(Kind::kDeadline, query.failure.kind);
    EXPECT_EQ(server_->port(), query.failure.port);
  }
}

TEST_F(CurlTransportTest, RepliesKeepCarriageReturnsAndStopChunksAtNul) {
  {
    CannedServer canned("#56A7DFD7\r\n[VALUES]\r\na=1\r\n");
    UseHost(canned.port());
    ServerQuery query;
    EXPECT_TRUE(SendPlain(query));
    EXPECT_TRUE(query.values.empty());
    EXPECT_TRUE(HasError("Invalid ReadType [[VALUES]\r]"));
  }
  {
    // The NUL cuts its 1491-byte chunk short; the next chunk still counts.
    std::string body = "#56A7DFD7\n[VALUES]\na=1";
    body += std::string("\0lost\n", 6);
    body += std::string(1491 - body.size(), '#');
    body += "\nb=2\n";
    CannedServer canned(body);
    UseHost(canned.port());
    ServerQuery query;
    EXPECT_TRUE(SendPlain(query));
    EXPECT_EQ((QueryValues{{"a", "1"}, {"b", "2"}}), query.values);
  }
}

TEST_F(CurlTransportTest, ServiceThatIsDownIsGivenUpAndRetriedAfterTheWait) {
  const int live = server_->port();
  UseHost(DeadPort());
  for (int i = 1; i <= 3; ++i) {
    ServerQuery query;
    EXPECT_FALSE(SendPlain(query));
    EXPECT_EQ(3, query.errorCode);
    EXPECT_EQ(i, ServerQuery::SharedReachability().failed_connections());
  }
  EXPECT_TRUE(HasError("Could not send request: \"/query.php?qhk="));
  EXPECT_TRUE(HasError("\"; Last Error:Win32 Error: ["));
  EXPECT_TRUE(HasError("Unable to contact server after 3 tries"));

  // Even a live service is not tried until the wait is over.
  UseHost(live);
  {
    ServerQuery query;
    EXPECT_FALSE(SendPlain(query));
    EXPECT_EQ(2, query.errorCode);
    EXPECT_TRUE(server_->Requests().empty());
  }
  FakeNow() += std::chrono::seconds(601);
  ServerQuery query;
  query.AddParam("get_package_version");
  query.AddParam("topic_name", "demo");
  EXPECT_TRUE(SendPlain(query));
  EXPECT_EQ(1u, server_->Requests().size());
  EXPECT_TRUE(ServerQuery::SharedReachability().connected());
}

TEST_F(CurlTransportTest, SecurityChoosesPortAndScheme) {
  SetInetHost("127.0.0.1");
  const struct {
    int security;
    int port;
    bool secure;
    const char* error;
  } kCases[] = {
      {-1, 80, false, nullptr},
      {0, 80, false, nullptr},
      {1, 443, true, nullptr},
      {7, 80, false,
       "ServerQueryCurlImpl::SetSecurity(): Invalid security value 7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.security);
    Recorded() = Reports();
    ServerQueryCurlImpl transport(nullptr);
    transport.SetSecurity(c.security);
    EXPECT_EQ(c.port, transport.port());
    EXPECT_EQ(c.secure, transport.secure());
    EXPECT_EQ(c.error != nullptr, HasError(c.error ? c.error : "?"));
  }
}

TEST_F(CurlTransportTest, SecurityIsRefusedOnceConnected) {
  SetInetHost("127.0.0.1");
  ServerQueryCurlImpl transport(nullptr);
  transport.SetSecurity(0);
  ASSERT_TRUE(transport.Connect());
  transport.SetSecurity(1);
  EXPECT_EQ(80, transport.port());
  EXPECT_FALSE(transport.secure());
  EXPECT_TRUE(
      HasError("ServerQueryCurlImpl::SetSecurity(): Cannot set "
               "security; connection is already open"));
}

TEST_F(CurlTransportTest, PortInTheHostOverridesTheDefault) {
  const struct {
    const char* host;
    int security;
    const char* url;
  } kCases[] = {
      {"127.0.0.1:8765", 0, "http://127.0.0.1:8765/query.php?x"},
      {"example.test", 1, "https://example.test:443/query.php?x"},
      {"example.test:8443", 1, "https://example.test:8443/query.php?x"},
      {"[::1]:9000", 0, "http://[::1]:9000/query.php?x"},
      {"host:99999", 0, "http://host:99999:80/query.php?x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    SetInetHost(c.host);
    ServerQuery owner;
    owner.request = "/query.php?x";
    ServerQueryCurlImpl transport(&owner);
    transport.SetSecurity(c.security);
    ASSERT_TRUE(transport.Connect());
    ASSERT_TRUE(transport.OpenRequest(false));
    EXPECT_EQ(c.url, transport.url());
  }
}

bool g_allowed = false;

TEST_F(CurlTransportTest, PermissionHookIsAskedOnlyWhenItMatters) {
  SetNetworkPermissionHook([] { return g_allowed; });
  g_allowed = false;
  ServerQuery owner;
  EXPECT_FALSE(owner.transport->IsConnected());
  {
    ServerQueryCurlImpl transport(&owner);
    EXPECT_FALSE(transport.Connect());
    owner.askBeforeConnecting = false;
    EXPECT_TRUE(transport.Connect());
  }
  {
    owner.askBeforeConnecting = true;
    ServerQuery::SharedReachability().StartRetry();
    ServerQueryCurlImpl transport(&owner);
    EXPECT_TRUE(transport.Connect());
    ServerQuery::SharedReachability().EndExchange();
  }
  EXPECT_TRUE(Recorded().errors.empty());
}

// Plays certificate failures without a TLS server.
class ScriptedTransport : public ServerQueryCurlImpl {
 public:
  ScriptedTransport(ServerQuery* owner, std::vector<Outcome> outcomes)
      : ServerQueryCurlImpl(owner), outcomes_(std::move(outcomes)) {}
  std::vector<bool> attempts;

 protected:
  Outcome Transfer(bool ignore_unknown_authority) override {
    attempts.push_back(ignore_unknown_authority);
    return outcomes_.at(attempts.size() - 1);
  }

 private:
  std::vector<Outcome> outcomes_;
};

TEST_F(CurlTransportTest, UnknownAuthorityGetsExactlyOneMoreAttempt) {
  using O = ScriptedTransport;
  const struct {
    std::vector<ScriptedTransport::Outcome> outcomes;
    bool sent;
    std::vector<bool> attempts;
  } kCases[] = {
      {{O::Outcome::kUnknownAuthority, O::Outcome::kSent}, true, {false, true}},
      {{O::Outcome::kUnknownAuthority, O::Outcome::kUnknownAuthority},
       false,
       {false, true}},
      {{O::Outcome::kUnknownAuthority, O::Outcome::kFailed},
       false,
       {false, true}},
      {{O::Outcome::kFailed}, false, {false}},
      {{O::Outcome::kSent}, true, {false}},
  };
  for (const auto& c : kCases) {
    Recorded() = Reports();
    ServerQuery owner;
    owner.request = "/query.php?x";
    ScriptedTransport transport(&owner, c.outcomes);
    transport.SetSecurity(1);
    ASSERT_TRUE(transport.Connect());
    ASSERT_TRUE(transport.OpenRequest(false));
    EXPECT_EQ(c.sent, transport.SendRequest("", 0));
    EXPECT_EQ(c.attempts, transport.attempts);
    const std::vector<std::string> note{
        "HttpFile::SendRequest(): HttpSendRequest failed due to invalid CA; "
        "retrying..."};
    EXPECT_EQ(c.attempts.size() == 2 ? note : std::vector<std::string>(),
              Recorded().prints);
  }
}

}  // namespace
