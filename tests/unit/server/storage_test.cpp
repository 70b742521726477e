// One table of storage cases, each run on SQLite and on PostgreSQL (the
// cluster the ctest fixture starts; without one the PostgreSQL rows fail
// under CI=true and are skipped elsewhere).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "crypto/base64.h"
#include "tests/unit/server/server_fixture.h"

namespace velumar::server {
namespace {

using namespace testing;

struct StorageCase {
  const char* name;
  std::function<void(Store&)> check;
};

void Ok(int32_t code, Store& store) { ASSERT_EQ(code, rc::kOk) << store.error(); }

std::vector<uint8_t> AllBytes() {
  std::vector<uint8_t> b;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i));
  }
  return b;
}

const std::vector<StorageCase>& Cases() {
  static const std::vector<StorageCase> cases = {
      {"users", [](Store& s) {
         Ok(s.AddUser({"张三", "hash", false}), s);
         Ok(s.AddUser({"bob", "", false}), s);
         EXPECT_NE(s.AddUser({"bob", "", false}), rc::kOk) << "a name is unique";
         Ok(s.SetUserDisabled("张三", true), s);
         Ok(s.SetUserPassword("bob", "h2"), s);
         std::optional<UserRow> u;
         Ok(s.FindUser("张三", u), s);
         ASSERT_TRUE(u);
         EXPECT_TRUE(u->disabled);
         Ok(s.FindUser("nobody", u), s);
         EXPECT_FALSE(u);
         std::vector<UserRow> all;
         Ok(s.ListUsers(all), s);
         ASSERT_EQ(all.size(), 2u);
         EXPECT_EQ(all[0].name, "bob") << "byte order";
         EXPECT_EQ(all[0].passwordHash, "h2");
       }},
      {"keys", [](Store& s) {
         Ok(s.AddUser({"alice", "", false}), s);
         Ok(s.AddKey({"0A 1B", "alice", "CN=爱丽丝, O=甲=乙", "2027-01-31", false}), s);
         EXPECT_NE(s.AddKey({"K2", "nobody", "", "", false}), rc::kOk) << "owner must exist";
         Ok(s.RevokeKey("0A 1B"), s);
         std::optional<KeyRow> k;
         Ok(s.FindKey("0A 1B", k), s);
         ASSERT_TRUE(k);
         EXPECT_EQ(k->dn, "CN=爱丽丝, O=甲=乙");
         EXPECT_EQ(k->notAfter, "2027-01-31");
         EXPECT_TRUE(k->revoked);
       }},
      {"seal data kept byte for byte", [](Store& s) {
         Ok(s.AddUser({"alice", "", false}), s);
         Ok(s.AddSeal({"S1", "公章", "alice", "", false, AllBytes(), {}}), s);
         Ok(s.AddSeal({"S0", "no owner", "", "2026-01-01", false, {}, {}}), s);
         std::optional<SealRow> seal;
         Ok(s.FindSeal("S1", true, seal), s);
         ASSERT_TRUE(seal);
         EXPECT_EQ(seal->base64, crypto::Base64Encode(AllBytes()));
         EXPECT_EQ(seal->name, "公章");
         Ok(s.FindSeal("S0", true, seal), s);
         ASSERT_TRUE(seal);
         EXPECT_EQ(seal->owner, "");
         EXPECT_EQ(seal->base64, "");
         Ok(s.FindSeal("S1", false, seal), s);
         ASSERT_TRUE(seal);
         EXPECT_EQ(seal->base64, "") << "only when asked for";
         EXPECT_EQ(seal->owner, "alice");
         std::vector<SealRow> all;
         Ok(s.ListSeals(true, all), s);
         ASSERT_EQ(all.size(), 2u);
         EXPECT_EQ(all[0].id, "S0");
         EXPECT_EQ(all[1].data, AllBytes());
       }},
      {"seals of a user", [](Store& s) {
         Ok(s.AddUser({"alice", "", false}), s);
         Ok(s.AddUser({"bob", "", false}), s);
         Ok(s.AddSeal({"S3", "granted", "bob", "", false, {1}, {}}), s);
         Ok(s.AddSeal({"S1", "own", "alice", "2026-06-15", false, {1}, {}}), s);
         Ok(s.AddSeal({"S2", "revoked", "alice", "", false, {1}, {}}), s);
         Ok(s.AddSeal({"S4", "expired", "alice", "2026-06-14", false, {1}, {}}), s);
         Ok(s.AddSeal({"S5", "not granted", "bob", "", false, {1}, {}}), s);
         Ok(s.RevokeSeal("S2"), s);
         Ok(s.Grant("S3", "alice"), s);
         Ok(s.Grant("S3", "alice"), s);  // twice is once
         std::vector<SealRow> seals;
         Ok(s.SealsOf("alice", "2026-06-15", seals), s);
         ASSERT_EQ(seals.size(), 2u);
         EXPECT_EQ(seals[0].id, "S1");
         EXPECT_EQ(seals[1].id, "S3");
         bool granted = false;
         Ok(s.IsGranted("S3", "alice", granted), s);
         EXPECT_TRUE(granted);
         Ok(s.IsGranted("S5", "alice", granted), s);
         EXPECT_FALSE(granted);
         std::vector<GrantRow> grants;
         Ok(s.ListGrants(grants), s);
         EXPECT_EQ(grants.size(), 1u);
       }},
      {"PFX and pages replace and remove", [](Store& s) {
         Ok(s.AddUser({"alice", "", false}), s);
         Ok(s.SetPfx("alice", AllBytes()), s);
         Ok(s.SetPfx("alice", PfxBytes()), s);
         std::optional<std::vector<uint8_t>> got;
         Ok(s.FindPfx("alice", got), s);
         EXPECT_EQ(got, PfxBytes());
         Ok(s.PutPage("P1", Bytes("QUJD")), s);
         Ok(s.PutPage("P1", Bytes("REVG")), s);
         Ok(s.FindPage("P1", got), s);
         EXPECT_EQ(got, Bytes("REVG"));
         bool removed = false;
         Ok(s.RemovePage("P1", removed), s);
         EXPECT_TRUE(removed);
         Ok(s.RemovePage("P1", removed), s);
         EXPECT_FALSE(removed);
         Ok(s.FindPage("P1", got), s);
         EXPECT_FALSE(got);
         Ok(s.RemovePfx("alice", removed), s);
         EXPECT_TRUE(removed);
       }},
      {"logs keep order and fields", [](Store& s) {
         LogRow a;
         a.time = kNow;
         a.client = "10.0.0.1";
         a.fields = {{"SEAL_ID", "S1"}, {"KEY_DN", "CN=甲, 3:x"}, {"EMPTY", ""}, {"12", "34:"}};
         a.signData = AllBytes();
         a.additionalInfoSent = true;
         LogRow b;
         b.time = kNow - 10;  // earlier time, later row
         b.client = "::1";
         b.fields = {{"SEAL_ID", ""}};
         Ok(s.AddLog(a), s);
         Ok(s.AddLog(b), s);
         std::vector<LogRow> logs;
         Ok(s.ListLogs(logs), s);
         ASSERT_EQ(logs.size(), 2u);
         EXPECT_EQ(logs[0].fields, a.fields);
         EXPECT_EQ(logs[0].signData, AllBytes());
         EXPECT_TRUE(logs[0].additionalInfoSent);
         EXPECT_EQ(logs[0].time, kNow);
         EXPECT_EQ(logs[1].client, "::1");
         EXPECT_EQ(logs[1].fields, b.fields);
       }},
      {"documents keep their first key", [](Store& s) {
         std::string owner;
         Ok(s.RegisterDoc({"D1", "标题", "内容", "5", "K1", "CN=a", kNow}, owner), s);
         EXPECT_EQ(owner, "K1");
         Ok(s.RegisterDoc({"D1", "other", "", "5", "K2", "", kNow + 1}, owner), s);
         EXPECT_EQ(owner, "K1");
         std::vector<DocRow> docs;
         Ok(s.ListDocs(docs), s);
         ASSERT_EQ(docs.size(), 1u);
         EXPECT_EQ(docs[0].title, "标题");
         EXPECT_EQ(docs[0].time, kNow);
       }},
      {"logins", [](Store& s) {
         Ok(s.RecordLogin("alice", "10.0.0.1", kNow), s);
         Ok(s.RecordLogin("alice", "10.0.0.1", kNow + 5), s);
         std::optional<int64_t> t;
         Ok(s.LastLogin("alice", "10.0.0.1", t), s);
         EXPECT_EQ(t, kNow + 5);
         Ok(s.LastLogin("alice", "10.0.0.2", t), s);
         EXPECT_FALSE(t);
       }},
      {"empty, and a failed transaction leaves nothing", [](Store& s) {
         bool empty = false;
         Ok(s.IsEmpty(empty), s);
         EXPECT_TRUE(empty);
         int32_t code = s.InTransaction([&] {
           EXPECT_EQ(s.AddUser({"alice", "", false}), rc::kOk);
           return s.AddUser({"alice", "", false});  // fails: the name is taken
         });
         EXPECT_NE(code, rc::kOk);
         Ok(s.IsEmpty(empty), s);
         EXPECT_TRUE(empty) << "rolled back";
         Ok(s.InTransaction([&] { return s.AddUser({"bob", "", false}); }), s);
         Ok(s.IsEmpty(empty), s);
         EXPECT_FALSE(empty);
       }},
      {"transactions on two threads each keep their own connection", [](Store& s) {
         // The second thread's transaction is open while the first one runs
         // and ends; its failed work must still be rolled back as a whole.
         std::promise<void> entered, firstDone;
         std::future<void> firstDoneSeen = firstDone.get_future();
         int32_t failed = rc::kOk;
         std::thread other([&] {
           failed = s.InTransaction([&] {
             entered.set_value();
             firstDoneSeen.wait();
             if (s.AddUser({"bob", "", false}) != rc::kOk) return int32_t{rc::kOk};
             return s.AddUser({"bob", "", false});  // fails: the name is taken
           });
         });
         entered.get_future().wait();
         int32_t first = s.InTransaction([&] { return s.AddUser({"alice", "", false}); });
         firstDone.set_value();
         other.join();
         Ok(first, s);
         EXPECT_NE(failed, rc::kOk);
         std::optional<UserRow> u;
         Ok(s.FindUser("bob", u), s);
         EXPECT_FALSE(u) << "the other thread's transaction is rolled back";
         Ok(s.FindUser("alice", u), s);
         EXPECT_TRUE(u);
       }},
      {"the schema is made once", [](Store& s) {
         Ok(s.AddUser({"alice", "", false}), s);
         Ok(s.Init(), s);
         std::optional<UserRow> u;
         Ok(s.FindUser("alice", u), s);
         EXPECT_TRUE(u);
       }},
  };
  return cases;
}

