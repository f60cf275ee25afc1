// The Storage operations written once in the SQL that SQLite and PostgreSQL
// both understand; a database driver below supplies only the connection
// (statements with '?' placeholders, rows as texts), a locked transaction
// and the few words the two spell differently.
//
// Threads: every public operation takes the object's lock, so the driver
// sees one statement at a time. Nothing throws.
#ifndef SERVICE_SQL_STORAGE_H_
#define SERVICE_SQL_STORAGE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "service/storage.h"

// A statement parameter: a number, or a text when `is_text`.
struct SqlValue {
  SqlValue(int64_t value) : number(value) {}  // NOLINT: implicit by design
  SqlValue(std::string value) : is_text(true), text(std::move(value)) {}
  bool is_text = false;
  int64_t number = 0;
  std::string text;
};
using SqlRow = std::vector<std::string>;

class SqlStorage : public Storage {
 public:
  bool AddRelease(const Release& release,
                  bool replace,
                  std::string* error) override;
  bool ListReleases(const std::string& topic,
                    std::vector<Release>* releases,
                    std::string* error) override;
  bool LatestReleases(std::vector<Release>* releases,
                      std::string* error) override;
  bool ReleaseRevision(int64_t* revision, std::string* error) override;
  bool AddUpload(LogUpload* upload, std::string* error) override;
  bool RecentUploads(int64_t limit,
                     std::vector<LogUpload>* uploads,
                     std::string* error) override;
  bool UploadExcerpts(int64_t limit,
                      int64_t before_id,
                      std::vector<LogUpload>* uploads,
                      std::string* error) override;
  bool UploadById(int64_t id,
                  LogUpload* upload,
                  bool* found,
                  std::string* error) override;
  bool FailureGroups(std::vector<FailureGroup>* groups,
                     std::string* error) override;
  bool FailuresPerDay(int64_t since,
                      std::vector<DailyFailures>* days,
                      std::string* error) override;
  bool PruneUploads(int64_t older_than,
                    int64_t max_total_bytes,
                    int64_t* removed,
                    std::string* error) override;
  bool AddSession(const std::string& key,
                  int64_t expires,
                  int64_t now,
                  std::string* error) override;
  bool SessionValid(const std::string& key,
                    int64_t now,
                    bool* valid,
                    std::string* error) override;
  bool DeleteSession(const std::string& key, std::string* error) override;
  int SchemaVersion() override;

  // Creates or migrates the schema; called once by the opener.
  bool Migrate(std::string* error);

 protected:
  // Runs one statement; `rows` (may be null) receives what it returns.
  virtual bool Run(const std::string& sql,
                   const std::vector<SqlValue>& parameters,
                   std::vector<SqlRow>* rows,
                   std::string* error) = 0;
  // Starts a transaction that no other writer of the database runs beside
  // (other processes included); ended by Run("COMMIT") or "ROLLBACK".
  virtual bool BeginExclusive(std::string* error) = 0;
  // The column type of an id that the database numbers by itself.
  virtual std::string IdColumnType() const = 0;
  // An expression for the last `chars` characters of the text `column`.
  virtual std::string TailOf(const std::string& column,
                             int64_t chars) const = 0;
  // An expression for the size in bytes of the text `column`.
  virtual std::string BytesOf(const std::string& column) const = 0;

 private:
  bool ReadSchemaVersion(int* version, std::string* error);
  bool Rollback(std::string* error);

  std::mutex lock_;
  int schema_version_ = 0;
};

#endif  // SERVICE_SQL_STORAGE_H_
