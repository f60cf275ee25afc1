// Storage in a PostgreSQL database: what several replicas of the service
// share. The connection string is handed to libpq as it is
// ("postgresql://user@host:port/db", or "key=value" words). A connection
// that broke (the server restarted) is opened again: a statement outside a
// transaction runs again on the new connection, one inside fails (its
// transaction is gone) and the next one reconnects.
#ifndef SERVICE_POSTGRES_STORAGE_H_
#define SERVICE_POSTGRES_STORAGE_H_

#include <memory>
#include <string>

#include "service/sql_storage.h"

typedef struct pg_conn PGconn;

class PostgresStorage : public SqlStorage {
 public:
  // Connects and migrates; null with the reason in `error` when it cannot.
  static std::unique_ptr<PostgresStorage> Open(const std::string& url,
                                               std::string* error);
  ~PostgresStorage() override;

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
  explicit PostgresStorage(PGconn* connection) : connection_(connection) {}

  PGconn* connection_;
  bool in_transaction_ = false;
};

#endif  // SERVICE_POSTGRES_STORAGE_H_
