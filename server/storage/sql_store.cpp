// The store over SQL: one schema, the same queries on SQLite and PostgreSQL,
// a small pool of connections for the server's threads.
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "crypto/base64.h"
#include "platform/return_codes.h"
#include "server/storage/open_store.h"
#include "server/storage/sql.h"

namespace velumar::server {
namespace {

using sql::Cell;
using sql::Row;
using sql::Value;

// Stored in meta when the database is first set up and compared at each later start. "IF NOT
// EXISTS" leaves existing tables as they are, so a change to the schema text alone does not reach
// an old database.
constexpr int kSchemaVersion = 1;

// Builds statements that can run at every start. Tables come after those they reference, users
// before seals and seals before grants, because PostgreSQL requires the target to exist. Only the
// byte type and the numbered key differ between the backends.
std::string SchemaText(const sql::Connection& c) {
  std::string blob(c.BlobType());
  std::string serial(c.SerialKey());
  return "CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, password_hash TEXT NOT NULL,"
         " disabled INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS user_keys (serial TEXT PRIMARY KEY,"
         " user_name TEXT NOT NULL REFERENCES users(name), dn TEXT NOT NULL,"
         " not_after TEXT NOT NULL, revoked INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS seals (id TEXT PRIMARY KEY, name TEXT NOT NULL,"
         " owner TEXT REFERENCES users(name), expires TEXT NOT NULL, revoked INTEGER NOT NULL,"
         " data " + blob + " NOT NULL, data_base64 TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS grants (seal_id TEXT NOT NULL REFERENCES seals(id),"
         " user_name TEXT NOT NULL REFERENCES users(name), PRIMARY KEY (seal_id, user_name));"
         "CREATE TABLE IF NOT EXISTS pfx (user_name TEXT PRIMARY KEY REFERENCES users(name),"
         " data " + blob + " NOT NULL);"
         "CREATE TABLE IF NOT EXISTS pages (id TEXT PRIMARY KEY, data " + blob + " NOT NULL);"
         "CREATE TABLE IF NOT EXISTS logs (id " + serial + ", time BIGINT NOT NULL,"
         " client TEXT NOT NULL, fields TEXT NOT NULL, sign_data " + blob + " NOT NULL,"
         " additional_info_sent INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS docs (doc_id TEXT PRIMARY KEY, title TEXT NOT NULL,"
         " content TEXT NOT NULL, type TEXT NOT NULL, key_sn TEXT NOT NULL,"
         " key_dn TEXT NOT NULL, time BIGINT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS logins (user_name TEXT NOT NULL, client TEXT NOT NULL,"
         " time BIGINT NOT NULL, PRIMARY KEY (user_name, client));";
}

// NULL reads as empty text, so callers that must tell the two apart have to look at the cell
// itself.
std::string Text(const Cell& c) { return c ? *c : std::string(); }
std::vector<uint8_t> Blob(const Cell& c) {
  if (!c) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(c->data());
  return std::vector<uint8_t>(bytes, bytes + c->size());
}
// NULL, text that is no number and a value out of range all give 0.
int64_t Number(const Cell& c) {
  int64_t n = 0;
  if (c) std::from_chars(c->data(), c->data() + c->size(), n);
  return n;
}

// The log's fields as one text: for each name and value its byte count,
// ":" and its bytes.
std::string PackFields(const std::vector<std::pair<std::string, std::string>>& fields) {
  // Example: the pair "a", "xy" becomes "1:a2:xy". Because lengths are stored, names and values
  // may contain ":" or any other byte without escaping.
  std::string out;
  for (const auto& [name, value] : fields) {
    out += std::to_string(name.size()) + ":" + name;
    out += std::to_string(value.size()) + ":" + value;
  }
  return out;
}

// Reverses PackFields. At the first malformed piece it stops and returns the pairs read in full up
// to there; a name without its value is dropped.
std::vector<std::pair<std::string, std::string>> UnpackFields(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  // Takes one piece off the front of text. From "1:a2:xy" it reads the length 1 and the piece "a",
  // and leaves "2:xy".
  auto next = [&](std::string& piece) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    size_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + colon, n);
    // The digits must reach right up to the colon, and the length must fit what is left: "5:abc"
    // has 3 bytes after the colon and is refused. Comparing with the remainder avoids a sum that
    // could overflow.
    if (ec != std::errc() || end != text.data() + colon || n > text.size() - colon - 1) {
      return false;
    }
    piece.assign(text.substr(colon + 1, n));
    text.remove_prefix(colon + 1 + n);
    return true;
  };
  std::string name, value;
  while (!text.empty() && next(name) && next(value)) out.emplace_back(name, value);
  return out;
}

