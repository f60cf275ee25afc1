/*
 * Drives ServerQuery through the fixture's fake network and fake clock to check the reachability
 * state that all queries share, and the fallback on remembered replies. Failed sends are counted
 * in ServerQuery::SharedReachability. The third failed send marks the service unreachable and
 * starts a wait, during which queries are refused before reaching the network. The first send
 * after the wait either restores the connection or starts a new wait. The history tests store a
 * good reply, break the network in one way per case, and check whether that reply is served or the
 * failure code stays.
 */
#include <gtest/gtest.h>

#include "query/reachability.h"
#include "query/server_query.h"
#include "query_fixture.h"

namespace {

class ReachabilityTest : public QueryTest {
 protected:
  // Returns only the error code. Per the assertions below, 3 marks a send that failed on the
  // network and 2 a send refused while the service is unreachable.
  static int SendOnce() {
    ServerQuery query;
    SendPlain(query);
    return query.errorCode;
  }
};

// Global because the hook below is a lambda without captures, so it can reach the list only this
// way.
std::vector<int> g_connection_states;

TEST_F(ReachabilityTest, ThreeFailedSendsStopTrafficUntilTheWaitIsOver) {
  // The list outlives each test, so earlier entries must go.
  g_connection_states.clear();
  SetConnectionStateHook(
      [](int state) { g_connection_states.push_back(state); });
  Network().send_ok = false;
  EXPECT_EQ(3, SendOnce());
  EXPECT_EQ(3, SendOnce());
  // Two failed sends are still below the limit, so the state holds and no timeout is reported yet.
  EXPECT_TRUE(ServerQuery::SharedReachability().connected());
  EXPECT_FALSE(HasError("ConnectionTimeout"));
  EXPECT_EQ(3, SendOnce());
  EXPECT_FALSE(ServerQuery::SharedReachability().connected());
  EXPECT_TRUE(HasError(
      "ServerQuery:ConnectionTimeout(): Unable to contact server after 3 "
      "tries; the server may be down."));
  // Over three failures the hook fired once, with 0, on the change to unreachable.
  EXPECT_EQ(std::vector<int>{0}, g_connection_states);
  EXPECT_EQ(3, Network().sends);

  // Not attempted at all while the wait runs, exactly 600 s included.
  FakeNow() += std::chrono::seconds(600);
  // The send count stays at 3, so the refused query never reached the network.
  EXPECT_EQ(2, SendOnce());
  EXPECT_EQ(3, Network().sends);
  EXPECT_TRUE(
      HasError("ServerQuery::RunQuery(): Not connected, and request is "
               "not saveable to history"));

  // A failed retry declares the service unreachable again at once.
  FakeNow() += std::chrono::milliseconds(1);
  // At 600.001 s the wait is over, and exactly one retry goes out (sends 3 to 4).
  EXPECT_EQ(3, SendOnce());
  EXPECT_EQ(4, Network().sends);
  EXPECT_FALSE(ServerQuery::SharedReachability().connected());
  EXPECT_FALSE(ServerQuery::SharedReachability().retrying());
  // The count carries on from 3 to 4 rather than restarting after the wait.
  EXPECT_TRUE(HasError("after 4 tries"));
  // A new wait begins at the failed retry, so the very next send is refused.
  EXPECT_EQ(2, SendOnce());

  // A good retry makes it reachable again and resets the count.
  FakeNow() += std::chrono::seconds(601);
  Network().send_ok = true;
  EXPECT_EQ(0, SendOnce());
  EXPECT_TRUE(ServerQuery::SharedReachability().connected());
  EXPECT_EQ(0, ServerQuery::SharedReachability().failed_connections());
  // The hook saw 0 at the third failure, 0 again at the failed retry, and 1 on recovery.
  EXPECT_EQ((std::vector<int>{0, 0, 1}), g_connection_states);
}

TEST_F(ReachabilityTest, OpenFailuresAndBadRepliesDoNotCount) {
  Network().open_ok = false;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(4, SendOnce());
  Network().open_ok = true;
  Network().replies = {"#56A7DFD7\n[OFFLINE]\n"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(7, SendOnce());
  EXPECT_EQ(0, ServerQuery::SharedReachability().failed_connections());
  EXPECT_TRUE(ServerQuery::SharedReachability().connected());
  // Eight attempts and eight closes: each transport is closed even when its open failed.
  EXPECT_EQ(8, Network().closes);
}

TEST_F(ReachabilityTest, OfflineReplyReportsOnlyWhenAsked) {
  Network().replies = {"#56A7DFD7\n[OFFLINE maintenance]\n"};
  ServerQuery query;
  query.reportErrors = false;
  EXPECT_FALSE(SendPlain(query));
  EXPECT_EQ(7, query.errorCode);
  // With reportErrors off the code is still set, but nothing is recorded.
  EXPECT_TRUE(Recorded().errors.empty());
}

class HistoryTest : public QueryTest {
 protected:
  // The parameter is the same on every call, because a remembered reply is matched by the
  // parameter string.
  static bool SendWithHistory(ServerQuery& query) {
    query.AddParam("topic_name", "t");
    return query.Send(nullptr, false, true, true, false);
  }
};

TEST_F(HistoryTest, EachFailureFallsBackOnTheRememberedReply) {
  Network().replies = {"#56A7DFD7\n[VALUES]\nversion=7\n"};
  {
    ServerQuery query;
    // Stores the reply that holds version=7 for the failures below.
    ASSERT_TRUE(SendWithHistory(query));
  }
  const struct {
    const char* name;
    void (*break_network)();
  } kFailures[] = {
      {"send", [] { Network().send_ok = false; }},
      {"open", [] { Network().open_ok = false; }},
      {"offline", [] { Network().replies = {"#56A7DFD7\n[OFFLINE]\n"}; }},
      {"not connected", [] { Network().connect_ok = false; }},
  };
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.name);
    // A fresh fake network and reachability state keep one case's failures out of the next.
    Network() = FakeNetwork();
    ServerQuery::SharedReachability().ResetForTesting();
    failure.break_network();
    // Clears earlier reports so each case can require that nothing is recorded.
    Recorded() = Reports();
    ServerQuery query;
    EXPECT_TRUE(SendWithHistory(query));
    // The remembered reply masks the failure: the code is 0 and the old value is served.
    EXPECT_EQ(0, query.errorCode);
    EXPECT_STREQ("7", query.Get("version"));
    EXPECT_TRUE(Recorded().errors.empty());
  }
}

