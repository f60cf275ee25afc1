// What the release service keeps: the releases of every topic and the logs
// of failed runs. One interface, two databases: SQLite (one machine, the
// default) and PostgreSQL (several replicas sharing one database).
//
// OpenStorage creates the schema of an empty database and migrates an older
// one (the table schema_version holds the number of the last step applied);
// several replicas that start at once migrate one after the other.
//
// Times are seconds since 1970 (UTC), given by the caller, so pruning and
// the per-day counts can be tested without a clock. Texts are stored as
// given; the caller makes them valid UTF-8 without NUL bytes (PostgreSQL
// refuses anything else).
//
// Threads: every operation may be called from any thread; one connection
// serves them one at a time. Errors: false with a reason in `error`;
// nothing throws. A lost PostgreSQL connection is reopened, and a call
// outside a transaction does not fail for it.
#ifndef SERVICE_STORAGE_H_
#define SERVICE_STORAGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Release {
  std::string topic;
  int64_t version = 0;
  std::string file;  // the package's file name, "Lumenfield-3.zip"
  int64_t size = 0;
  int64_t published = 0;
  bool has_index = false;
  // The folder of its files inside the store's TOPIC/VERSION/, empty when
  // they lie there directly. A release replaced by `add --replace` moves to
  // a new folder, so the files a reply offers never change under a client.
  std::string folder;
};

struct LogUpload {
  int64_t id = 0;  // set by AddUpload; grows with every upload
  int64_t time = 0;
  std::string address;  // the client's network (/24 or /48)
  int64_t size = 0;     // bytes of `text` as stored
  std::string destination;
  std::string product;  // empty when the log does not name it
  std::string version;  // likewise
  std::string signature;
  std::string text;
  // Set by UploadExcerpts instead of `text`: the text's first and last
  // kExcerptChars characters (the whole text when it is shorter).
  std::string head;
  std::string tail;
};

inline constexpr int64_t kExcerptChars = 768;

struct FailureGroup {
  std::string signature;
  int64_t count = 0;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
};

struct DailyFailures {
  int64_t day = 0;  // days since 1970-01-01
  std::string version;
  int64_t count = 0;
};

// The schema this build writes; OpenStorage migrates up to it.
inline constexpr int kStorageSchemaVersion = 2;

class Storage {
 public:
  virtual ~Storage() = default;

  // Records `release` as its topic's latest. A version not higher than the
  // topic's latest is refused (the error says so and that a re-release is
  // a new, higher version) unless `replace`, which overwrites a release of
  // the same version and allows a lower one.
  virtual bool AddRelease(const Release& release,
                          bool replace,
                          std::string* error) = 0;
  // Every release of `topic` (every topic when empty), newest first.
  virtual bool ListReleases(const std::string& topic,
                            std::vector<Release>* releases,
                            std::string* error) = 0;
  // The highest version of each topic.
  virtual bool LatestReleases(std::vector<Release>* releases,
                              std::string* error) = 0;
  // Grows with every AddRelease, also one made by another process, so a
  // cache of the latest releases knows when to read them again.
  virtual bool ReleaseRevision(int64_t* revision, std::string* error) = 0;

  // Stores `upload` and sets its id.
  virtual bool AddUpload(LogUpload* upload, std::string* error) = 0;
  // The newest `limit` uploads, newest first.
  virtual bool RecentUploads(int64_t limit,
                             std::vector<LogUpload>* uploads,
                             std::string* error) = 0;
  // Up to `limit` uploads with ids below `before_id` (0: the newest),
  // newest first, with excerpts of their texts (`head`, `tail`).
  virtual bool UploadExcerpts(int64_t limit,
                              int64_t before_id,
                              std::vector<LogUpload>* uploads,
                              std::string* error) = 0;
  // The upload `id` whole; `found` false when there is none.
  virtual bool UploadById(int64_t id,
                          LogUpload* upload,
                          bool* found,
                          std::string* error) = 0;
  // The uploads grouped by signature, the largest group first.
  virtual bool FailureGroups(std::vector<FailureGroup>* groups,
                             std::string* error) = 0;
  // Uploads per day and version from the day of `since` on, by day.
  virtual bool FailuresPerDay(int64_t since,
                              std::vector<DailyFailures>* days,
                              std::string* error) = 0;
  // Deletes the uploads older than `older_than`, then the oldest until the
  // sizes of the rest add up to at most `max_total_bytes`. `removed` (may
  // be null) receives how many went.
  virtual bool PruneUploads(int64_t older_than,
                            int64_t max_total_bytes,
                            int64_t* removed,
                            std::string* error) = 0;

  // Dashboard sessions, shared by every replica of the database. `key` is
  // what identifies the session (a hash of its id, never the id itself).
  // AddSession also deletes the sessions that expired before `now`.
  virtual bool AddSession(const std::string& key,
                          int64_t expires,
                          int64_t now,
                          std::string* error) = 0;
  // `valid`: the session exists and expires after `now`.
  virtual bool SessionValid(const std::string& key,
                            int64_t now,
                            bool* valid,
                            std::string* error) = 0;
  virtual bool DeleteSession(const std::string& key, std::string* error) = 0;

  virtual int SchemaVersion() = 0;
};

// `url` is "sqlite:PATH" (the file is created when missing) or a PostgreSQL
// connection string ("postgresql://..." or "postgres://..."). Null with the
// reason in `error` when it cannot be opened or migrated.
std::unique_ptr<Storage> OpenStorage(const std::string& url,
                                     std::string* error);

#endif  // SERVICE_STORAGE_H_
