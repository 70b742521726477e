// The seal server's SQL backends behind one small interface: statements with
// numbered parameters (?1, ?2, ...), executed as prepared statements, rows of
// cells read back as bytes. SQLite and PostgreSQL implement it; the store's
// queries are written once over it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::server::sql {

// A parameter: NULL, text, bytes or a 64-bit integer.
struct Value {
  enum class Kind { kNull, kText, kBlob, kInt };
  Kind kind = Kind::kNull;
  std::string_view text;
  std::span<const uint8_t> blob;
  int64_t number = 0;

  static Value Null() { return {}; }
  static Value Text(std::string_view t) {
    Value v;
    v.kind = Kind::kText;
    v.text = t;
    return v;
  }
  // A value only views its text: a temporary string would be gone before the
  // statement runs.
  static Value Text(std::string&&) = delete;
  static Value Blob(std::span<const uint8_t> b) {
    Value v;
    v.kind = Kind::kBlob;
    v.blob = b;
    return v;
  }
  static Value Int(int64_t n) {
    Value v;
    v.kind = Kind::kInt;
    v.number = n;
    return v;
  }
};

// A cell as bytes (integers as decimal text); nothing for NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

class Connection {
 public:
  virtual ~Connection() = default;
  // Runs one statement; rows, when given, receive its result. False with
  // the backend's text in `error`.
  virtual bool Exec(std::string_view statement, std::span<const Value> params,
                    std::vector<Row>* rows, std::string& error) = 0;
  // Runs statements without parameters (schema, transactions).
  virtual bool Script(std::string_view statements, std::string& error) = 0;
  // Column types of the schema: bytes, and an auto-numbered key.
  virtual std::string_view BlobType() const = 0;
  virtual std::string_view SerialKey() const = 0;
};

struct OpenResult {
  std::unique_ptr<Connection> connection;
  std::string error;
};

// "sqlite:PATH" (the file is made 0600, WAL journal) or "sqlite::memory:".
OpenResult OpenSqlite(std::string_view path);
// A libpq connection URI; `password` empty: libpq's own lookup (PGPASSFILE).
OpenResult OpenPostgres(std::string_view uri, std::string_view password);

}  // namespace velumar::server::sql
