/*
 * Keeps the release service's data in SQL: schema migrations, releases with a revision counter,
 * uploaded logs with dashboard aggregates and pruning, and dashboard sessions. Every public method
 * holds lock_ for its whole run, so calls on one object do not interleave their statements.
 * Release writes bump release_revision in the same transaction, which lets readers detect a change
 * with one cheap query. Results come back as text rows, and numbers are read with Number.
 */
#include "service/sql_storage.h"

#include <cstdlib>

namespace {

// strtoll reads empty or non-numeric text as 0, which the callers rely on for empty results.
int64_t Number(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

// The schema, one step per version; a step is never changed once released,
// a later change is a new step.
std::vector<std::vector<std::string>> MigrationSteps(
    const std::string& id,
    const std::string& text_bytes) {
  // The step at index k takes the schema from version k to k+1. The id column type and the
  // byte-length expression depend on the SQL dialect.
  return {
      {
          "CREATE TABLE releases (topic TEXT NOT NULL, version BIGINT NOT "
          "NULL, file TEXT NOT NULL, size BIGINT NOT NULL, published BIGINT "
          "NOT NULL, has_index INTEGER NOT NULL, PRIMARY KEY (topic, "
          "version))",
          "CREATE TABLE release_revision (revision BIGINT NOT NULL)",
          "INSERT INTO release_revision (revision) VALUES (0)",
          "CREATE TABLE uploads (id " + id +
              ", time BIGINT NOT NULL, day BIGINT NOT NULL, address TEXT NOT "
              "NULL, size BIGINT NOT NULL, destination TEXT NOT NULL, product "
              "TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, "
              "text TEXT NOT NULL)",
          "CREATE INDEX uploads_time ON uploads (time)",
          "CREATE INDEX uploads_signature ON uploads (signature)",
      },
      {
          "ALTER TABLE releases ADD COLUMN folder TEXT NOT NULL DEFAULT ''",
          "CREATE TABLE sessions (id TEXT PRIMARY KEY, expires BIGINT NOT "
          "NULL)",
          "CREATE INDEX sessions_expires ON sessions (expires)",
          // Sizes were counted as received; the budget of stored logs
          // counts what is stored.
          "UPDATE uploads SET size = " + text_bytes,
      },
  };
}

// The order must match ReadRelease's indexes 0 to 6, and the INSERT's placeholders.
constexpr char kReleaseColumns[] =
    "topic, version, file, size, published, has_index, folder";

Release ReadRelease(const SqlRow& row) {
  Release release;
  release.topic = row[0];
  release.version = Number(row[1]);
  release.file = row[2];
  release.size = Number(row[3]);
  release.published = Number(row[4]);
  release.has_index = Number(row[5]) != 0;
  release.folder = row[6];
  return release;
}

// A SELECT prefix of the eight columns ReadUpload reads. Callers append the text or excerpt
// columns at indexes 8 and up.
constexpr char kUploadColumns[] =
    "SELECT id, time, address, size, destination, product, version, "
    "signature";

LogUpload ReadUpload(const SqlRow& row) {
  LogUpload upload;
  upload.id = Number(row[0]);
  upload.time = Number(row[1]);
  upload.address = row[2];
  upload.size = Number(row[3]);
  upload.destination = row[4];
  upload.product = row[5];
  upload.version = row[6];
  upload.signature = row[7];
  return upload;
}

// Examples: 86399 gives 0, -1 gives -1, -86400 gives -1 and -86401 gives -2.
int64_t DayOf(int64_t time) {
  // Floor division, so times before 1970 fall on the day they belong to.
  return time >= 0 ? time / 86400 : -((-time + 86399) / 86400);
}

}  // namespace

// The whole migration is one exclusive transaction, so two processes cannot both apply a step, and
// any failure rolls every step back. A database newer than this program's steps is refused, not
// altered.
bool SqlStorage::Migrate(std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!BeginExclusive(error))
    return false;
  int version = 0;
  if (!Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT "
           "NULL)",
           {}, nullptr, error) ||
      !ReadSchemaVersion(&version, error)) {
    return Rollback(error);
  }
  const auto steps = MigrationSteps(IdColumnType(), BytesOf("text"));
  if (version > static_cast<int>(steps.size())) {
    *error = "the database has schema version " + std::to_string(version) +
             ", newer than this program's " +
             std::to_string(kStorageSchemaVersion);
    return Rollback(error);
  }
  // Example: at version 1 only steps[1] runs, and version 2 is recorded.
  for (int step = version; step < static_cast<int>(steps.size()); ++step) {
    for (const std::string& statement : steps[static_cast<size_t>(step)]) {
      if (!Run(statement, {}, nullptr, error))
        return Rollback(error);
    }
    // schema_version keeps a single row, rewritten after each step.
    if (!Run("DELETE FROM schema_version", {}, nullptr, error) ||
        !Run("INSERT INTO schema_version (version) VALUES (?)",
             {int64_t{step + 1}}, nullptr, error)) {
      return Rollback(error);
    }
  }
  if (!Run("COMMIT", {}, nullptr, error))
    return Rollback(error);
  // Cached for SchemaVersion, which then needs no query.
  schema_version_ = static_cast<int>(steps.size());
  return true;
}

