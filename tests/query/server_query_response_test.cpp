/*
 * Feeds replies through the fake network and checks how ServerQuery parses them. Each reply must
 * begin with an exact marker line. Header lines in brackets choose where the following name=value
 * lines go, or end the query as an error or offline reply. Each test checks the code, the values,
 * the rows and the messages a reply leaves behind. ReplyTest gives each test one query object, and
 * Exchange sends it with a single reply. The last tests cover Get, ProcessResponse called
 * directly, and what a second send on the same object keeps.
 */
#include <gtest/gtest.h>

#include "query/reply_protocol.h"
#include "query/server_query.h"
#include "query_fixture.h"

namespace {

class ReplyTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    query_ = std::make_unique<ServerQuery>();
  }

  // Sends one query that receives `reply` from the fake network.
  bool Exchange(const std::string& reply) {
    Network().replies = {reply};
    return SendPlain(*query_);
  }
  // Made in SetUp, once the fake network is in place.
  std::unique_ptr<ServerQuery> query_;
};

// Any byte before the marker, such as a byte-order mark, a space or a server notice, gives code 8,
// as does a marker in another case. A marker with no data gives 9. So do comment and blank lines,
// even with a tab before the '#'.
TEST_F(ReplyTest, RejectedRepliesLeaveTheirCodeAndNoValues) {
  const struct {
    const char* name;
    std::string reply;
    int code;
    const char* error;
  } kCases[] = {
      {"empty", "", 8, "Could not ensure response"},
      {"byte-order mark", "\xEF\xBB\xBF#56A7DFD7\n[VALUES]\na=1\n", 8,
       "Could not ensure response"},
      {"space first", " #56A7DFD7\n[VALUES]\na=1\n", 8,
       "Could not ensure response"},
      {"notice first", "<b>Notice</b>: x\n#56A7DFD7\n[VALUES]\na=1\n", 8,
       "Could not ensure response"},
      {"marker case", "#56a7dfd7\n[VALUES]\na=1\n", 8,
       "Could not ensure response"},
      {"marker only", "#56A7DFD7", 9, "No valid data found"},
      {"comments only", "#56A7DFD7\r\n  \n# one\n\t#two=3\n", 9,
       "No valid data found"},
      {"error reply", "#56A7DFD7\n[ERROR: no such topic]\nrest\n", 5,
       "Query failed: [ERROR: no such topic]\nrest\n"},
      {"offline", "#56A7DFD7\n# note\n[OFFLINE maintenance]\n[VALUES]\na=1\n",
       7, "Server responded with offline status"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorded() = Reports();
    // A fresh query per case keeps values from one case out of the next.
    ServerQuery query;
    Network().replies = {c.reply};
    EXPECT_FALSE(SendPlain(query));
    EXPECT_FALSE(query.succeeded);
    EXPECT_EQ(c.code, query.errorCode);
    EXPECT_TRUE(query.values.empty());
    EXPECT_TRUE(HasError(c.error));
  }
}

TEST_F(ReplyTest, MarkerFailureDumpsRequestErrorAndReply) {
  Exchange("garbage");
  ASSERT_EQ(1u, Recorded().errors.size());
  // The one error names the request, the transport's last error text and the whole reply between
  // dashed lines.
  EXPECT_EQ("ServerQuery::RunQuery(): Could not ensure response to \"" +
                query_->request +
                "\" is valid.  Last Error:Win32 Error: [fake]  Response "
                "dump:\n---------------------\ngarbage\n"
                "---------------------\n",
            Recorded().errors[0]);
}

// Only the upper-case [ERROR header fails a query. This header is logged as unknown, the line
// under it is dropped, and parsing goes on at [VALUES] with code 0.
TEST_F(ReplyTest, LowerCaseErrorIsJustABadHeader) {
  EXPECT_TRUE(Exchange("#56A7DFD7\n[error: x]\nlost=1\n[VALUES]\na=1\n"));
  EXPECT_EQ(0, query_->errorCode);
  EXPECT_EQ((QueryValues{{"a", "1"}}), query_->values);
  EXPECT_EQ(
      std::vector<std::string>{"ServerQuery::ProcessResponse(): [error: x]"},
      Recorded().errors);
}

TEST_F(ReplyTest, CarriageReturnsStayInLinesAndBreakTheValuesHeader) {
  // Lines split only at '\n', so the header reads "[VALUES]\r". It is logged as invalid and its
  // value is lost, yet the send still succeeds.
  EXPECT_TRUE(Exchange("#56A7DFD7\r\n[VALUES]\r\na=1\r\n"));
  EXPECT_TRUE(query_->values.empty());
  EXPECT_EQ(std::vector<std::string>{"ServerQuery::ProcessResponse(): Invalid "
                                     "ReadType [[VALUES]\r]; expected [ROW] or "
                                     "[VALUES]"},
            Recorded().errors);

  ServerQuery query;
  Network().replies = {"#56A7DFD7\n[VALUES]\na=1\r\n"};
  EXPECT_TRUE(SendPlain(query));
  // Here only the data line ends in "\r", and the "\r" stays in the value.
  EXPECT_STREQ("1\r", query.Get("a"));
}

// Per the expected map, a line before any header is dropped, a line without '=' gets an empty
// value, "=x" gives the name x with an empty value, a comment line is skipped, and a repeated name
// keeps its last value.
TEST_F(ReplyTest, DataLinesSplitAtTheFirstEqualsSign) {
  EXPECT_TRUE(
      Exchange("#56A7DFD7\nbefore=header\n[VALUES]\na=b=c\nflag\n=x\nempty=\n"
               "# skipped=1\na2=1\na2=2\n"));
  const QueryValues expected{
      {"a", "b=c"}, {"flag", ""}, {"x", ""}, {"empty", ""}, {"a2", "2"}};
  EXPECT_EQ(expected, query_->values);
  EXPECT_TRUE(Recorded().errors.empty());
}

TEST_F(ReplyTest, RowsAndNamedRows) {
  EXPECT_TRUE(Exchange(
      "#56A7DFD7\n[ROW]\nid=1\n[ROW users]\nid=2\nname=ann\n[row:users]\n"
      "id=3\n[ROWS]\nid=4\n[ROW -x_1.y]\nid=5\n[VALUES]\nn=5\n"));
  // Every row, named or not, goes into rows in the order received.
  const std::list<QueryValues> rows{{{"id", "1"}},
                                    {{"id", "2"}, {"name", "ann"}},
                                    {{"id", "3"}},
                                    {{"id", "4"}},
                                    {{"id", "5"}}};
  EXPECT_EQ(rows, query_->rows);
  // "[ROW users]" and "[row:users]" share the name users, so the header is matched in any case and
  // ':' also separates the name. "[ROWS]" counts as an unnamed row. "[ROW -x_1.y]" gets the name
  // "-x_1", cut at the dot.
  ASSERT_EQ(2u, query_->namedRows.size());
  EXPECT_EQ(
      (std::list<QueryValues>{{{"id", "2"}, {"name", "ann"}}, {{"id", "3"}}}),
      query_->namedRows["users"]);
  EXPECT_EQ((std::list<QueryValues>{{{"id", "5"}}}), query_->namedRows["-x_1"]);
  EXPECT_EQ((QueryValues{{"n", "5"}}), query_->values);
}

TEST_F(ReplyTest, PhpAlertsAreWarnedAboutAndStillParsed) {
  EXPECT_TRUE(Exchange(
      "#56A7DFD7\n[VALUES]\n<b>Warning</b>: odd=1\n<b>notice</b>=2\n"));
  // Only the first line draws the warning; the second line differs in case and in the character
  // after its tag. Both lines are still parsed as name=value.
  EXPECT_EQ(std::vector<std::string>{"ServerQuery::ProcessResponse(): PHP "
                                     "alert in server output:\n<b>Warning</b>: "
                                     "odd=1"},
            Recorded().warnings);
  EXPECT_STREQ("1", query_->Get("<b>Warning</b>: odd"));
  EXPECT_STREQ("2", query_->Get("<b>notice</b>"));
}

TEST_F(ReplyTest, GetOfAMissingNameIsNullAndReported) {
  Exchange("#56A7DFD7\n[VALUES]\nget_package_version_success=yes\n");
  EXPECT_TRUE(ParseFlag(query_->Get("get_package_version_success")));
  // The lookup is case-sensitive, so the name with a different first letter is absent.
  EXPECT_EQ(nullptr, query_->Get("Get_package_version_success"));
  // A missing name gives null, which ParseFlag reads as false, and Get records an error.
  EXPECT_FALSE(ParseFlag(query_->Get("package_url")));
  EXPECT_TRUE(
      HasError("ServerQuery::Get(): Element [package_url] does not exist"));
}

TEST_F(ReplyTest, ProcessResponseWithoutDataIsCodeSix) {
  // Empty, whitespace-only and comment-only text all count as no data, and are given code 6 rather
  // than the 8 or 9 that a send gives.
  for (const char* reply : {"", " \r\n", "#only a comment"}) {
    ServerQuery query;
    EXPECT_FALSE(query.ProcessResponse(reply, false));
    EXPECT_EQ(6, query.errorCode);
    EXPECT_FALSE(query.succeeded);
  }
  EXPECT_TRUE(HasError("Query returned empty result"));
}

TEST_F(ReplyTest, NextSendEmptiesValuesAndRowsButKeepsNamedRows) {
  Exchange("#56A7DFD7\n[ROW a]\nx=1\n[VALUES]\nv=1\n");
  ServerQuery& query = *query_;
  Network().replies = {"#56A7DFD7\n[VALUES]\nw=2\n"};
  // Cleared by hand so this object is allowed to send a second time.
  query.finalized = false;
  EXPECT_TRUE(SendPlain(query));
  EXPECT_EQ((QueryValues{{"w", "2"}}), query.values);
  EXPECT_TRUE(query.rows.empty());
  // The second reply empties values and rows, but namedRows still holds the row from the first
  // reply.
  EXPECT_EQ(1u, query.namedRows["a"].size());
}

}  // namespace
