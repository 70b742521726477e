// What the seal server's tests share: forms built as the control sends
// them (GBK, percent-encoded), a database filled with a small cast of users,
// keys, seals, pages and PFX files, a settable clock, and the PostgreSQL
// cluster of the ctest fixture.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/password_hash.h"
#include "platform/return_codes.h"
#include "platform/text/ansi.h"
#include "server/core/handler.h"
#include "server/core/store.h"
#include "server/storage/open_store.h"

namespace velumar::server::testing {

inline const text::AnsiCodec& Gbk() {
  static const text::AnsiCodec codec(936);
  return codec;
}

// A UTF-8 text in GBK.
inline std::string G(std::string_view utf8) { return Gbk().FromUtf8(utf8); }

// Percent-encodes bytes as the control's form encoder does.
inline std::string Encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.' || c == '*') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A form of UTF-8 name/value pairs, sent in GBK.
inline std::string FormOf(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += "&";
    out += Encode(G(name)) + "=" + Encode(G(value));
  }
  return out;
}

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string Text(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

// The GBK envelope of a refusal with the code's text.
inline std::string RefusalText(int32_t code) {
  return Envelope(code, G(rc::ReturnCodeTextUtf8(code)));
}

// 2026-06-15 12:00:00 UTC.
inline constexpr int64_t kNow = 1781524800;

struct TestClock {
  int64_t seconds = kNow;
  int64_t ms = 1000000;
  HandlerClock Clock() {
    HandlerClock c;
    c.wallSeconds = [this] { return seconds; };
    c.monotonicMs = [this] { return ms; };
    return c;
  }
};

inline const std::vector<uint8_t>& SealBytes(const std::string& id) {
  static std::map<std::string, std::vector<uint8_t>> seals;
  auto& bytes = seals[id];
  if (bytes.empty()) {
    std::string text = "LAES" + id;
    bytes.assign(text.begin(), text.end());
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<size_t>(i) * 7 + id.size()));
  }
  return bytes;
}

inline const std::vector<uint8_t>& PfxBytes() {
  static const std::vector<uint8_t> pfx = {0x30, 0x05, 0x02, 0x01, 0x03, 0x30, 0x00};
  return pfx;
}

// Users: alice (password "pw-alice"), bob (no password), carol (disabled),
// 印 (password "p"), dave (no seals). Keys: K1 of alice with a DN holding
// "=", "," and Chinese; K2 revoked; K3 past its end; K4 of carol. Seals: S1
// of alice, S2 of bob granted to alice, S3 revoked, S4 expired, S5 of bob.
// Page P1; a PFX for alice.
inline void FillCast(Store& store) {
  auto ok = [](int32_t code) { ASSERT_EQ(code, rc::kOk); };
  ok(store.AddUser({"alice", password::Hash("pw-alice"), false}));
  ok(store.AddUser({"bob", "", false}));
  ok(store.AddUser({"carol", password::Hash("pw-carol"), true}));
  ok(store.AddUser({"印", password::Hash("p"), false}));
  ok(store.AddUser({"dave", password::Hash("pw-dave"), false}));
  ok(store.AddKey({"K1", "alice", "CN=爱丽丝, O=甲=乙, OU=a", "", false}));
  ok(store.AddKey({"K2", "alice", "", "", true}));
  ok(store.AddKey({"K3", "alice", "", "2026-06-14", false}));
  ok(store.AddKey({"K4", "carol", "", "2026-06-15", false}));
  ok(store.AddSeal({"S1", "甲公章", "alice", "", false, SealBytes("S1"), {}}));
  ok(store.AddSeal({"S2", "乙", "bob", "2026-06-15", false, SealBytes("S2"), {}}));
  ok(store.AddSeal({"S3", "revoked", "alice", "", true, SealBytes("S3"), {}}));
  ok(store.AddSeal({"S4", "expired", "alice", "2026-06-14", false, SealBytes("S4"), {}}));
  ok(store.AddSeal({"S5", "bob only", "bob", "", false, SealBytes("S5"), {}}));
  ok(store.Grant("S2", "alice"));
  ok(store.PutPage("P1", Bytes("QUJDRA==")));
  ok(store.PutPage("页", Bytes("RUZH")));
  ok(store.SetPfx("alice", PfxBytes()));
}

inline std::unique_ptr<Store> MemoryStore() {
  StoreOptions options;
  options.url = "sqlite::memory:";
  OpenedStore opened = OpenStore(options);
  EXPECT_TRUE(opened.store) << opened.error;
  return std::move(opened.store);
}

// The ctest fixture's cluster: a new empty database's URL and the password
// file, or nothing when there is no cluster (a failure under CI=true).
struct Postgres {
  std::string url;
  std::string passwordFile;
};

inline std::optional<Postgres> NewPostgresDatabase(const std::string& name) {
  const std::string state = VELUMAR_BINARY_DIR "/tests/postgres";
  const std::string script = VELUMAR_SOURCE_DIR "/tests/support/postgres_cluster.sh";
  if (!std::ifstream(state + "/url")) return std::nullopt;
  static int counter = 0;
  std::string db = name + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::string command = "bash " + script + " newdb " + state + " " + db;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char line[512] = {0};
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !got) return std::nullopt;
  std::string url = line;
  while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
  return Postgres{url, state + "/password"};
}

inline bool UnderCi();

// A fresh database of the backend: "sqlite" (a file under TMPDIR, or
// "sqlite-memory") or "postgresql" (a new database in the fixture's
// cluster); nothing, with the reason, when it cannot be had.
inline std::unique_ptr<Store> OpenBackend(const std::string& backend, std::string& why,
                                          std::string* sqlitePath = nullptr) {
  static int counter = 0;
  StoreOptions options;
  options.connections = 2;
  if (backend == "sqlite-memory") {
    options.url = "sqlite::memory:";
  } else if (backend == "sqlite") {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/db-" + std::to_string(::getpid()) +
                      "-" + std::to_string(++counter);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    options.url = "sqlite:" + dir + "/seal-server.db";
    if (sqlitePath) *sqlitePath = dir + "/seal-server.db";
  } else {
    std::optional<Postgres> pg = NewPostgresDatabase("t");
    if (!pg) {
      why = "no PostgreSQL cluster (the postgres ctest fixture)";
      return nullptr;
    }
    std::ifstream in(pg->passwordFile);
    std::string password;
    std::getline(in, password);
    options.url = pg->url;
    options.password.assign(password);
  }
  OpenedStore opened = OpenStore(options);
  if (!opened.store) why = opened.error;
  return std::move(opened.store);
}

// Whether a test must fail, not skip, without the backend: PostgreSQL may be
// missing outside CI only.
inline bool MustHaveBackend(const std::string& backend) {
  return backend != "postgresql" || UnderCi();
}

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace velumar::server::testing