bool SqlStorage::ReadSchemaVersion(int* version, std::string* error) {
  std::vector<SqlRow> rows;
  if (!Run("SELECT MAX(version) FROM schema_version", {}, &rows, error))
    return false;
  *version = rows.empty() ? 0 : static_cast<int>(Number(rows[0][0]));
  return true;
}

// Always returns false, so callers can return it directly. ROLLBACK's own error is discarded and
// the first error is kept, with a generic one filled in if none was set.
bool SqlStorage::Rollback(std::string* error) {
  std::string ignored;
  Run("ROLLBACK", {}, nullptr, &ignored);
  if (error->empty())
    *error = "the transaction failed";
  return false;
}

int SqlStorage::SchemaVersion() {
  std::lock_guard<std::mutex> guard(lock_);
  return schema_version_;
}

// Inside one exclusive transaction, the version is checked against the topic's highest. The row of
// the same topic and version is deleted and the new one inserted, then the revision is bumped.
// Example: with latest 5, version 5 is refused without replace and overwritten with it. Version 3
// with replace is stored as an older row.
bool SqlStorage::AddRelease(const Release& release,
                            bool replace,
                            std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!BeginExclusive(error))
    return false;
  std::vector<SqlRow> rows;
  if (!Run("SELECT MAX(version) FROM releases WHERE topic = ?", {release.topic},
           &rows, error)) {
    return Rollback(error);
  }
  // An empty MAX means the topic has no release yet, so any version is accepted.
  const bool has_latest = !rows.empty() && !rows[0][0].empty();
  const int64_t latest = has_latest ? Number(rows[0][0]) : 0;
  if (has_latest && release.version <= latest && !replace) {
    *error = "version " + std::to_string(release.version) + " of topic " +
             release.topic + " is not higher than the latest, " +
             std::to_string(latest) +
             "; a re-release is a new, higher version (or use --replace)";
    return Rollback(error);
  }
  if (!Run("DELETE FROM releases WHERE topic = ? AND version = ?",
           {release.topic, release.version}, nullptr, error) ||
      !Run(std::string("INSERT INTO releases (") + kReleaseColumns +
               ") VALUES (?, ?, ?, ?, ?, ?, ?)",
           {release.topic, release.version, release.file, release.size,
            release.published, int64_t{release.has_index ? 1 : 0},
            release.folder},
           nullptr, error) ||
      !Run("UPDATE release_revision SET revision = revision + 1", {}, nullptr,
           error) ||
      !Run("COMMIT", {}, nullptr, error)) {
    return Rollback(error);
  }
  return true;
}

