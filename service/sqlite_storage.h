// Storage in one SQLite file: the embedded default of a service on one
// machine. The file is created when missing; `add` and `serve` may use it at
// the same time (write-ahead log, and a writer waits up to
// kSqliteBusyTimeoutMs for another).
#ifndef SERVICE_SQLITE_STORAGE_H_
#define SERVICE_SQLITE_STORAGE_H_

#include <memory>
#include <string>

#include "service/sql_storage.h"

struct sqlite3;

inline constexpr int kSqliteBusyTimeoutMs = 10000;

class SqliteStorage : public SqlStorage {
 public:
  // Opens (or creates) and migrates `path`; null with the reason in
  // `error` when it cannot.
  static std::unique_ptr<SqliteStorage> Open(const std::string& path,
                                             std::string* error);
  ~SqliteStorage() override;

 protected:
  bool Run(const std::string& sql,
           const std::vector<SqlValue>& parameters,
           std::vector<SqlRow>* rows,
           std::string* error) override;
  bool BeginExclusive(std::string* error) override;
  std::string IdColumnType() const override;
  std::string TailOf(const std::string& column, int64_t chars) const override;
  std::string BytesOf(const std::string& column) const override;

 private:
  explicit SqliteStorage(sqlite3* database) : database_(database) {}

  sqlite3* database_;
};

#endif  // SERVICE_SQLITE_STORAGE_H_