// Orders rows by the key's own "<", for strings byte by byte, so lists come out the same whatever
// collation the database uses.
template <class T, class Key>
void SortBy(std::vector<T>& rows, Key key) {
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const T& a, const T& b) { return key(a) < key(b); });
}

// Store methods borrow a connection through WithConnection, most of them by way of Read or Write,
// and give it back when the statement is done. They return a code and leave the failure's text in
// error_. Inside InTransaction, calls from the same thread share the connection that holds the
// transaction. A lookup that finds nothing is a success with an empty result, so callers check the
// code first and the result second.
class SqlStore final : public Store {
 public:
  explicit SqlStore(std::vector<std::unique_ptr<sql::Connection>> connections)
      : connections_(std::move(connections)) {
    // The pool holds plain pointers; connections_ owns the objects and is not changed after this.
    for (auto& c : connections_) free_.push_back(c.get());
  }

  // Creates missing tables, then writes the schema version into a new database or compares it in
  // an existing one. OpenStore runs it before handing out the store.
  int32_t Init() override {
    return WithConnection([&](sql::Connection& c) {
      std::string error;
      if (!c.Script(SchemaText(c), error)) return Fail(rc::kDatabaseOpenFailed, error);
      std::vector<Row> rows;
      if (!c.Exec("SELECT value FROM meta WHERE name = 'schema'", {}, &rows, error)) {
        return Fail(rc::kDatabaseOpenFailed, error);
      }
      if (rows.empty()) {
        // A Value only views its text, so the string needs a name that lives until Exec returns.
        std::string version = std::to_string(kSchemaVersion);
        Value v[] = {Value::Text(version)};
        if (!c.Exec("INSERT INTO meta (name, value) VALUES ('schema', ?1)", v, nullptr, error)) {
          return Fail(rc::kDatabaseOpenFailed, error);
        }
      } else if (Text(rows[0][0]) != std::to_string(kSchemaVersion)) {
        return Fail(rc::kDatabaseOpenFailed,
                    "schema version " + Text(rows[0][0]) + " is not the version " +
                        std::to_string(kSchemaVersion) + " this server uses");
      }
      // The braces give this return the same type as Fail, as a lambda with several returns needs.
      return int32_t{rc::kOk};
    });
  }

  // Looks for one row in each table listed. Meta is left out because Init always puts the version
  // there, and logins are not counted either. After an error the flag may still be true, so the
  // code decides.
  int32_t IsEmpty(bool& empty) override {
    empty = true;
    for (const char* table : {"users", "user_keys", "seals", "grants", "pfx", "pages", "logs",
                              "docs"}) {
      std::vector<Row> rows;
      int32_t code = Read(std::string("SELECT 1 FROM ") + table + " LIMIT 1", {}, rows);
      if (code != rc::kOk) return code;
      if (!rows.empty()) empty = false;
    }
    return rc::kOk;
  }

