#include "query/pending_queries.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "query_fixture.h"
#include "support/blowfish_key.h"
#include "support/vo_mem_stream.h"
#include "tests/common/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kFixedParams[] =
    "qhk=d8ce42983eb0fbce7f70dfca84ebdb759c6753f9&qhu=query&"
    "qhp=inpwa22278445540&tz=America%2fNew_York";

std::string g_pending_folder;
int g_folder_asks = 0;

const char* PendingFolder() {
  ++g_folder_asks;
  return g_pending_folder.c_str();
}

PendingQueries& Pending() {
  return ServerQuery::SharedPendingQueries();
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it)
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PendingQueriesTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    g_pending_folder = temp_.Join("pending/inner");
    g_folder_asks = 0;
    SetPendingFolderHook(&PendingFolder);
  }

  // Writes a pending file holding these texts, last written at `when`.
  std::string SavePending(const std::string& name,
                          const std::string& params,
                          std::time_t when) {
    EXPECT_TRUE(Pending().EnsurePendingFolder());
    const std::string path = g_pending_folder + "/" + name;
    EXPECT_TRUE(Pending().SaveQuery({params, ""}, path));
    fs::last_write_time(path, when);
    return path;
  }

  static bool SendSavingIfFailed(ServerQuery& query) {
    return query.Send(nullptr, false, false, true, true);
  }

  TempFolder temp_;
};

TEST_F(PendingQueriesTest, FailedQueriesAreSavedEncipheredUnderCountedNames) {
  Network().send_ok = false;
  for (const char* topic : {"one", "two", "three"}) {
    ServerQuery query;
    query.AddParam("topic_name", topic);
    query.AddPostParam("data", "a\nb");
    EXPECT_FALSE(SendSavingIfFailed(query));
  }
  const std::vector<std::string> names = FilesIn(g_pending_folder);
  ASSERT_EQ(3u, names.size());
  static const boost::regex kName("(\\d+)_([0-2])_0\\.ssq");
  std::set<std::string> counts;
  for (const std::string& name : names) {
    boost::smatch match;
    ASSERT_TRUE(boost::regex_match(name, match, kName)) << name;
    counts.insert(match[2]);
  }
  EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), counts);

  // The payload is ciphertext; our own key and stream read it back.
  const std::string path = g_pending_folder + "/" + names[0];
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(std::string("\0\0{VoMemStream}\0\0\0\x01", 19),
            bytes.substr(0, 19));
  EXPECT_EQ(std::string::npos, bytes.find("topic_name"));
  VoMemStream stream;
  ASSERT_TRUE(stream.LoadFromFile(path));
  BlowfishKey key;
  key.SetKey("Qx-T4MRD82KHWP5C");
  ASSERT_TRUE(stream.Decipher(key));
  std::string params;
  std::string post;
  stream.ReadString(params);
  stream.ReadString(post);
  EXPECT_TRUE(boost::regex_match(
      params, boost::regex("topic_name=(one|two|three)&qhk=.*")));
  EXPECT_EQ("data=a%0ab", post);
}

TEST_F(PendingQueriesTest, ReplayFollowsWriteTimesAndDeletesWhatWasSent) {
  const std::time_t now = std::time(nullptr);
  SavePending("1_0_0.ssq", "third=1", now - 10);
  SavePending("2_0_0.ssq", "first=1", now - 300);
  SavePending("3_0_0.ssq", "second=1", now - 200);
  WriteFile(g_pending_folder + "/notes.txt", "not a query");
  ServerQuery query;
  query.AddParam("own");
  ASSERT_TRUE(SendSavingIfFailed(query));
  ASSERT_EQ(4u, Network().requests.size());
  const std::string fixed = std::string("&") + kFixedParams;
  EXPECT_EQ("/query.php?first=1" + fixed, Network().requests[0]);
  EXPECT_EQ("/query.php?second=1" + fixed, Network().requests[1]);
  EXPECT_EQ("/query.php?third=1" + fixed, Network().requests[2]);
  EXPECT_EQ("/query.php?own=1" + fixed, Network().requests[3]);
  EXPECT_EQ(std::vector<std::string>{"notes.txt"}, FilesIn(g_pending_folder));
  // Nothing left: the next send does not list the folder again.
  ServerQuery next;
  SendSavingIfFailed(next);
  EXPECT_EQ(5u, Network().requests.size());
}

