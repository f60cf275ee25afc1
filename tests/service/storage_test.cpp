// The same cases against both databases: SQLite in a temporary file and a
// throwaway PostgreSQL cluster (one for the suite, a fresh database per
// test).
#include "service/storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "tests/common/temp_folder.h"
#include "tests/service/postgres_cluster.h"

namespace {

PostgresCluster* g_cluster = nullptr;

// Parameterized by database name; each case runs once per value given to INSTANTIATE_TEST_SUITE_P
// below, against a database that no other case has touched.
class StorageTest : public testing::TestWithParam<std::string> {
 public:
  // Runs once after the suite's last case and deletes the shared cluster; deleting a null pointer
  // does nothing, so a run with no PostgreSQL case also ends cleanly.
  static void TearDownTestSuite() {
    delete g_cluster;
    g_cluster = nullptr;
  }

 protected:
  void SetUp() override {
    // Each SQLite case gets its own file, since every case has its own TempFolder.
    if (GetParam() == "sqlite") {
      url_ = "sqlite:" + folder_.Join("service.db");
    } else {
      // Started by the first PostgreSQL case of the process only.
      if (g_cluster == nullptr)
        g_cluster = new PostgresCluster();
      // A cluster that failed to start fails every PostgreSQL case here, and the storage is never
      // opened.
      ASSERT_TRUE(g_cluster->ok()) << g_cluster->error();
      // Shared by every PostgreSQL case of the process, so the database names run test_1, test_2,
      // and so on and are never reused.
      static int counter = 0;
      database_ = "test_" + std::to_string(++counter);
      url_ = g_cluster->CreateDatabase(database_);
    }
    // The first case below expects this open to give an empty database the current schema.
    storage_ = Open();
    ASSERT_TRUE(storage_) << error_;
  }

  // Returns null on failure with the reason in error_; also used for second connections and for
  // reopening after a reset.
  std::unique_ptr<Storage> Open() { return OpenStorage(url_, &error_); }

  bool Add(const std::string& topic, int64_t version, bool replace = false) {
    // Every field follows from the version: Add("demo", 3) gives file demo-3.zip, size 300,
    // published 1003 and no index, because 3 is odd; even versions have an index.
    Release release{topic,
                    version,
                    topic + "-" + std::to_string(version) + ".zip",
                    100 * version,
                    1000 + version,
                    version % 2 == 0,
                    ""};
    // Cleared so that a check of error_ after a refusal sees only this call's message.
    error_.clear();
    return storage_->AddRelease(release, replace, &error_);
  }

  LogUpload Upload(int64_t time,
                   const std::string& signature,
                   const std::string& version,
                   int64_t size = 10) {
    LogUpload upload;
    upload.time = time;
    upload.address = "192.0.2.0/24";
    upload.size = size;
    upload.destination = "Logs/App/ErrorLogs/x.txt";
    upload.product = "Lumenfield";
    upload.version = version;
    upload.signature = signature;
    // A two-byte UTF-8 character and markup characters check that the text comes back byte for
    // byte.
    upload.text = "ERROR: " + signature + " \xc3\xa9 <b>";
    // EXPECT rather than ASSERT because ASSERT_* can only be used in a function returning void;
    // the returned copy carries the id that AddUpload filled in.
    EXPECT_TRUE(storage_->AddUpload(&upload, &error_)) << error_;
    return upload;
  }

  // Runs `sql` on the test's database beside the storage, as an operator
  // (or a newer release of the service) would.
  bool Execute(const std::string& sql) {
    if (GetParam() == "postgresql")
      return g_cluster->Execute(database_, sql);
    sqlite3* database = nullptr;
    // Opens a separate SQLite connection to the storage's own file; the && skips the statement
    // when the open fails.
    bool ok = sqlite3_open(folder_.Join("service.db").c_str(), &database) ==
                  SQLITE_OK &&
              sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
    // Called in every case, also after a failed open.
    sqlite3_close(database);
    return ok;
  }

