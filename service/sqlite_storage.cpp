/*
 * Opens a SQLite file as a SqlStorage and runs each statement the shared SQL layer hands down.
 * Open wraps the handle at once so the destructor closes it on every later return, then sets the
 * busy wait, the journal mode and migrates; Run prepares, binds, steps and copies rows as texts;
 * the other overrides only spell SQLite's words.
 */
#include "service/sqlite_storage.h"

#include <sqlite3.h>

std::unique_ptr<SqliteStorage> SqliteStorage::Open(const std::string& path,
                                                   std::string* error) {
  sqlite3* database = nullptr;
  const int opened = sqlite3_open_v2(
      path.c_str(), &database,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  if (opened != SQLITE_OK) {
    *error = "cannot open " + path + ": " +
             (database ? sqlite3_errmsg(database) : sqlite3_errstr(opened));
    // A failed open may still return a handle, which must be closed; closing a null one does
    // nothing.
    sqlite3_close(database);
    return nullptr;
  }
  std::unique_ptr<SqliteStorage> storage(new SqliteStorage(database));
  sqlite3_busy_timeout(database, kSqliteBusyTimeoutMs);
  // The write-ahead log lets the service read while `add` writes.
  if (!storage->Run("PRAGMA journal_mode=WAL", {}, nullptr, error) ||
      !storage->Run("PRAGMA synchronous=NORMAL", {}, nullptr, error) ||
      !storage->Migrate(error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  return storage;
}

SqliteStorage::~SqliteStorage() {
  sqlite3_close(database_);
}

bool SqliteStorage::Run(const std::string& sql,
                        const std::vector<SqlValue>& parameters,
                        std::vector<SqlRow>* rows,
                        std::string* error) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement of `sql` is compiled; any text after it is ignored.
  if (sqlite3_prepare_v2(database_, sql.c_str(), static_cast<int>(sql.size()),
                         &statement, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(database_);
    return false;
  }
  int index = 1;
  for (const SqlValue& value : parameters) {
    if (value.is_text) {
      // The parameters outlive the statement: no copy of a 16 MiB log.
      sqlite3_bind_text64(statement, index, value.text.data(),
                          value.text.size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      sqlite3_bind_int64(statement, index, value.number);
    }
    ++index;
  }
  int step = SQLITE_ROW;
  // With no `rows` the statement is still stepped to its end, so a write completes.
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    if (rows == nullptr)
      continue;
    SqlRow row;
    const int columns = sqlite3_column_count(statement);
    for (int column = 0; column < columns; ++column) {
      // The text is fetched before its byte count so the count is that of the converted text; a
      // NULL column gives a null pointer and 0 bytes, hence an empty string.
      const auto* text = sqlite3_column_text(statement, column);
      const int size = sqlite3_column_bytes(statement, column);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                       static_cast<size_t>(size));
    }
    rows->push_back(std::move(row));
  }
  if (step != SQLITE_DONE)
    *error = sqlite3_errmsg(database_);
  sqlite3_finalize(statement);
  return step == SQLITE_DONE;
}

bool SqliteStorage::BeginExclusive(std::string* error) {
  // IMMEDIATE takes the write lock now, so a check followed by a write
  // cannot interleave with another process's.
  return Run("BEGIN IMMEDIATE", {}, nullptr, error);
}

std::string SqliteStorage::IdColumnType() const {
  // AUTOINCREMENT keeps SQLite from reusing the id of a deleted row, so ids keep growing after
  // pruning.
  return "INTEGER PRIMARY KEY AUTOINCREMENT";
}

std::string SqliteStorage::TailOf(const std::string& column,
                                  int64_t chars) const {
  // A negative start counts from the end: substr(text, -768) is its last 768 characters.
  return "substr(" + column + ", -" + std::to_string(chars) + ")";
}

std::string SqliteStorage::BytesOf(const std::string& column) const {
  // length of a text counts characters; cast to a blob it counts bytes, so "é" is 1 as text but 2
  // as its UTF-8 blob.
  return "length(CAST(" + column + " AS BLOB))";
}