// An empty topic lists every topic, each newest first.
bool SqlStorage::ListReleases(const std::string& topic,
                              std::vector<Release>* releases,
                              std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  const std::string select =
      std::string("SELECT ") + kReleaseColumns + " FROM releases";
  const bool ok =
      topic.empty()
          ? Run(select + " ORDER BY topic, version DESC", {}, &rows, error)
          : Run(select + " WHERE topic = ? ORDER BY version DESC", {topic},
                &rows, error);
  if (!ok)
    return false;
  // The output is cleared only after the query succeeded, so a failure leaves it as it was.
  releases->clear();
  for (const SqlRow& row : rows)
    releases->push_back(ReadRelease(row));
  return true;
}

// The correlated subquery keeps each topic's highest version, which is one row per topic since
// topic and version form the key.
bool SqlStorage::LatestReleases(std::vector<Release>* releases,
                                std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  if (!Run(std::string("SELECT ") + kReleaseColumns +
               " FROM releases r WHERE version = (SELECT MAX(version) FROM "
               "releases WHERE topic = r.topic) ORDER BY topic",
           {}, &rows, error)) {
    return false;
  }
  releases->clear();
  for (const SqlRow& row : rows)
    releases->push_back(ReadRelease(row));
  return true;
}

bool SqlStorage::ReleaseRevision(int64_t* revision, std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  if (!Run("SELECT revision FROM release_revision", {}, &rows, error))
    return false;
  *revision = rows.empty() ? 0 : Number(rows[0][0]);
  return true;
}

// The day is stored alongside the time for FailuresPerDay's grouping. The new id is written back
// into upload, or 0 if no row came back.
bool SqlStorage::AddUpload(LogUpload* upload, std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  if (!Run("INSERT INTO uploads (time, day, address, size, destination, "
           "product, version, signature, text) VALUES (?, ?, ?, ?, ?, ?, ?, "
           "?, ?) RETURNING id",
           {upload->time, DayOf(upload->time), upload->address, upload->size,
            upload->destination, upload->product, upload->version,
            upload->signature, upload->text},
           &rows, error)) {
    return false;
  }
  upload->id = rows.empty() ? 0 : Number(rows[0][0]);
  return true;
}

// Newest first by id, with full text at index 8.
bool SqlStorage::RecentUploads(int64_t limit,
                               std::vector<LogUpload>* uploads,
                               std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  if (!Run(std::string(kUploadColumns) +
               ", text FROM uploads ORDER BY id DESC LIMIT ?",
           {limit}, &rows, error)) {
    return false;
  }
  uploads->clear();
  for (SqlRow& row : rows) {
    LogUpload upload = ReadUpload(row);
    upload.text = std::move(row[8]);
    uploads->push_back(std::move(upload));
  }
  return true;
}

// before_id pages backwards; zero or less starts at the newest. The tail is fetched only when the
// size exceeds kExcerptChars.
bool SqlStorage::UploadExcerpts(int64_t limit,
                                int64_t before_id,
                                std::vector<LogUpload>* uploads,
                                std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  // Only the excerpts leave the database: a page of 50 logs of 16 MiB
  // must not cost 800 MiB to show.
  const std::string select =
      std::string(kUploadColumns) + ", substr(text, 1, " +
      std::to_string(kExcerptChars) + "), CASE WHEN size > " +
      std::to_string(kExcerptChars) + " THEN " + TailOf("text", kExcerptChars) +
      " ELSE '' END FROM uploads";
  const bool ok =
      before_id > 0
          ? Run(select + " WHERE id < ? ORDER BY id DESC LIMIT ?",
                {before_id, limit}, &rows, error)
          : Run(select + " ORDER BY id DESC LIMIT ?", {limit}, &rows, error);
  if (!ok)
    return false;
  uploads->clear();
  for (SqlRow& row : rows) {
    LogUpload upload = ReadUpload(row);
    upload.head = std::move(row[8]);
    upload.tail = std::move(row[9]);
    uploads->push_back(std::move(upload));
  }
  return true;
}