  TempFolder folder_;
  std::string database_;
  std::string url_;
  std::string error_;
  std::unique_ptr<Storage> storage_;
};

TEST_P(StorageTest, AnEmptyDatabaseGetsTheCurrentSchemaAndKeepsItsData) {
  EXPECT_EQ(storage_->SchemaVersion(), kStorageSchemaVersion);
  ASSERT_TRUE(Add("demo", 1));
  // Closes the first connection so that the next open acts like a fresh start of the service.
  storage_.reset();
  // Opened again (a second start of the service): nothing is migrated twice
  // and nothing is lost.
  storage_ = Open();
  ASSERT_TRUE(storage_) << error_;
  EXPECT_EQ(storage_->SchemaVersion(), kStorageSchemaVersion);
  std::vector<Release> releases;
  ASSERT_TRUE(storage_->ListReleases("demo", &releases, &error_)) << error_;
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].file, "demo-1.zip");
}

// A database that a newer release of the service migrated further is left
// alone: this release would not know what its tables mean.
TEST_P(StorageTest, ADatabaseOfANewerSchemaIsRefused) {
  // The connection is dropped first so the version change is met only by the next open.
  storage_.reset();
  ASSERT_TRUE(Execute("UPDATE schema_version SET version = " +
                      std::to_string(kStorageSchemaVersion + 1)));
  EXPECT_FALSE(Open());
  EXPECT_NE(error_.find("newer than this program's"), std::string::npos)
      << error_;
}

// A replica must not fail requests because its database server restarted
// since its last statement.
TEST_P(StorageTest, ARestartOfTheDatabaseServerGoesUnnoticed) {
  // Skipped rather than failed, so the SQLite run still reports this case.
  if (GetParam() != "postgresql")
    GTEST_SKIP() << "an SQLite file has no server";
  ASSERT_TRUE(Add("demo", 1));
  // The restart falls between two statements of one connection; both the read and the write after
  // it must succeed.
  ASSERT_TRUE(g_cluster->Restart());
  std::vector<Release> latest;
  EXPECT_TRUE(storage_->LatestReleases(&latest, &error_)) << error_;
  EXPECT_EQ(latest.size(), 1u);
  EXPECT_TRUE(Add("demo", 2)) << error_;
}

TEST_P(StorageTest, TheLatestReleaseOfEachTopicAndTheRefusalOfLowerOnes) {
  ASSERT_TRUE(Add("demo", 1));
  ASSERT_TRUE(Add("demo", 3));
  ASSERT_TRUE(Add("other", 7));
  struct Case {
    int64_t version;
    bool replace;
    bool accepted;
  } cases[] = {
      {3, false, false},  // the same version again
      {2, false, false},  // lower
      {3, true, true},    // a replacement of the latest
      {2, true, true},    // a replacement may fill a gap
  };
  // The cases run in order on the same data: the two refusals leave demo at 3, replacing 3 keeps
  // it, and replacing 2 adds a version between 1 and 3.
  for (const Case& c : cases) {
    EXPECT_EQ(Add("demo", c.version, c.replace), c.accepted)
        << c.version << " replace " << c.replace;
    if (!c.accepted) {
      // Only refused cases are checked for the message; the latest is 3 in both of them.
      EXPECT_NE(error_.find("not higher than the latest, 3"), std::string::npos)
          << error_;
      EXPECT_NE(error_.find("re-release is a new, higher version"),
                std::string::npos)
          << error_;
    }
  }
  std::vector<Release> latest;
  ASSERT_TRUE(storage_->LatestReleases(&latest, &error_)) << error_;
  // One release per topic, demo before other; the values of demo 3 are the ones Add derives: size
  // 300, published 1003, and no index because 3 is odd.
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0].topic, "demo");
  EXPECT_EQ(latest[0].version, 3);
  EXPECT_EQ(latest[0].file, "demo-3.zip");
  EXPECT_EQ(latest[0].size, 300);
  EXPECT_EQ(latest[0].published, 1003);
  EXPECT_FALSE(latest[0].has_index);
  EXPECT_EQ(latest[1].topic, "other");
  EXPECT_EQ(latest[1].version, 7);

  std::vector<Release> all;
  ASSERT_TRUE(storage_->ListReleases("demo", &all, &error_)) << error_;
  // Newest first; version 2, added only by the replacement case, has an index because 2 is even.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].version, 3);
  EXPECT_EQ(all[1].version, 2);
  EXPECT_TRUE(all[1].has_index);
  EXPECT_EQ(all[2].version, 1);
}