TEST_F(HistoryTest, WithoutARememberedReplyTheCodeStays) {
  const struct {
    int code;
    void (*break_network)();
  } kFailures[] = {
      {2, [] { Network().connect_ok = false; }},
      {3, [] { Network().send_ok = false; }},
      {4, [] { Network().open_ok = false; }},
      {7, [] { Network().replies = {"#56A7DFD7\n[OFFLINE]\n"}; }},
  };
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.code);
    Network() = FakeNetwork();
    failure.break_network();
    Recorded() = Reports();
    ServerQuery query;
    EXPECT_FALSE(SendWithHistory(query));
    EXPECT_EQ(failure.code, query.errorCode);
    ASSERT_EQ(1u, Recorded().errors.size());
    // The error must begin with this text; the rest of the parameter string, such as the digest,
    // follows it.
    EXPECT_EQ(0u, Recorded().errors[0].find(
                      "ServerQuery::TryHistory(): Error " +
                      std::to_string(failure.code) +
                      "; cannot fall back on saved historical query result "
                      "for \"topic_name=t&qhk="));
  }
}

TEST_F(HistoryTest, OnlyAnIdenticalParameterStringMatches) {
  Network().replies = {"#56A7DFD7\n[VALUES]\nversion=7\n"};
  {
    ServerQuery query;
    ASSERT_TRUE(SendWithHistory(query));
  }
  Network().send_ok = false;
  // Every setting, the time zone among them, now reads UTC, so the tz parameter and with it the
  // whole parameter string differ from the stored one.
  SetAppSettingHook([](const std::string&) { return std::string("UTC"); });
  ServerQuery query;
  EXPECT_FALSE(SendWithHistory(query));
  // No stored reply matches, so the failed send keeps code 3.
  EXPECT_EQ(3, query.errorCode);
}

}  // namespace