  // An unknown name gives kOk and an empty optional; a failed read gives its code and an empty
  // optional too.
  int32_t FindUser(std::string_view name, std::optional<UserRow>& out) override {
    std::vector<Row> rows;
    Value v[] = {Value::Text(name)};
    int32_t code = Read("SELECT name, password_hash, disabled FROM users WHERE name = ?1", v, rows);
    out.reset();
    if (code == rc::kOk && !rows.empty()) out = ToUser(rows[0]);
    return code;
  }
  // A plain insert: a name that exists already violates the primary key and comes back as
  // kDatabaseFailed.
  int32_t AddUser(const UserRow& user) override {
    Value v[] = {Value::Text(user.name), Value::Text(user.passwordHash),
                 Value::Int(user.disabled ? 1 : 0)};
    return Write("INSERT INTO users (name, password_hash, disabled) VALUES (?1, ?2, ?3)", v);
  }
  // The number of rows changed is not reported, so an unknown name also returns kOk. The same
  // holds for the other updates here.
  int32_t SetUserPassword(std::string_view name, std::string_view hash) override {
    Value v[] = {Value::Text(name), Value::Text(hash)};
    return Write("UPDATE users SET password_hash = ?2 WHERE name = ?1", v);
  }
  int32_t SetUserDisabled(std::string_view name, bool disabled) override {
    Value v[] = {Value::Text(name), Value::Int(disabled ? 1 : 0)};
    return Write("UPDATE users SET disabled = ?2 WHERE name = ?1", v);
  }
  int32_t ListUsers(std::vector<UserRow>& out) override {
    std::vector<Row> rows;
    int32_t code = Read("SELECT name, password_hash, disabled FROM users", {}, rows);
    out.clear();
    for (const Row& r : rows) out.push_back(ToUser(r));
    SortBy(out, [](const UserRow& u) { return u.name; });
    return code;
  }