TEST_F(PendingQueriesTest, ReplayThatFailsKeepsTheFileForLater) {
  SavePending("1_0_0.ssq", "kept=1", std::time(nullptr) - 5);
  Network().replies = {"#56A7DFD7\n[ERROR: refused]\n",
                       "#56A7DFD7\n[VALUES]\nok=1\n"};
  ServerQuery query;
  EXPECT_TRUE(SendPlain(query));
  EXPECT_TRUE(
      HasError("ServerQuery::ProcessPendingQueries(): Could not send "
               "query from file "));
  EXPECT_EQ(std::vector<std::string>{"1_0_0.ssq"}, FilesIn(g_pending_folder));
  ServerQuery again;
  EXPECT_TRUE(SendPlain(again));
  EXPECT_TRUE(FilesIn(g_pending_folder).empty());
}

TEST_F(PendingQueriesTest, PayloadOfBrokenBlocksIsSentWithFixedParamsOnly) {
  ASSERT_TRUE(Pending().EnsurePendingFolder());
  // Marked enciphered, 12 bytes long: it cannot be deciphered.
  std::string file("\0\0{VoMemStream}\0\0\0\x01\x0c\0\0\0", 23);
  file += std::string("topic=x\0\0\0\0\0", 12);
  WriteFile(g_pending_folder + "/5_0_0.ssq", file);
  ServerQuery loaded;
  ASSERT_TRUE(ServerQuery::LoadQuery(g_pending_folder + "/5_0_0.ssq", &loaded));
  EXPECT_EQ("", loaded.params);

  ServerQuery query;
  query.AddParam("own");
  ASSERT_TRUE(SendPlain(query));
  ASSERT_EQ(2u, Network().requests.size());
  EXPECT_EQ(std::string("/query.php?") + kFixedParams, Network().requests[0]);
}

TEST_F(PendingQueriesTest, UnreadableFileIsReportedAndKept) {
  ASSERT_TRUE(Pending().EnsurePendingFolder());
  WriteFile(g_pending_folder + "/bad.ssq", "no stream header here");
  ServerQuery query;
  EXPECT_TRUE(SendPlain(query));
  EXPECT_TRUE(
      HasError("ServerQuery::LoadQuery(): Could not load stream from "
               "file: "));
  EXPECT_TRUE(
      HasError("ServerQuery::ProcessPendingQueries(): Could not load "
               "query "));
  EXPECT_EQ(std::vector<std::string>{"bad.ssq"}, FilesIn(g_pending_folder));
  EXPECT_EQ(1u, Network().requests.size());
}

TEST_F(PendingQueriesTest, WithoutAFolderNothingIsSavedAndEverySendAsks) {
  g_pending_folder.clear();
  SetPendingFolderHook([]() -> const char* {
    ++g_folder_asks;
    return nullptr;
  });
  Network().send_ok = false;
  for (int i = 0; i < 2; ++i) {
    ServerQuery query;
    EXPECT_FALSE(SendSavingIfFailed(query));
  }
  // Each send checks for pending files and each failure tries to save.
  EXPECT_EQ(4, g_folder_asks);
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

TEST_F(PendingQueriesTest, NoPermissionMeansNoReplay) {
  SavePending("1_0_0.ssq", "waiting=1", std::time(nullptr));
  SetNetworkPermissionHook([] { return false; });
  EXPECT_FALSE(ServerQuery::CheckPendingQueries());
  EXPECT_FALSE(ServerQuery::ProcessPendingQueries());
  EXPECT_EQ(0, Network().sends);
  EXPECT_EQ(std::vector<std::string>{"1_0_0.ssq"}, FilesIn(g_pending_folder));
}

// A save that cannot be written completely must not leave a file that a
// later replay would send half-read.
TEST_F(PendingQueriesTest, FailedWriteReportsAndLeavesNoFile) {
  ASSERT_TRUE(Pending().EnsurePendingFolder());
  const SavedQuery query = {std::string(4000, 'p'), ""};
  const std::string full = g_pending_folder + "/full.ssq";
  fs::create_symlink("/dev/full", full + ".part");
  EXPECT_FALSE(Pending().SaveQuery(query, full));
  EXPECT_TRUE(
      HasError("SaveQuery(): Could not save the pending query to " + full));
  EXPECT_TRUE(FilesIn(g_pending_folder).empty());

  WriteFile(temp_.Join("plain-file"), "x");
  EXPECT_FALSE(Pending().SaveQuery(query, temp_.Join("plain-file/1_0_0.ssq")));
  EXPECT_TRUE(fs::is_regular_file(temp_.Join("plain-file")));
}

}  // namespace
