/*
 * Picks the database by the URL's scheme and hands it to that driver's Open, or refuses the URL
 * naming the accepted forms.
 */
#include "service/storage.h"

#include "service/postgres_storage.h"
#include "service/sqlite_storage.h"

std::unique_ptr<Storage> OpenStorage(const std::string& url,
                                     std::string* error) {
  const std::string sqlite = "sqlite:";
  if (url.compare(0, sqlite.size(), sqlite) == 0) {
    // "sqlite:data/x.db" opens the relative path data/x.db; a PostgreSQL URL goes to its driver
    // whole.
    const std::string path = url.substr(sqlite.size());
    if (path.empty()) {
      *error = "sqlite: needs a file path";
      return nullptr;
    }
    return SqliteStorage::Open(path, error);
  }
  if (url.compare(0, 13, "postgresql://") == 0 ||
      url.compare(0, 11, "postgres://") == 0) {
    return PostgresStorage::Open(url, error);
  }
  *error =
      "unknown database URL \"" + url + "\" (sqlite:PATH or postgresql://...)";
  return nullptr;
}