  int32_t FindKey(std::string_view serial, std::optional<KeyRow>& out) override {
    std::vector<Row> rows;
    Value v[] = {Value::Text(serial)};
    int32_t code = Read(
        "SELECT serial, user_name, dn, not_after, revoked FROM user_keys WHERE serial = ?1", v,
        rows);
    out.reset();
    if (code == rc::kOk && !rows.empty()) out = ToKey(rows[0]);
    return code;
  }
  // The serial is the primary key, so one serial cannot be registered twice, not even for another
  // user.
  int32_t AddKey(const KeyRow& key) override {
    Value v[] = {Value::Text(key.serial), Value::Text(key.user), Value::Text(key.dn),
                 Value::Text(key.notAfter), Value::Int(key.revoked ? 1 : 0)};
    return Write(
        "INSERT INTO user_keys (serial, user_name, dn, not_after, revoked) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        v);
  }
  // The row stays and is only marked, so a revoked key can still be found and listed.
  int32_t RevokeKey(std::string_view serial) override {
    Value v[] = {Value::Text(serial)};
    return Write("UPDATE user_keys SET revoked = 1 WHERE serial = ?1", v);
  }
  int32_t ListKeys(std::vector<KeyRow>& out) override {
    std::vector<Row> rows;
    int32_t code = Read("SELECT serial, user_name, dn, not_after, revoked FROM user_keys", {}, rows);
    out.clear();
    for (const Row& r : rows) out.push_back(ToKey(r));
    SortBy(out, [](const KeyRow& k) { return k.serial; });
    return code;
  }

  // The encoded image is read only on request, which spares other lookups the large column.
  // SealRow's data stays empty either way.
  int32_t FindSeal(std::string_view id, bool withBase64, std::optional<SealRow>& out) override {
    std::vector<Row> rows;
    Value v[] = {Value::Text(id)};
    int32_t code = Read(withBase64 ? "SELECT id, name, COALESCE(owner, ''), expires, revoked, "
                                     "data_base64 FROM seals WHERE id = ?1"
                                   : "SELECT id, name, COALESCE(owner, ''), expires, revoked "
                                     "FROM seals WHERE id = ?1",
                        v, rows);
    out.reset();
    if (code == rc::kOk && !rows.empty()) {
      out = ToSeal(rows[0]);
      // Column 5 exists only in the longer query, so the flag must be tested before the index.
      if (withBase64 && rows[0][5]) out->base64 = std::move(*rows[0][5]);
    }
    return code;
  }
  int32_t AddSeal(const SealRow& seal) override {
    // Both forms are stored, so FindSeal can return the base64 text without encoding it each time.
    std::string base64 = crypto::Base64Encode(seal.data);
    Value v[] = {Value::Text(seal.id),      Value::Text(seal.name),
                 Value::Text(seal.owner),   Value::Text(seal.expires),
                 Value::Int(seal.revoked ? 1 : 0), Value::Blob(seal.data),
                 Value::Text(base64)};
    // An empty owner is stored as NULL, because owner references users and "" would need a user of
    // that name. The reads turn it back with COALESCE.
    return Write(
        "INSERT INTO seals (id, name, owner, expires, revoked, data, data_base64) "
        "VALUES (?1, ?2, NULLIF(?3, ''), ?4, ?5, ?6, ?7)",
        v);
  }
  int32_t RevokeSeal(std::string_view id) override {
    Value v[] = {Value::Text(id)};
    return Write("UPDATE seals SET revoked = 1 WHERE id = ?1", v);
  }
  // With withData the raw bytes are filled in from column 5; base64 stays empty in both cases.
  int32_t ListSeals(bool withData, std::vector<SealRow>& out) override {
    std::vector<Row> rows;
    int32_t code = Read(withData ? "SELECT id, name, COALESCE(owner, ''), expires, revoked, data "
                                   "FROM seals"
                                 : "SELECT id, name, COALESCE(owner, ''), expires, revoked "
                                   "FROM seals",
                        {}, rows);
    out.clear();
    for (const Row& r : rows) {
      out.push_back(ToSeal(r));
      if (withData) out.back().data = Blob(r[5]);
    }
    SortBy(out, [](const SealRow& s) { return s.id; });
    return code;
  }
  // Granting twice is no error: the pair is the primary key, and the second insert does nothing.
  int32_t Grant(std::string_view sealId, std::string_view user) override {
    Value v[] = {Value::Text(sealId), Value::Text(user)};
    return Write(
        "INSERT INTO grants (seal_id, user_name) VALUES (?1, ?2) "
        "ON CONFLICT (seal_id, user_name) DO NOTHING",
        v);
  }
  int32_t ListGrants(std::vector<GrantRow>& out) override {
    std::vector<Row> rows;
    int32_t code = Read("SELECT seal_id, user_name FROM grants", {}, rows);
    out.clear();
    for (const Row& r : rows) out.push_back({Text(r[0]), Text(r[1])});
    SortBy(out, [](const GrantRow& g) { return std::make_pair(g.sealId, g.user); });
    return code;
  }
  // Looks at the grants table alone, so an owner without a grant row gets false. A failed read
  // also leaves granted false.
  int32_t IsGranted(std::string_view sealId, std::string_view user, bool& granted) override {
    std::vector<Row> rows;
    Value v[] = {Value::Text(sealId), Value::Text(user)};
    int32_t code =
        Read("SELECT 1 FROM grants WHERE seal_id = ?1 AND user_name = ?2", v, rows);
    granted = code == rc::kOk && !rows.empty();
    return code;
  }
  // Lists the unrevoked, unexpired seals a user owns or was granted. EXISTS instead of a join
  // keeps a seal that is both owned and granted from appearing twice.
  int32_t SealsOf(std::string_view user, std::string_view today,
                  std::vector<SealRow>& out) override {
    std::vector<Row> rows;
    Value v[] = {Value::Text(user), Value::Text(today)};
    // Expiry is compared as text, so today must have the same form as the stored values, and that
    // form must sort by date. Empty means no expiry, and a seal still counts on its last day:
    // "2030-05-01" passes when today is "2030-05-01" and fails a day later.
    int32_t code = Read(
        "SELECT id, name, COALESCE(owner, ''), expires, revoked FROM seals "
        "WHERE revoked = 0 AND (expires = '' OR expires >= ?2) AND (owner = ?1 OR EXISTS "
        "(SELECT 1 FROM grants WHERE grants.seal_id = seals.id AND grants.user_name = ?1))",
        v, rows);
    out.clear();
    for (const Row& r : rows) out.push_back(ToSeal(r));
    SortBy(out, [](const SealRow& s) { return s.id; });
    return code;
  }

  int32_t SetPfx(std::string_view user, std::span<const uint8_t> pfx) override {
    return PutBlob("pfx", "user_name", user, pfx);
  }
  int32_t RemovePfx(std::string_view user, bool& removed) override {
    return RemoveBlob("pfx", "user_name", user, removed);
  }
  int32_t FindPfx(std::string_view user, std::optional<std::vector<uint8_t>>& out) override {
    return FindBlob("SELECT data FROM pfx WHERE user_name = ?1", user, out);
  }
  int32_t ListPfx(std::vector<BlobRow>& out) override {
    return ListBlobs("SELECT user_name, data FROM pfx", out);
  }

  // The bytes are stored as given; nothing here encodes or decodes them.
  int32_t PutPage(std::string_view id, std::span<const uint8_t> base64) override {
    return PutBlob("pages", "id", id, base64);
  }
  int32_t RemovePage(std::string_view id, bool& removed) override {
    return RemoveBlob("pages", "id", id, removed);
  }
  int32_t FindPage(std::string_view id, std::optional<std::vector<uint8_t>>& out) override {
    return FindBlob("SELECT data FROM pages WHERE id = ?1", id, out);
  }
  int32_t ListPages(std::vector<BlobRow>& out) override {
    return ListBlobs("SELECT id, data FROM pages", out);
  }

  // The id is left out of the insert, so the database numbers the entries, and ListLogs reads them
  // back in that order.
  int32_t AddLog(const LogRow& log) override {
    std::string fields = PackFields(log.fields);
    Value v[] = {Value::Int(log.time), Value::Text(log.client), Value::Text(fields),
                 Value::Blob(log.signData), Value::Int(log.additionalInfoSent ? 1 : 0)};
    return Write(
        "INSERT INTO logs (time, client, fields, sign_data, additional_info_sent) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        v);
  }
  int32_t ListLogs(std::vector<LogRow>& out) override {
    std::vector<Row> rows;
    int32_t code = Read(
        "SELECT time, client, fields, sign_data, additional_info_sent FROM logs ORDER BY id", {},
        rows);
    out.clear();
    for (const Row& r : rows) {
      LogRow log;
      log.time = Number(r[0]);
      log.client = Text(r[1]);
      // Must stay the counterpart of PackFields in AddLog, as rows already stored use that form.
      log.fields = UnpackFields(Text(r[2]));
      log.signData = Blob(r[3]);
      log.additionalInfoSent = Number(r[4]) != 0;
      out.push_back(std::move(log));
    }
    return code;
  }

  // The first registration of a document wins. If key "A" registers "D1" and key "B" tries later,
  // the insert does nothing and ownerKeySn is "A" for both; the caller compares it with its own
  // key to see who holds the document.
  int32_t RegisterDoc(const DocRow& doc, std::string& ownerKeySn) override {
    Value v[] = {Value::Text(doc.docId),   Value::Text(doc.title), Value::Text(doc.content),
                 Value::Text(doc.type),    Value::Text(doc.keySn), Value::Text(doc.keyDn),
                 Value::Int(doc.time)};
    int32_t code = Write(
        "INSERT INTO docs (doc_id, title, content, type, key_sn, key_dn, time) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (doc_id) DO NOTHING",
        v);
    if (code != rc::kOk) return code;
    std::vector<Row> rows;
    Value id[] = {Value::Text(doc.docId)};
    // Reading back after the insert, rather than checking before it, lets the primary key settle a
    // race between two callers.
    code = Read("SELECT key_sn FROM docs WHERE doc_id = ?1", id, rows);
    // Reached when the row is gone again between the two statements.
    if (code == rc::kOk && rows.empty()) return Fail(rc::kDatabaseFailed, "document row missing");
    if (code == rc::kOk) ownerKeySn = Text(rows[0][0]);
    return code;
  }
  int32_t ListDocs(std::vector<DocRow>& out) override {
    std::vector<Row> rows;
    int32_t code = Read(
        "SELECT doc_id, title, content, type, key_sn, key_dn, time FROM docs", {}, rows);
    out.clear();
    for (const Row& r : rows) {
      out.push_back({Text(r[0]), Text(r[1]), Text(r[2]), Text(r[3]), Text(r[4]), Text(r[5]),
                     Number(r[6])});
    }
    // Oldest first; documents of the same time are ordered by id, so the order does not vary
    // between calls.
    SortBy(out, [](const DocRow& d) { return std::make_pair(d.time, d.docId); });
    return code;
  }

  // Keeps one row per user and client, and a new login replaces its time. "excluded" is the row
  // that the insert tried to add.
  int32_t RecordLogin(std::string_view user, std::string_view client, int64_t time) override {
    Value v[] = {Value::Text(user), Value::Text(client), Value::Int(time)};
    return Write(
        "INSERT INTO logins (user_name, client, time) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (user_name, client) DO UPDATE SET time = excluded.time",
        v);
  }
  // Stays empty when this user has no recorded login from this client, which differs from a stored
  // time of 0.
  int32_t LastLogin(std::string_view user, std::string_view client,
                    std::optional<int64_t>& time) override {
    std::vector<Row> rows;
    Value v[] = {Value::Text(user), Value::Text(client)};
    int32_t code = Read("SELECT time FROM logins WHERE user_name = ?1 AND client = ?2", v, rows);
    time.reset();
    if (code == rc::kOk && !rows.empty()) time = Number(rows[0][0]);
    return code;
  }

  // Runs work between BEGIN and COMMIT on one connection; any code but kOk rolls back and is
  // returned. Work must make its store calls on this thread, since those from another thread use
  // another connection and fall outside the transaction. Calls must not be nested, as the inner
  // one would send its own BEGIN on the same connection.
  int32_t InTransaction(const std::function<int32_t()>& work) override {
    return WithConnection([&](sql::Connection& c) {
      {
        std::lock_guard lock(poolMutex_);
        // This entry leads WithConnection to the same connection when work calls the store.
        // Without it those calls would run outside the transaction, and with a pool of one they
        // would wait forever.
        held_.emplace_back(std::this_thread::get_id(), &c);
      }
      // Removes the entry when the lambda ends, which is before WithConnection puts the connection
      // back. Another thread therefore never gets a connection still listed as held.
      struct Release {
        SqlStore* self;
        ~Release() {
          std::lock_guard lock(self->poolMutex_);
          auto& held = self->held_;
          held.erase(std::find_if(held.begin(), held.end(), [](const auto& h) {
            return h.first == std::this_thread::get_id();
          }));
        }
      } release{this};
      std::string error;
      if (!c.Script("BEGIN", error)) return Fail(rc::kDatabaseFailed, error);
      int32_t code = work();
      if (code == rc::kOk && !c.Script("COMMIT", error)) code = Fail(rc::kDatabaseFailed, error);
      // Also follows a failed COMMIT, which can leave the transaction open. Its own failure is not
      // passed to Fail, so error() keeps the original reason.
      if (code != rc::kOk) c.Script("ROLLBACK", error);
      return code;
    });
  }

  // The latest failure on any thread. A success does not clear it, so it means something only
  // right after a call that failed.
  std::string error() const override {
    std::lock_guard lock(errorMutex_);
    return error_;
  }

 private:
  // These converters read cells by position, so each SELECT that feeds them must keep the column
  // order.
  static UserRow ToUser(const Row& r) { return {Text(r[0]), Text(r[1]), Number(r[2]) != 0}; }
  static KeyRow ToKey(const Row& r) {
    return {Text(r[0]), Text(r[1]), Text(r[2]), Text(r[3]), Number(r[4]) != 0};
  }
  // The last two members, the bytes and their base64 form, stay empty; callers fill them in when
  // they asked for them.
  static SealRow ToSeal(const Row& r) {
    SealRow s{Text(r[0]), Text(r[1]), Text(r[2]), Text(r[3]), Number(r[4]) != 0, {}, {}};
    return s;
  }

  // Returns the code it was given, so a caller can record the text and leave in one statement.
  int32_t Fail(int32_t code, const std::string& error) {
    std::lock_guard lock(errorMutex_);
    error_ = error;
    return code;
  }

  // Lends a connection to work: the one this thread holds in a transaction, or else a free one,
  // waiting for it if need be. The mutex is not held while work runs, so statements on different
  // connections run side by side.
  template <class Work>
  int32_t WithConnection(Work work) {
    sql::Connection* c = nullptr;
    {
      std::unique_lock lock(poolMutex_);
      // Inside a transaction its thread keeps using the connection it holds;
      // transactions on other threads hold their own.
      for (const auto& [thread, inside] : held_) {
        if (thread != std::this_thread::get_id()) continue;
        // Copied before unlocking, because the loop variable refers into held_, which other
        // threads may change from then on.
        sql::Connection* own = inside;
        lock.unlock();
        return work(*own);
      }
      // There is no timeout: a thread waits here until another one gives a connection back.
      poolReady_.wait(lock, [&] { return !free_.empty(); });
      c = free_.back();
      free_.pop_back();
    }
    // Gives the connection back in a destructor, so that it also returns when work throws. One
    // connection serves one waiter, hence notify_one.
    struct Return {
      SqlStore* self;
      sql::Connection* c;
      ~Return() {
        {
          std::lock_guard lock(self->poolMutex_);
          self->free_.push_back(c);
        }
        self->poolReady_.notify_one();
      }
    } giveBack{this, c};
    return work(*c);
  }

  // Clears rows first because the backend appends to them. Failures carry kDatabaseReadFailed,
  // those of Write kDatabaseFailed.
  int32_t Read(const std::string& statement, std::span<const Value> params,
               std::vector<Row>& rows) {
    rows.clear();
    return WithConnection([&](sql::Connection& c) {
      std::string error;
      if (!c.Exec(statement, params, &rows, error)) return Fail(rc::kDatabaseReadFailed, error);
      return int32_t{rc::kOk};
    });
  }
  int32_t Write(const std::string& statement, std::span<const Value> params) {
    return WithConnection([&](sql::Connection& c) {
      std::string error;
      if (!c.Exec(statement, params, nullptr, error)) return Fail(rc::kDatabaseFailed, error);
      return int32_t{rc::kOk};
    });
  }

  // PFX files and pages: one row of bytes per key, replaced when set again.
  int32_t PutBlob(const char* table, const char* column, std::string_view key,
                  std::span<const uint8_t> data) {
    // Table and column names cannot be bound as parameters and are joined into the text, so they
    // must be literals from this class; the key and the data are always bound.
    Value v[] = {Value::Text(key), Value::Blob(data)};
    return Write(std::string("INSERT INTO ") + table + " (" + column + ", data) VALUES (?1, ?2) " +
                     "ON CONFLICT (" + column + ") DO UPDATE SET data = excluded.data",
                 v);
  }
  // Looks for the row first, since Write does not tell whether a delete found anything. A missing
  // row gives kOk with removed false, and no DELETE is sent.
  int32_t RemoveBlob(const char* table, const char* column, std::string_view key,
                     bool& removed) {
    std::vector<Row> rows;
    Value v[] = {Value::Text(key)};
    std::string where = std::string(" WHERE ") + column + " = ?1";
    int32_t code = Read(std::string("SELECT 1 FROM ") + table + where, v, rows);
    removed = code == rc::kOk && !rows.empty();
    if (!removed) return code;
    return Write(std::string("DELETE FROM ") + table + where, v);
  }
  // The statement must select the bytes as its first column and take the key as ?1. A stored empty
  // value comes back as an empty vector, not as an empty optional.
  int32_t FindBlob(const char* statement, std::string_view key,
                   std::optional<std::vector<uint8_t>>& out) {
    std::vector<Row> rows;
    Value v[] = {Value::Text(key)};
    int32_t code = Read(statement, v, rows);
    out.reset();
    if (code == rc::kOk && !rows.empty()) out = Blob(rows[0][0]);
    return code;
  }
  // Expects the key in the first column and the bytes in the second.
  int32_t ListBlobs(const char* statement, std::vector<BlobRow>& out) {
    std::vector<Row> rows;
    int32_t code = Read(statement, {}, rows);
    out.clear();
    for (const Row& r : rows) out.push_back({Text(r[0]), Blob(r[1])});
    SortBy(out, [](const BlobRow& b) { return b.key; });
    return code;
  }

  std::vector<std::unique_ptr<sql::Connection>> connections_;
  // Guards free_ and held_; poolReady_ signals that free_ has gained a connection.
  std::mutex poolMutex_;
  std::condition_variable poolReady_;
  std::vector<sql::Connection*> free_;
  std::vector<std::pair<std::thread::id, sql::Connection*>> held_;  // open transactions
  // Separate from the pool's mutex, so recording an error never waits for the pool; mutable
  // because error() is const.
  mutable std::mutex errorMutex_;
  std::string error_;
};

}  // namespace

std::string RedactedUrl(std::string_view url) {
  std::string out(url);
  size_t scheme = out.find("://");
  size_t at = out.find('@');
  if (scheme != std::string::npos && at != std::string::npos && at > scheme) {
    size_t colon = out.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  return out;
}

// Opens all connections up front, then sets up the schema through one of them. On success only
// store is set, on failure only error; connections opened before a failure are closed as the
// vector goes.
OpenedStore OpenStore(const StoreOptions& options) {
  OpenedStore result;
  std::vector<std::unique_ptr<sql::Connection>> connections;
  std::string_view url = options.url;
  // At least one, because with an empty pool every call of the store would wait forever.
  size_t count = std::max<size_t>(1, options.connections);
  bool sqlite = url.starts_with("sqlite:");
  bool postgres = url.starts_with("postgresql://") || url.starts_with("postgres://");
  if (!sqlite && !postgres) {
    result.error = RedactedUrl(url) + ": not a database URL (sqlite:PATH or postgresql://...)";
    return result;
  }
  // Drops the 7 characters of "sqlite:", so "sqlite:/data/x.db" gives "/data/x.db"; PostgreSQL
  // gets its URI whole.
  std::string path(sqlite ? url.substr(7) : url);
  if (sqlite && path.empty()) {
    result.error = "sqlite: needs a file path";
    return result;
  }
  // Each in-memory SQLite connection would be a database of its own.
  if (sqlite && path == ":memory:") count = 1;
  for (size_t i = 0; i < count; ++i) {
    sql::OpenResult opened = sqlite ? sql::OpenSqlite(path)
                                    : sql::OpenPostgres(url, options.password.str());
    if (!opened.connection) {
      result.error = RedactedUrl(url) + ": " + opened.error;
      return result;
    }
    connections.push_back(std::move(opened.connection));
  }
  auto store = std::make_unique<SqlStore>(std::move(connections));
  // The store is handed out only after this succeeds, so callers never see one with missing tables
  // or another schema version.
  if (store->Init() != rc::kOk) {
    result.error = RedactedUrl(url) + ": " + store->error();
    return result;
  }
  result.store = std::move(store);
  return result;
}

}  // namespace velumar::server