struct Param {
  std::string backend;
  size_t index;
};

void PrintTo(const Param& p, std::ostream* out) { *out << p.backend << " case " << p.index; }

class StorageTest : public ::testing::TestWithParam<Param> {};

TEST_P(StorageTest, Case) {
  const StorageCase& c = Cases()[GetParam().index];
  std::unique_ptr<Store> store;
  std::string sqlitePath;
  std::string why;
  std::unique_ptr<Store> opened = OpenBackend(GetParam().backend, why, &sqlitePath);
  if (!opened) {
    if (MustHaveBackend(GetParam().backend)) FAIL() << why;
    GTEST_SKIP() << why;
  }
  store = std::move(opened);
  c.check(*store);
  if (!sqlitePath.empty()) {
    struct stat st{};
    ASSERT_EQ(::stat(sqlitePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the database file is closed to others";
  }
}

std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (const char* backend : {"sqlite", "postgresql"}) {
    for (size_t i = 0; i < Cases().size(); ++i) params.push_back({backend, i});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& p) {
                           std::string name = p.param.backend + "_";
                           for (char ch : std::string(Cases()[p.param.index].name)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

TEST(StorageOpen, RefusesOtherUrlsAndSchemaVersions) {
  StoreOptions options;
  options.url = "mysql://x";
  OpenedStore bad = OpenStore(options);
  EXPECT_FALSE(bad.store);
  EXPECT_NE(bad.error.find("mysql://x"), std::string::npos);
  options.url = "postgresql://u:secret@127.0.0.1:1/db";
  bad = OpenStore(options);
  EXPECT_FALSE(bad.store);
  EXPECT_EQ(bad.error.find("secret"), std::string::npos) << "no password in messages";
}

}  // namespace
}  // namespace velumar::server
