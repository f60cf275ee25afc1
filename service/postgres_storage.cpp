#include "service/postgres_storage.h"

#include <libpq-fe.h>

namespace {

// Every writer of the schema or of the releases takes this lock for its
// transaction, so replicas that start together migrate one at a time.
constexpr char kWriterLock[] = "SELECT pg_advisory_xact_lock(230023)";

// "?" placeholders become "$1", "$2"...; the statements of SqlStorage hold
// no '?' inside quoted texts.
std::string Numbered(const std::string& sql) {
  std::string out;
  int next = 1;
  for (char c : sql) {
    if (c == '?')
      out += "$" + std::to_string(next++);
    else
      out += c;
  }
  return out;
}

void IgnoreNotice(void*, const char*) {}

std::string LastError(PGconn* connection) {
  std::string text = PQerrorMessage(connection);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

std::unique_ptr<PostgresStorage> PostgresStorage::Open(const std::string& url,
                                                       std::string* error) {
  PGconn* connection = PQconnectdb(url.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    *error = "cannot connect to PostgreSQL: " + LastError(connection);
    PQfinish(connection);
    return nullptr;
  }
  PQsetNoticeProcessor(connection, &IgnoreNotice, nullptr);
  std::unique_ptr<PostgresStorage> storage(new PostgresStorage(connection));
  if (!storage->Migrate(error))
    return nullptr;
  return storage;
}

PostgresStorage::~PostgresStorage() {
  PQfinish(connection_);
}

bool PostgresStorage::Run(const std::string& sql,
                          const std::vector<SqlValue>& parameters,
                          std::vector<SqlRow>* rows,
                          std::string* error) {
  if (PQstatus(connection_) != CONNECTION_OK) {
    PQreset(connection_);
    if (PQstatus(connection_) != CONNECTION_OK) {
      *error = "PostgreSQL connection lost: " + LastError(connection_);
      return false;
    }
  }
  // Texts are passed where they are (a log may be 16 MiB); only numbers
  // are written out.
  std::vector<std::string> numbers(parameters.size());
  std::vector<const char*> values;
  for (size_t at = 0; at < parameters.size(); ++at) {
    const SqlValue& value = parameters[at];
    if (!value.is_text)
      numbers[at] = std::to_string(value.number);
    values.push_back(value.is_text ? value.text.c_str() : numbers[at].c_str());
  }
  const std::string numbered = Numbered(sql);
  PGresult* result = PQexecParams(connection_, numbered.c_str(),
                                  static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
  // A server that restarted since the last statement is noticed only now.
  // Outside a transaction nothing was lost with the old connection, so the
  // statement runs once more on a new one; inside, the caller's rollback
  // ends the transaction and the next statement reconnects.
  if (PQstatus(connection_) == CONNECTION_BAD && !in_transaction_) {
    PQclear(result);
    PQreset(connection_);
    result = PQexecParams(connection_, numbered.c_str(),
                          static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0);
  }
  const ExecStatusType status = PQresultStatus(result);
  const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (ok && sql == "BEGIN")
    in_transaction_ = true;
  if (sql == "COMMIT" || sql == "ROLLBACK")
    in_transaction_ = false;
  if (!ok) {
    *error = LastError(connection_);
  } else if (rows != nullptr) {
    const int count = PQntuples(result);
    const int columns = PQnfields(result);
    for (int at = 0; at < count; ++at) {
      SqlRow row;
      for (int column = 0; column < columns; ++column) {
        row.emplace_back(PQgetvalue(result, at, column),
                         static_cast<size_t>(PQgetlength(result, at, column)));
      }
      rows->push_back(std::move(row));
    }
  }
  PQclear(result);
  return ok;
}

bool PostgresStorage::BeginExclusive(std::string* error) {
  if (!Run("BEGIN", {}, nullptr, error))
    return false;
  if (Run(kWriterLock, {}, nullptr, error))
    return true;
  std::string ignored;
  Run("ROLLBACK", {}, nullptr, &ignored);
  return false;
}

std::string PostgresStorage::IdColumnType() const {
  return "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
}

std::string PostgresStorage::TailOf(const std::string& column,
                                    int64_t chars) const {
  return "right(" + column + ", " + std::to_string(chars) + ")";
}

std::string PostgresStorage::BytesOf(const std::string& column) const {
  return "octet_length(" + column + ")";
}