TEST_P(StorageTest, AnotherConnectionSeesTheRevisionGrowWithEachRelease) {
  std::unique_ptr<Storage> other = Open();
  ASSERT_TRUE(other) << error_;
  // A value that the call never writes would stay at -1 and fail the comparison.
  int64_t before = -1;
  ASSERT_TRUE(other->ReleaseRevision(&before, &error_)) << error_;
  ASSERT_TRUE(Add("demo", 1));
  int64_t after = -1;
  ASSERT_TRUE(other->ReleaseRevision(&after, &error_)) << error_;
  EXPECT_GT(after, before);
  // A refused release changes nothing.
  ASSERT_FALSE(Add("demo", 1));
  int64_t unchanged = -1;
  ASSERT_TRUE(other->ReleaseRevision(&unchanged, &error_)) << error_;
  EXPECT_EQ(unchanged, after);
}

TEST_P(StorageTest, UploadsComeBackNewestFirstWithTheirText) {
  const LogUpload first = Upload(86400 * 3 + 5, "first", "1");
  const LogUpload second = Upload(86400 * 3 + 9, "second", "2");
  // Ids are assigned on insert and grow with each upload.
  EXPECT_GT(second.id, first.id);
  std::vector<LogUpload> uploads;
  ASSERT_TRUE(storage_->RecentUploads(10, &uploads, &error_)) << error_;
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].id, second.id);
  EXPECT_EQ(uploads[0].signature, "second");
  EXPECT_EQ(uploads[0].text, "ERROR: second \xc3\xa9 <b>");
  EXPECT_EQ(uploads[0].time, 86400 * 3 + 9);
  EXPECT_EQ(uploads[0].address, "192.0.2.0/24");
  EXPECT_EQ(uploads[0].product, "Lumenfield");
  EXPECT_EQ(uploads[0].version, "2");
  EXPECT_EQ(uploads[0].destination, "Logs/App/ErrorLogs/x.txt");
  // The limit caps the count: asking for one returns one of the two.
  ASSERT_TRUE(storage_->RecentUploads(1, &uploads, &error_)) << error_;
  EXPECT_EQ(uploads.size(), 1u);
}

TEST_P(StorageTest, FailuresAreGroupedBySignatureAndCountedPerDayAndVersion) {
  const int64_t day = 86400;
  // The four uploads fall on days 10 and 11, counting days as seconds divided by 86400; three
  // share a signature.
  Upload(10 * day + 100, "cannot reach", "1");
  Upload(11 * day + 200, "cannot reach", "2");
  Upload(11 * day + 300, "cannot reach", "2");
  Upload(11 * day + 400, "no room", "2");
  std::vector<FailureGroup> groups;
  ASSERT_TRUE(storage_->FailureGroups(&groups, &error_)) << error_;
  ASSERT_EQ(groups.size(), 2u);
  // Groups come with their counts; first_seen and last_seen span all uploads of the signature,
  // across both days and versions.
  EXPECT_EQ(groups[0].signature, "cannot reach");
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[0].first_seen, 10 * day + 100);
  EXPECT_EQ(groups[0].last_seen, 11 * day + 300);
  EXPECT_EQ(groups[1].signature, "no room");
  EXPECT_EQ(groups[1].count, 1);

  std::vector<DailyFailures> days;
  // The cutoff counts whole days: 10 * day + 5000 still yields day 10, although that day's only
  // upload is at 10 * day + 100.
  ASSERT_TRUE(storage_->FailuresPerDay(10 * day + 5000, &days, &error_))
      << error_;
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].day, 10);
  EXPECT_EQ(days[0].version, "1");
  EXPECT_EQ(days[0].count, 1);
  EXPECT_EQ(days[1].day, 11);
  EXPECT_EQ(days[1].version, "2");
  // One row per day and version, counting both signatures together: day 11 has three uploads of
  // version 2.
  EXPECT_EQ(days[1].count, 3);
  // A cutoff at the start of day 11 drops day 10.
  ASSERT_TRUE(storage_->FailuresPerDay(11 * day, &days, &error_)) << error_;
  EXPECT_EQ(days.size(), 1u);
}

