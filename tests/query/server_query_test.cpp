/*
 * Checks how ServerQuery builds its requests and checks the helpers it uses. UrlEncode and
 * SaltedDigest are tested on fixed inputs. The query's own parameters are percent-encoded and
 * placed first, then comes a fixed suffix of digest, user, password field and time zone, then any
 * raw extra text given to Send. Form fields turn the request into a POST with an encoded body. A
 * send finalizes the query, which then refuses further path parameters. The last tests cover the
 * length warning, the handover of the transport to a thread in an asynchronous send, and the
 * ParseNumber and ParseFlag readers.
 */
#include "query/server_query.h"

#include <gtest/gtest.h>

#include <thread>

#include "query/query_encoding.h"
#include "query/reply_protocol.h"
#include "query_fixture.h"

namespace {

// The qhk value under the fixture's default registry name, equal to the SaltedDigest checked
// below.
constexpr char kDefaultDigest[] = "d8ce42983eb0fbce7f70dfca84ebdb759c6753f9";
// The suffix that each default request carries after its own parameters. The '/' in the zone is
// encoded as %2f in lower-case hex.
constexpr char kFixedParams[] =
    "qhk=d8ce42983eb0fbce7f70dfca84ebdb759c6753f9&qhu=query&"
    "qhp=inpwa22278445540&tz=America%2fNew_York";

// Per these cases, only letters, digits, '-', '.' and '_' stay as they are. '~', '+', each byte of
// a multi-byte UTF-8 character and a NUL (hence the explicit length of 3) all become lower-case
// %xx.
TEST(UrlEncodeTest, KeepsOnlyUnreservedBytes) {
  const struct {
    std::string text;
    std::string encoded;
  } kCases[] = {
      {"a&b=c/d e", "a%26b%3dc%2fd%20e"},
      {"caf\xc3\xa9", "caf%c3%a9"},
      {"Az09-._~+", "Az09-._%7e%2b"},
      {std::string("\x00\x7f\xff", 3), "%00%7f%ff"},
      {"", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.encoded, UrlEncode(c.text)) << c.text;
}

// Expected digests computed with Python's hashlib over salt + text.
TEST(SaltedDigestTest, MatchesSha1OfSaltAndText) {
  EXPECT_EQ(kDefaultDigest, SaltedDigest("TarnwickApp"));
  EXPECT_EQ("9c85cf259b2e0ca1d2b76e2702a30fcecc787a6f", SaltedDigest(""));
  EXPECT_EQ("9637db94826a62b006408f0c967a5c74f3aada8a",
            SaltedDigest("Quillon Demo \xc3\xa9"));
}

class ServerQueryRequestTest : public QueryTest {};

TEST_F(ServerQueryRequestTest, VersionQueryIsExactlyTheContractsRequest) {
  ServerQuery query;
  // A parameter given without a value is sent as "=1".
  query.AddParam("get_package_version");
  query.AddParam("topic_name", "P Quillon/01");
  ASSERT_TRUE(SendPlain(query));
  ASSERT_EQ(1u, Network().requests.size());
  EXPECT_EQ(std::string("/query.php?get_package_version=1&"
                        "topic_name=P%20Quillon%2f01&") +
                kFixedParams,
            Network().requests[0]);
  // Without form fields the request is a GET with an empty body.
  EXPECT_FALSE(Network().posts[0]);
  EXPECT_EQ("", Network().bodies[0]);
  // Results stay, the parameter text is used up.
  EXPECT_EQ(Network().requests[0], query.request);
  EXPECT_EQ("", query.params);
  // The request text is kept and the parameter text is emptied.
  EXPECT_TRUE(query.finalized);
}

TEST_F(ServerQueryRequestTest, DigestFollowsTheRegistryNameAndZoneTheHook) {
  // The digest is taken from the registry name, so a different name gives a different qhk.
  SetRegistryName("Quillon Demo \xc3\xa9");
  SetAppSettingHook([](const std::string& name) {
    // Only the "Timezone" setting feeds tz; the other names read as empty.
    return name == "Timezone" ? std::string("Europe/Oslo") : std::string();
  });
  ServerQuery query;
  SendPlain(query);
  EXPECT_EQ(
      "/query.php?qhk=9637db94826a62b006408f0c967a5c74f3aada8a&qhu=query&"
      "qhp=inpwa22278445540&tz=Europe%2fOslo",
      Network().requests.at(0));
}

TEST_F(ServerQueryRequestTest, ExtraParametersGoUnencodedAfterTheFixedOnes) {
  ServerQuery query;
  query.AddParam("a", "1 2");
  // The raw text is joined with '&' after the fixed suffix, with its spaces and slashes left as
  // they are.
  query.Send("raw=a b&c=/", false, false, true, false);
  EXPECT_EQ(std::string("/query.php?a=1%202&") + kFixedParams + "&raw=a b&c=/",
            Network().requests.at(0));
}

TEST_F(ServerQueryRequestTest, AddParamIsRefusedAfterSendButPostFieldsAreNot) {
  ServerQuery query;
  SendPlain(query);
  query.AddParam("late");
  query.AddParam("late", "value");
  query.AddPostParam("form", "still & taken");
  // One error for each refused AddParam call, with and without a value.
  EXPECT_EQ(2u, Recorded().errors.size());
  EXPECT_TRUE(HasError(
      "ServerQuery::AddParam(): Cannot add parameters after finalization"));
  EXPECT_EQ("", query.params);
  // The post field is still accepted after the send and is encoded, '&' included.
  EXPECT_EQ("form=still%20%26%20taken", query.postData);
}

TEST_F(ServerQueryRequestTest, FormFieldsMakeAPostWithParametersInThePath) {
  ServerQuery query;
  query.AddParam("upload_metrics");
  query.AddPostParam("dest_pathname", "Logs/x y.txt");
  query.AddPostParam("data", "line1\nline2");
  ASSERT_TRUE(SendPlain(query));
  EXPECT_TRUE(Network().posts.at(0));
  // The path keeps the parameters and the suffix; the form fields go only in the body.
  EXPECT_EQ(std::string("/query.php?upload_metrics=1&") + kFixedParams,
            Network().requests.at(0));
  EXPECT_EQ("dest_pathname=Logs%2fx%20y.txt&data=line1%0aline2",
            Network().bodies.at(0));
  // A send empties the post text, as it does the parameter text.
  EXPECT_EQ("", query.postData);
}

TEST_F(ServerQueryRequestTest, LongRequestWarnsWithTheLimitAndIsStillSent) {
  // "/query.php?" (11) + "v=" (2) + fixed part = the 2000 limit exactly.
  const size_t fill = 2000 - 11 - 2 - 1 - std::string(kFixedParams).size();
  for (size_t extra : {fill, fill + 1}) {
    Recorded().warnings.clear();
    ServerQuery query;
    query.AddParam("v", std::string(extra, 'x'));
    EXPECT_TRUE(SendPlain(query));
    EXPECT_EQ(2000u + (extra - fill), query.request.size());
    // Exactly 2000 passes silently; only a longer request warns.
    if (extra == fill) {
      EXPECT_TRUE(Recorded().warnings.empty());
    } else {
      ASSERT_EQ(1u, Recorded().warnings.size());
      EXPECT_EQ("ServerQuery::Send(): Request string exceeds 2000 characters",
                Recorded().warnings[0]);
    }
  }
  // The long request draws a warning but is still sent, so both requests went out.
  EXPECT_EQ(2, Network().sends);
}

TEST_F(ServerQueryRequestTest, AsynchronousSendHandsTheTransportToTheThread) {
  Network().replies = {"#56A7DFD7\n[VALUES]\nanswer=42\n"};
  const int destroyed = TransportsDestroyed();
  ServerQuery query;
  query.AddParam("ask");
  // History saving is asked for here, but an asynchronous send drops it with a warning and still
  // returns true.
  EXPECT_TRUE(query.Send(nullptr, false, true, false, false));
  ASSERT_EQ(1u, Recorded().warnings.size());
  EXPECT_EQ("ServerQuery: Cannot be asynchronous and save to history",
            Recorded().warnings[0]);
  EXPECT_FALSE(query.saveToHistory);
  // The transport now belongs to the thread, so the query keeps none.
  EXPECT_EQ(nullptr, query.transport);
  // The caller's object never sees the thread's results.
  EXPECT_TRUE(query.succeeded);
  EXPECT_TRUE(query.values.empty());
  // Polls until the thread's transport is destroyed, which shows that the thread has finished.
  while (TransportsDestroyed() == destroyed)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(1, Network().sends);
  EXPECT_EQ(1, Network().closes);
  // The thread sent, read and closed, but its reply never reached this object.
  EXPECT_TRUE(query.values.empty());
}

TEST_F(ServerQueryRequestTest, ValueReadersOfTheInstaller) {
  const struct {
    const char* value;
    int number;
    bool flag;
  } kCases[] = {
      {"1", 1, true},
      {" \t-17x", -17, false},
      {"+8", 8, false},
      {"TRUE", 0, true},
      {"t", 0, true},
      {"Yes", 0, true},
      {"y", 0, true},
      {"oN", 0, true},
      {"0", 0, false},
      {"true ", 0, false},
      {"", 0, false},
      {"99999999999", 2147483647, false},
      {"-99999999999", -2147483647 - 1, false},
      {nullptr, 0, false},
  };
  for (const auto& c : kCases) {
    const std::string shown = c.value != nullptr ? c.value : "(null)";
    EXPECT_EQ(c.number, ParseNumber(c.value)) << shown;
    EXPECT_EQ(c.flag, ParseFlag(c.value)) << shown;
  }
}

}  // namespace
