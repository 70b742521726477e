// PostgreSQL backend over libpq: statements prepared once per connection,
// parameters as text (bytes in binary), results as text (bytea decoded).
#include <libpq-fe.h>

#include <unordered_map>

#include "platform/secure.h"
#include "server/storage/sql.h"

namespace velumar::server::sql {
namespace {

// Built-in types have fixed OIDs in PostgreSQL, and libpq-fe.h has no constant for this one.
constexpr Oid kByteaOid = 17;

struct ConnFinish {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnFinish>;
// Results are allocated by libpq and must be released with PQclear, which the pointer does on each
// way out.
struct ResultClear {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultClear>;

// "?1" placeholders become libpq's "$1".
std::string Placeholders(std::string_view statement) {
  // Only the mark changes, so "?12" becomes "$12" and a "?" with no digit after it stays. Quotes
  // are not recognised: a literal in a statement must not contain "?" followed by a digit.
  std::string out(statement);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '?' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '$';
  }
  return out;
}

// libpq ends its messages with a newline, which would break up the texts they are put into.
std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// One libpq session with the statements prepared in it. A session serves one thread at a time; the
// store's pool sees to that.
class PostgresConnection final : public Connection {
 public:
  explicit PostgresConnection(ConnPtr conn) : conn_(std::move(conn)) {}

  bool Exec(std::string_view statement, std::span<const Value> params, std::vector<Row>* rows,
            std::string& error) override {
    if (Run(statement, params, rows, error)) return true;
    // An error on a live connection, such as a duplicate key, is final. Only a lost connection
    // leads to a second try.
    if (PQstatus(conn_.get()) != CONNECTION_BAD) return false;
    // The server went away: one new connection, statements prepared again.
    PQreset(conn_.get());
    // Prepared statements belong to the server session, so the old names mean nothing in the new
    // one. next_ keeps counting, and Run gives out fresh names.
    prepared_.clear();
    if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
    return Run(statement, params, rows, error);
  }

  bool Script(std::string_view statements, std::string& error) override {
    // PQexec needs a terminating NUL, which a view does not promise. It takes several statements
    // in one string, unlike a prepared statement.
    std::string text(statements);
    ResultPtr result(PQexec(conn_.get(), text.c_str()));
    ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      error = Trimmed(PQerrorMessage(conn_.get()));
      return false;
    }
    return true;
  }

  std::string_view BlobType() const override { return "BYTEA"; }
  std::string_view SerialKey() const override { return "BIGSERIAL PRIMARY KEY"; }

