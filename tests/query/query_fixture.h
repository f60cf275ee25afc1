// Shared set-up of the query suites: a scripted fake network behind the
// transport seam, recorded reports, a controllable clock, and a fresh
// process-wide query state for every test.
#ifndef TESTS_QUERY_QUERY_FIXTURE_H_
#define TESTS_QUERY_QUERY_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "query/pending_queries.h"
#include "query/query_hooks.h"
#include "query/query_settings.h"
#include "query/reachability.h"
#include "query/reply_history.h"
#include "query/server_query.h"
#include "support/report.h"
#include "support/timing.h"

// What the fake network answers and what it saw.
struct FakeNetwork {
  bool connect_ok = true;
  bool open_ok = true;
  bool send_ok = true;
  // Replies handed out in order; the last one repeats.
  std::deque<std::string> replies{"#56A7DFD7\n[VALUES]\nok=1\n"};

  int connects = 0;
  int opens = 0;
  int sends = 0;  // send attempts, i.e. network traffic
  int closes = 0;
  std::vector<std::string> requests;  // object names opened
  std::vector<bool> posts;
  std::vector<std::string> bodies;
};

inline FakeNetwork& Network() {
  static FakeNetwork network;
  return network;
}

// Counts fake transports destroyed; an asynchronous exchange's copy
// destroys its transport last, so this tells a test the thread is done.
inline std::atomic<int>& TransportsDestroyed() {
  static std::atomic<int> count{0};
  return count;
}

class FakeTransport : public ServerQueryImpl {
 public:
  explicit FakeTransport(ServerQuery* owner) : owner_(owner) {}
  ~FakeTransport() override { ++TransportsDestroyed(); }
  void SetSecurity(int) override {}
  bool Connect() override {
    ++Network().connects;
    open_ = Network().connect_ok;
    return open_;
  }
  bool IsConnected() override { return open_; }
  bool Disconnect() override {
    open_ = false;
    return true;
  }
  bool OpenRequest(bool post) override {
    ++Network().opens;
    Network().requests.push_back(owner_->request);
    Network().posts.push_back(post);
    return Network().open_ok;
  }
  bool SendRequest(const char* body, size_t length) override {
    ++Network().sends;
    Network().bodies.push_back(std::string(body, length));
    return Network().send_ok;
  }
  bool ReadResponse(std::string& out) override {
    std::deque<std::string>& replies = Network().replies;
    out = replies.front();
    if (replies.size() > 1)
      replies.pop_front();
    return true;
  }
  void CloseRequest() override { ++Network().closes; }
  std::string GetLastErrorText() override { return "Win32 Error: [fake]"; }
  bool IsConnectionFailure() override { return true; }
  NetworkFailure LastFailure() override { return NetworkFailure(); }
  void SetOwner(ServerQuery* owner) override { owner_ = owner; }

 private:
  ServerQuery* owner_;
  bool open_ = false;
};

inline std::unique_ptr<ServerQueryImpl> MakeFakeTransport(ServerQuery* owner) {
  return std::make_unique<FakeTransport>(owner);
}

struct Reports {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> prints;
};

inline Reports& Recorded() {
  static Reports reports;
  return reports;
}

inline std::chrono::steady_clock::time_point& FakeNow() {
  static std::chrono::steady_clock::time_point now;
  return now;
}

// True when some recorded error contains `text`.
inline bool HasError(const std::string& text) {
  for (const std::string& error : Recorded().errors) {
    if (error.find(text) != std::string::npos)
      return true;
  }
  return false;
}

class QueryTest : public testing::Test {
 protected:
  void SetUp() override {
    Network() = FakeNetwork();
    Recorded() = Reports();
    ErrorHook = [](const std::string& text) {
      Recorded().errors.push_back(text);
    };
    WarningHook = [](const std::string& text) {
      Recorded().warnings.push_back(text);
    };
    PrintHook = [](const std::string& text) {
      Recorded().prints.push_back(text);
    };
    SetTimingClockForTesting([] { return FakeNow(); });
    SetServerQueryTransportFactory(&MakeFakeTransport);
    ServerQuery::ResetSharedStateForTesting();
    SetRegistryName("TarnwickApp");
    SetInetHost("127.0.0.1");
  }

  void TearDown() override {
    SetServerQueryTransportFactory(nullptr);
    SetTimingClockForTesting(nullptr);
    SetNetworkPermissionHook(nullptr);
    SetConnectionStateHook(nullptr);
    SetOnlineStateHook(nullptr);
    SetPendingFolderHook(nullptr);
    SetAppSettingHook(nullptr);
    ServerQuery::SharedPendingQueries().ResetForTesting();
    ErrorHook = nullptr;
    WarningHook = nullptr;
    PrintHook = nullptr;
  }

  // A synchronous send without history or saving, as the installer does.
  static bool SendPlain(ServerQuery& query) {
    return query.Send(nullptr, false, false, true, false);
  }
};

#endif  // TESTS_QUERY_QUERY_FIXTURE_H_