// When nothing matches, found is false and upload is left untouched.
bool SqlStorage::UploadById(int64_t id,
                            LogUpload* upload,
                            bool* found,
                            std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  if (!Run(std::string(kUploadColumns) + ", text FROM uploads WHERE id = ?",
           {id}, &rows, error)) {
    return false;
  }
  *found = !rows.empty();
  if (*found) {
    *upload = ReadUpload(rows[0]);
    upload->text = std::move(rows[0][8]);
  }
  return true;
}

// Largest groups first. Ties go to the group seen most recently, then to signature order, so the
// listing is stable.
bool SqlStorage::FailureGroups(std::vector<FailureGroup>* groups,
                               std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  if (!Run("SELECT signature, COUNT(*), MIN(time), MAX(time) FROM uploads "
           "GROUP BY signature ORDER BY COUNT(*) DESC, MAX(time) DESC, "
           "signature",
           {}, &rows, error)) {
    return false;
  }
  groups->clear();
  for (const SqlRow& row : rows) {
    groups->push_back({row[0], Number(row[1]), Number(row[2]), Number(row[3])});
  }
  return true;
}

// since is turned into its day, so the whole day containing since is counted.
bool SqlStorage::FailuresPerDay(int64_t since,
                                std::vector<DailyFailures>* days,
                                std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  if (!Run("SELECT day, version, COUNT(*) FROM uploads WHERE day >= ? GROUP "
           "BY day, version ORDER BY day, version",
           {DayOf(since)}, &rows, error)) {
    return false;
  }
  days->clear();
  for (const SqlRow& row : rows)
    days->push_back({Number(row[0]), row[1], Number(row[2])});
  return true;
}

// First drops uploads older than the cutoff, then the oldest beyond the size cap. Example: ids 9,
// 8 and 7 with sizes 400, 300 and 500 and a cap of 800 give running sums 400, 700 and 1200, so
// every id up to 7 is deleted and 700 bytes stay. removed may be null.
bool SqlStorage::PruneUploads(int64_t older_than,
                              int64_t max_total_bytes,
                              int64_t* removed,
                              std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> gone;
  std::vector<SqlRow> rows;
  // Ids grow with time, so the newest uploads are those of the highest ids;
  // the running total from the newest down finds the first one to drop.
  if (!Run("DELETE FROM uploads WHERE time < ? RETURNING id", {older_than},
           &gone, error) ||
      !Run("SELECT MAX(id) FROM (SELECT id, SUM(size) OVER (ORDER BY id DESC) "
           "AS running FROM uploads) kept WHERE running > ?",
           {max_total_bytes}, &rows, error)) {
    return false;
  }
  // No running sum above the cap gives an empty MAX, and nothing more is deleted.
  if (!rows.empty() && !rows[0][0].empty()) {
    std::vector<SqlRow> more;
    if (!Run("DELETE FROM uploads WHERE id <= ? RETURNING id",
             {Number(rows[0][0])}, &more, error)) {
      return false;
    }
    gone.insert(gone.end(), more.begin(), more.end());
  }
  if (removed != nullptr)
    *removed = static_cast<int64_t>(gone.size());
  return true;
}

// Expired sessions are cleared on each login. The test expires <= now is the exact complement of
// SessionValid's expires > now.
bool SqlStorage::AddSession(const std::string& key,
                            int64_t expires,
                            int64_t now,
                            std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  return Run("DELETE FROM sessions WHERE expires <= ?", {now}, nullptr,
             error) &&
         Run("INSERT INTO sessions (id, expires) VALUES (?, ?)", {key, expires},
             nullptr, error);
}

bool SqlStorage::SessionValid(const std::string& key,
                              int64_t now,
                              bool* valid,
                              std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SqlRow> rows;
  if (!Run("SELECT 1 FROM sessions WHERE id = ? AND expires > ?", {key, now},
           &rows, error)) {
    return false;
  }
  *valid = !rows.empty();
  return true;
}

// Deleting a key that does not exist still succeeds.
bool SqlStorage::DeleteSession(const std::string& key, std::string* error) {
  std::lock_guard<std::mutex> guard(lock_);
  return Run("DELETE FROM sessions WHERE id = ?", {key}, nullptr, error);
}