 private:
  // Prepares the statement on first use, binds the parameters, executes, and appends the result to
  // rows.
  bool Run(std::string_view statement, std::span<const Value> params, std::vector<Row>* rows,
           std::string& error) {
    std::string key(statement);
    auto it = prepared_.find(key);
    if (it == prepared_.end()) {
      std::string name = "s" + std::to_string(next_++);
      std::string converted = Placeholders(statement);
      // No parameter types are given, so the server infers them from where each "$n" stands. A
      // statement that fails here is not remembered and is prepared anew next time.
      ResultPtr prepared(PQprepare(conn_.get(), name.c_str(), converted.c_str(),
                                   static_cast<int>(params.size()), nullptr));
      if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        error = Trimmed(PQerrorMessage(conn_.get()));
        return false;
      }
      it = prepared_.emplace(std::move(key), std::move(name)).first;
    }
    // Sized up front, because values points into these strings and a growing vector would move
    // them.
    std::vector<std::string> numbers(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size());
    std::vector<int> formats(params.size());
    // A null pointer means SQL NULL to libpq, and an empty view may have a null data pointer.
    // Pointing here keeps empty text or bytes distinct from NULL.
    static const char kEmpty[] = "";
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      switch (v.kind) {
        case Value::Kind::kNull: values[i] = nullptr; break;
        case Value::Kind::kText:
          values[i] = v.text.empty() ? kEmpty : v.text.data();
          lengths[i] = static_cast<int>(v.text.size());
          break;
        case Value::Kind::kBlob:
          values[i] = v.blob.empty() ? kEmpty : reinterpret_cast<const char*>(v.blob.data());
          lengths[i] = static_cast<int>(v.blob.size());
          formats[i] = 1;
          break;
        // Sent as decimal text, 42 as "42" with format 0, so the server converts it to the
        // column's width; the binary form would have to match INTEGER or BIGINT exactly.
        case Value::Kind::kInt:
          numbers[i] = std::to_string(v.number);
          values[i] = numbers[i].c_str();
          lengths[i] = static_cast<int>(numbers[i].size());
          break;
      }
    }
    // Text parameters go with their length as binary text so that no NUL or
    // length question arises; PostgreSQL reads text in binary form as is.
    for (size_t i = 0; i < params.size(); ++i) {
      if (params[i].kind == Value::Kind::kText) formats[i] = 1;
    }
    // The last argument asks for results as text, which is why bytea cells need decoding below.
    ResultPtr result(PQexecPrepared(conn_.get(), it->second.c_str(),
                                    static_cast<int>(params.size()), values.data(),
                                    lengths.data(), formats.data(), 0));
    ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      error = Trimmed(PQerrorMessage(conn_.get()));
      return false;
    }
    if (!rows || status != PGRES_TUPLES_OK) return true;
    int count = PQntuples(result.get());
    int columns = PQnfields(result.get());
    for (int r = 0; r < count; ++r) {
      Row row;
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue returns an empty string for NULL too, so the two must be told apart first.
        if (PQgetisnull(result.get(), r, c)) {
          row.emplace_back();
          continue;
        }
        const char* text = PQgetvalue(result.get(), r, c);
        if (PQftype(result.get(), c) == kByteaOid) {
          size_t size = 0;
          // Turns the escaped text back into bytes, "\x4142" into "AB". The buffer is libpq's and
          // goes back through PQfreemem.
          unsigned char* bytes =
              PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
          if (!bytes) {
            error = "bytea value could not be read";
            return false;
          }
          row.emplace_back(std::string(reinterpret_cast<const char*>(bytes), size));
          PQfreemem(bytes);
        } else {
          row.emplace_back(std::string(text, static_cast<size_t>(PQgetlength(result.get(), r, c))));
        }
      }
      rows->push_back(std::move(row));
    }
    return true;
  }

  ConnPtr conn_;
  // From statement text to its name in the current session.
  std::unordered_map<std::string, std::string> prepared_;
  unsigned next_ = 0;
};

}  // namespace

OpenResult OpenPostgres(std::string_view uri, std::string_view password) {
  OpenResult result;
  std::string dbname(uri);
  SecretString secret(password);
  // The list ends at the first null key, so an empty password leaves the entry out and libpq looks
  // for one itself. When given, it comes after dbname and overrides a password in the URI.
  const char* keys[] = {"dbname", secret.empty() ? nullptr : "password", nullptr};
  const char* values[] = {dbname.c_str(), secret.empty() ? nullptr : secret.c_str(), nullptr};
  // The 1 lets libpq expand dbname as a full connection URI instead of a plain database name.
  ConnPtr conn(PQconnectdbParams(keys, values, 1));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    result.error = conn ? Trimmed(PQerrorMessage(conn.get())) : "out of memory";
    return result;
  }
  auto connection = std::make_unique<PostgresConnection>(std::move(conn));
  std::string error;
  // Text parameters are sent as raw bytes, so both sides must agree on UTF-8. The message level
  // silences the notices that "IF NOT EXISTS" gives for tables already there.
  if (!connection->Script("SET client_encoding TO 'UTF8'; SET client_min_messages TO WARNING;",
                          error)) {
    result.error = error;
    return result;
  }
  result.connection = std::move(connection);
  return result;
}

}  // namespace velumar::server::sql
