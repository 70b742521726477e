// SQLite backend: one connection with its prepared statements kept by text.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "server/storage/sql.h"

namespace velumar::server::sql {
namespace {

// Deleter that lets a unique_ptr own a prepared statement, so erasing a cache entry or destroying
// the map finalizes it.
struct StatementFree {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFree>;

// sqlite3_close_v2 accepts a connection that still has unfinalized statements: it defers the real
// close until the last of them is gone.
struct DbClose {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;

// Runs parameterised statements through a cache of prepared ones, and multi-statement scripts
// directly. It owns both the database handle and the cached statements.
class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(DbPtr db) : db_(std::move(db)) {}

  // Binds the parameters, then steps the statement to its end. Rows are appended to what the
  // caller's vector already holds, and rows read before a failing step stay there, so the return
  // value has to be checked before they are used.
  bool Exec(std::string_view statement, std::span<const Value> params, std::vector<Row>* rows,
            std::string& error) override {
    sqlite3_stmt* stmt = Prepare(statement, error);
    if (!stmt) return false;
    // The statement stays in the cache after this call, so each way out has to rewind it. Without
    // the reset it could keep a read transaction open, and without clearing the bindings a later
    // run with fewer parameters would reuse old values. The destructor runs after Fail has copied
    // the error message.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};
    for (size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, so params[0] goes to index 1.
      int index = static_cast<int>(i + 1);
      const Value& v = params[i];
      int rc = SQLITE_OK;
      switch (v.kind) {
        case Value::Kind::kNull: rc = sqlite3_bind_null(stmt, index); break;
        case Value::Kind::kText:
          // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the binding does not
          // depend on the caller's buffer.
          rc = sqlite3_bind_text64(stmt, index, v.text.data(), v.text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
          break;
        case Value::Kind::kBlob:
          // An empty container may have a null data pointer, which sqlite3_bind_blob64 would bind
          // as NULL; the zero-length zeroblob keeps an empty blob distinct from NULL.
          rc = v.blob.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                              : sqlite3_bind_blob64(stmt, index, v.blob.data(), v.blob.size(),
                                                    SQLITE_TRANSIENT);
          break;
        case Value::Kind::kInt: rc = sqlite3_bind_int64(stmt, index, v.number); break;
      }
      if (rc != SQLITE_OK) return Fail(error);
    }
    while (true) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return Fail(error);
      // Without a row vector the results are dropped, but stepping goes on to SQLITE_DONE so that
      // the statement completes.
      if (!rows) continue;
      Row row;
      int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        int type = sqlite3_column_type(stmt, c);
        if (type == SQLITE_NULL) {
          row.emplace_back();
        } else if (type == SQLITE_BLOB) {
          // SQLite returns a null pointer for a zero-length blob; the size is then taken as 0.
          const void* data = sqlite3_column_blob(stmt, c);
          auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, c));
          row.emplace_back(std::string(static_cast<const char*>(data), data ? size : 0));
        } else {
          // Integers and floats also come this way, as text: 42 is returned as "42". The pointer
          // is fetched before the byte count because the conversion to text determines that count.
          const unsigned char* data = sqlite3_column_text(stmt, c);
          auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, c));
          row.emplace_back(std::string(reinterpret_cast<const char*>(data), data ? size : 0));
        }
      }
      rows->push_back(std::move(row));
    }
  }

  // Runs semicolon-separated statements without caching them and discards any result rows. It
  // stops at the first error; earlier statements keep their effect unless the script opened a
  // transaction around them. The copy supplies the terminating NUL that sqlite3_exec needs.
  bool Script(std::string_view statements, std::string& error) override {
    std::string text(statements);
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message ? message : sqlite3_errmsg(db_.get());
      // The message was allocated by SQLite and must go back to its own allocator; a null pointer
      // is accepted.
      sqlite3_free(message);
      return false;
    }
    return true;
  }

  std::string_view BlobType() const override { return "BLOB"; }
  // In SQLite this column type is an alias for the rowid, so an insert that omits it gets a number
  // assigned.
  std::string_view SerialKey() const override { return "INTEGER PRIMARY KEY"; }

 private:
  // Finds a statement by its exact text, or compiles and keeps it. A difference in spacing alone
  // makes a second entry, and entries stay for the connection's lifetime, so varying values belong
  // in parameters, not in the text. The returned pointer remains owned by the map; a failed
  // compile is not cached.
  sqlite3_stmt* Prepare(std::string_view statement, std::string& error) {
    std::string key(statement);
    auto it = statements_.find(key);
    if (it != statements_.end()) return it->second.get();
    sqlite3_stmt* raw = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused. Only the first
    // statement in the text is compiled; several at once need Script.
    if (sqlite3_prepare_v3(db_.get(), key.data(), static_cast<int>(key.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      Fail(error);
      return nullptr;
    }
    StatementPtr owned(raw);
    return statements_.emplace(std::move(key), std::move(owned)).first->second.get();
  }

  // Copies the connection's latest error message, so it has to be called before another SQLite
  // call replaces that message. Returning false lets callers fail in one line.
  bool Fail(std::string& error) {
    error = sqlite3_errmsg(db_.get());
    return false;
  }

  // Declared before the statements so that it is destroyed after them: members go in reverse
  // order.
  DbPtr db_;
  std::unordered_map<std::string, StatementPtr> statements_;
};

}  // namespace

OpenResult OpenSqlite(std::string_view path) {
  OpenResult result;
  std::string file(path);
  bool memory = file == ":memory:";
  if (!memory) {
    // The database file is made here, closed to others, before SQLite opens
    // it; its journal files take the same mode.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the call fail with EEXIST when the file is already there. That is the normal
    // reopening case, and the file keeps its contents and mode.
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != EEXIST) {
      result.error = file + ": " + std::strerror(errno);
      return result;
    }
  }
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_CREATE is left out because the file exists by now. With NOMUTEX SQLite does not
  // serialise calls on this connection, so two threads must not use it at the same time.
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is owned before the result
  // is checked. The error text is read from it before it closes on return.
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    result.error = file + ": " + (raw ? sqlite3_errmsg(raw) : "cannot open");
    return result;
  }
  sqlite3_busy_timeout(db.get(), 10000);
  auto connection = std::make_unique<SqliteConnection>(std::move(db));
  std::string error;
  // Larger pages keep a seal's data in fewer overflow pages; reading through
  // a memory map spares a copy of each page (page_size only takes effect in a
  // new database).
  if (!connection->Script(memory ? "PRAGMA foreign_keys=ON;"
                                 : "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; "
                                   "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
                                   "PRAGMA mmap_size=268435456;",
                          error)) {
    result.error = file + ": " + error;
    return result;
  }
  result.connection = std::move(connection);
  return result;
}

}  // namespace velumar::server::sql