TEST_P(StorageTest, PruningDropsTheOldThenTheOldestBeyondTheSizeCap) {
  struct Case {
    int64_t older_than;
    int64_t max_bytes;
    int64_t removed;
    std::vector<std::string> kept;  // newest first
  } cases[] = {
      {0, 1000, 0, {"e", "d", "c", "b", "a"}},  // nothing to do
      {102, 1000, 2, {"e", "d", "c"}},          // a and b are too old
      {0, 100, 1, {"e", "d"}},                  // 50 + 40 fit, c does not
      {0, 39, 2, {}},                           // not even the newest fits
  };
  int64_t at = 0;
  // Gives a to e the times 100 to 104 and the sizes 10, 20, 30, 40 and 50 bytes.
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    Upload(100 + at, name, "1", 10 * (at + 1));
    ++at;
  }
  for (const Case& c : cases) {
    int64_t removed = -1;
    ASSERT_TRUE(
        storage_->PruneUploads(c.older_than, c.max_bytes, &removed, &error_))
        << error_;
    EXPECT_EQ(removed, c.removed) << c.older_than << " " << c.max_bytes;
    std::vector<LogUpload> uploads;
    ASSERT_TRUE(storage_->RecentUploads(100, &uploads, &error_)) << error_;
    std::vector<std::string> kept;
    for (const LogUpload& upload : uploads)
      kept.push_back(upload.signature);
    EXPECT_EQ(kept, c.kept) << c.older_than << " " << c.max_bytes;
  }
}

// Sessions are what replicas share: one made through one connection is
// known to another until it expires or is deleted.
TEST_P(StorageTest, SessionsLastUntilTheyExpireOrAreDeleted) {
  std::unique_ptr<Storage> other = Open();
  ASSERT_TRUE(other) << error_;
  // A session is valid before the first time given here and not at it: key-a is valid at 1999 and
  // not at 2000; unknown and empty keys are never valid.
  ASSERT_TRUE(storage_->AddSession("key-a", 2000, 1000, &error_)) << error_;
  ASSERT_TRUE(storage_->AddSession("key-b", 3000, 1000, &error_)) << error_;
  struct Case {
    std::string key;
    int64_t now;
    bool valid;
  } cases[] = {
      {"key-a", 1999, true},  {"key-a", 2000, false}, {"key-b", 2500, true},
      {"key-c", 1000, false}, {"", 1000, false},
  };
  for (const Case& c : cases) {
    // Starts at the opposite of the expected value, so a call that leaves it unwritten fails the
    // check.
    bool valid = !c.valid;
    ASSERT_TRUE(other->SessionValid(c.key, c.now, &valid, &error_)) << error_;
    EXPECT_EQ(valid, c.valid) << c.key << " " << c.now;
  }
  // Deleted through the second connection; the first one sees the deletion.
  ASSERT_TRUE(other->DeleteSession("key-b", &error_)) << error_;
  bool valid = true;
  ASSERT_TRUE(storage_->SessionValid("key-b", 2500, &valid, &error_));
  EXPECT_FALSE(valid);
}

// Excerpts come from the database, not from the whole texts: the ends of
// a long log, counted in characters (two bytes each here).
TEST_P(StorageTest, ExcerptsHoldTheEndsOfEachLogAndPageByIds) {
  std::string long_text;
  // Each line holds a two-byte character, so the log runs to many times kExcerptChars characters.
  for (int line = 0; line < 2000; ++line)
    long_text += "line " + std::to_string(line) + " \xc3\xa9\n";
  for (int at = 0; at < 3; ++at) {
    LogUpload upload;
    upload.time = 100 + at;
    upload.address = "192.0.2.0/24";
    upload.signature = "s" + std::to_string(at);
    upload.text = at == 1 ? long_text : "short \xc3\xa9";
    upload.size = static_cast<int64_t>(upload.text.size());
    ASSERT_TRUE(storage_->AddUpload(&upload, &error_)) << error_;
  }
  std::vector<LogUpload> uploads;
  // A second argument of 0 starts at the newest upload; excerpts leave text empty, and a short log
  // fits wholly in head with an empty tail.
  ASSERT_TRUE(storage_->UploadExcerpts(2, 0, &uploads, &error_)) << error_;
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].signature, "s2");
  EXPECT_EQ(uploads[0].head, "short \xc3\xa9");
  EXPECT_EQ(uploads[0].tail, "");
  EXPECT_TRUE(uploads[0].text.empty());
  const LogUpload& long_one = uploads[1];
  // The head starts with the first line, 10 bytes; the tail ends with the last line, 13 bytes;
  // each stays below four bytes per character of kExcerptChars.
  EXPECT_EQ(long_one.head.compare(0, 10, "line 0 \xc3\xa9\n"), 0);
  EXPECT_LT(long_one.head.size(), 4 * kExcerptChars);
  EXPECT_EQ(long_one.tail.substr(long_one.tail.size() - 13),
            "line 1999 \xc3\xa9\n");
  EXPECT_LT(long_one.tail.size(), 4 * kExcerptChars);
  // Paging by id: only uploads older than the one given come back, so a limit of 10 yields only
  // s0.
  ASSERT_TRUE(storage_->UploadExcerpts(10, long_one.id, &uploads, &error_));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].signature, "s0");
  LogUpload whole;
  bool found = false;
  ASSERT_TRUE(storage_->UploadById(long_one.id, &whole, &found, &error_));
  EXPECT_TRUE(found);
  EXPECT_EQ(whole.text, long_text);
  // An unknown id still returns true and reports the miss through found.
  ASSERT_TRUE(storage_->UploadById(999, &whole, &found, &error_));
  EXPECT_FALSE(found);
}

// A database of the first schema (as the last release left it) gains the
// sessions and the releases' folders, and its logs' sizes become the sizes
// stored.
TEST_P(StorageTest, TheFirstSchemaIsMigrated) {
  ASSERT_TRUE(Add("demo", 1));
  // The size of 99999 differs from the text's length, so the size the migration stores can be told
  // apart.
  Upload(100, "s", "1", 99999);
  storage_.reset();
  // Turns the database back into the first schema: no folder column on releases, no sessions
  // table, version 1.
  ASSERT_TRUE(Execute("ALTER TABLE releases DROP COLUMN folder"));
  ASSERT_TRUE(Execute("DROP TABLE sessions"));
  ASSERT_TRUE(Execute("UPDATE schema_version SET version = 1"));
  storage_ = Open();
  ASSERT_TRUE(storage_) << error_;
  EXPECT_EQ(storage_->SchemaVersion(), kStorageSchemaVersion);
  std::vector<Release> releases;
  ASSERT_TRUE(storage_->ListReleases("demo", &releases, &error_)) << error_;
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].folder, "");
  EXPECT_TRUE(storage_->AddSession("k", 10, 1, &error_)) << error_;
  std::vector<LogUpload> uploads;
  ASSERT_TRUE(storage_->RecentUploads(1, &uploads, &error_)) << error_;
  ASSERT_EQ(uploads.size(), 1u);
  // After migration the stored size equals the length of the text.
  EXPECT_EQ(uploads[0].size, static_cast<int64_t>(uploads[0].text.size()));
}

INSTANTIATE_TEST_SUITE_P(Databases,
                         StorageTest,
                         testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

TEST(OpenStorageTest, UnknownAndUnreachableDatabasesAreRefused) {
  std::string error;
  EXPECT_FALSE(OpenStorage("mysql://x", &error));
  EXPECT_NE(error.find("unknown database URL"), std::string::npos) << error;
  // An empty path after the scheme is refused, and so is a file in a folder that does not exist.
  EXPECT_FALSE(OpenStorage("sqlite:", &error));
  TempFolder folder;
  EXPECT_FALSE(
      OpenStorage("sqlite:" + folder.Join("no/such/folder/x.db"), &error));
  // Port 1 on loopback: nothing listens there.
  EXPECT_FALSE(OpenStorage(
      "postgresql://postgres@127.0.0.1:1/none?connect_timeout=5", &error));
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

}  // namespace
