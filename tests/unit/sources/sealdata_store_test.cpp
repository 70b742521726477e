// Seal stores: reading back what was written, record walking, export order,
// the decode's dialogs, checks and messages.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/builtin_settings.h"
#include "platform/bytes.h"
#include "sealdata_fixtures.h"
#include "support/builtin_scope.h"

namespace velumar::sources {
namespace {

using sealtest::Env;
using sealtest::Gbk;
using sealtest::MakePicture;
using sealtest::StampPicture;
using sealtest::StoreData;

// The span leaves out the closing zero and owns nothing; it stays valid because the callers pass
// string literals.
std::span<const uint8_t> Bytes(const char* s) {
  return {reinterpret_cast<const uint8_t*>(s), std::strlen(s)};
}

// Two colours, white and a dark grey where x + y is a multiple of 3, so the picture fits 1 bit per
// pixel.
SealPicture Grey() {
  return MakePicture(6, 5,
                     [](unsigned x, unsigned y) { return (x + y) % 3 ? 0xFFFFFFu : 0x101010u; });
}

// Two seals (ids 10 and 20) sharing certificate 30, two store-wide records,
// a password, a user list and a key-serial binding on seal 20.
std::vector<uint8_t> TwoSealList(uint32_t expiryA = 0) {
  StoreListBuilder b;
  EXPECT_TRUE(b.AddSeal(10, expiryA, "A-1", Gbk("甲章"), 0, 0, StampPicture(), 4));
  EXPECT_TRUE(b.AddSeal(20, 0, "B-2", Gbk("乙章"), 40, 30, Grey(), 1));
  EXPECT_TRUE(b.AddCertificate(30, 0, Bytes("CERT-ONE")));
  // Parent 30 hangs this serial under the first certificate, so it has to travel along wherever
  // that certificate is exported.
  EXPECT_TRUE(b.AddKeySerial(34, 30, "SN-UNDER-CERT"));
  EXPECT_TRUE(b.AddCertificate(31, 0, Bytes("CERT-TWO")));
  std::vector<uint8_t> opaque = {1, 2, 3};
  // Parent 0 makes these two records store-wide; the export tests expect them with either seal.
  b.AddRecord(95, 40, 0, opaque);
  b.AddRecord(96, 41, 0, opaque);
  EXPECT_TRUE(b.AddBinding(101, 50, 10, 30, kRightAffix));
  EXPECT_TRUE(b.AddBinding(101, 51, 20, 30, kRightAffix));
  EXPECT_TRUE(b.AddPassword(60, 20, "pw-b"));
  EXPECT_TRUE(b.AddUserList(61, 20, {{"alice", 2}, {"bob", 3}}));
  EXPECT_TRUE(b.AddKeySerial(32, 0, "KS-9"));
  // Binds seal 20 to key serial 32, which has parent 0 and is reached just through this binding.
  // Serial 33 has no binding and certificate 31 is not bound either, so neither may appear in an
  // export.
  EXPECT_TRUE(b.AddBinding(102, 52, 20, 32, kRightAffix));
  EXPECT_TRUE(b.AddKeySerial(33, 0, "KS-unrelated"));
  // The 14 records added above plus the end record make the 15 that the tests count.
  return b.Finish();
}

std::vector<uint8_t> OneSealList(uint32_t expiry, const std::string& sealId = "ONE",
                                 bool withPassword = false) {
  StoreListBuilder b;
  EXPECT_TRUE(b.AddSeal(10, expiry, sealId, "one", 0, 0, StampPicture(), 8));
  if (withPassword) {
    EXPECT_TRUE(b.AddPassword(11, 10, "seal-pw"));
  }
  return b.Finish();
}

std::vector<uint32_t> Ids(const std::vector<uint8_t>& list) {
  std::vector<uint32_t> ids;
  bytes::View v(list);
  // Walks the raw bytes without the store's own reader, so it can check that reader's output.
  // Records start after the 8-byte list header; each begins with its length, has its id at byte 4
  // and its type at byte 12.
  for (size_t pos = 8; v.has(pos, 14); pos += v.u32(pos)) {
    ids.push_back(v.u32(pos + 4));
    // The end record's id is already pushed here, which is why expected lists finish with 0. The
    // test for length 0 stops a walk that would otherwise stay on the same record.
    if (v.u16(pos + 12) == kRecordEnd || v.u32(pos) == 0) break;
  }
  return ids;
}

TEST(SealStore, WrittenStoreReadsBackWithTheSameRecords) {
  std::vector<uint8_t> list = TwoSealList();
  std::vector<uint8_t> data = StoreData(list, 200, nullptr, 9004);
  Env env;
  SealStore store;
  ASSERT_TRUE(OpenSealStore(store, data, env.services));
  EXPECT_EQ(store.records(), list);
  EXPECT_EQ(store.selector(), 200);
  EXPECT_EQ(store.writtenDay(), 9004);
  // The count includes the end record.
  EXPECT_EQ(store.list().size(), 15u);
  // Records keep the order in which they were added, so index 1 is the seal with id 20.
  std::optional<SealRecordFields> read = store.SealFields(store.list()[1]);
  ASSERT_TRUE(read);
  const SealRecordFields& b = *read;
  EXPECT_EQ(b.sealId, "B-2");
  EXPECT_EQ(b.name, Gbk("乙章"));
  EXPECT_EQ(b.displayWidth, 40);
  EXPECT_EQ(b.width, 6);
  EXPECT_EQ(b.bitsPerPixel, 1);
  // The digest covers bytes 24 to L-1, and only those.
  for (size_t at : {size_t{24}, size_t{40}, data.size() - 1}) {
    std::vector<uint8_t> bad = data;
    // Flips one bit in the first covered byte, one further on and the last one, without redoing
    // the digest, so each change must be noticed.
    bad[at] ^= 0x40;
    SealStore other;
    EXPECT_FALSE(OpenSealStore(other, bad, env.services)) << at;
  }
  std::vector<uint8_t> reserved = data;
  reserved[26] = 0;          // already 0: still fine
  // The stated length stays as it was, so the extra byte lies outside what the digest and the
  // reader look at.
  reserved.push_back(0xEE);  // bytes after L are not covered
  SealStore more;
  EXPECT_TRUE(OpenSealStore(more, reserved, env.services));
}

TEST(SealStore, FindStoreRecord) {
  Env env;
  SealStore store;
  ASSERT_TRUE(OpenSealStore(store, StoreData(TwoSealList(), 3), env.services));
  // The two numbers after the store are the first and last type accepted, followed by an id and a
  // parent; 0 leaves a field open. Types 1 to 1 therefore ask for seals.
  std::optional<StoreRecord> first = FindStoreRecord(store, 1, 1, 0, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 10u);
  // Passing the previous hit continues the search behind it, so repeated calls walk through the
  // matches until nothing is returned.
  std::optional<StoreRecord> second = FindStoreRecord(store, 1, 1, 0, 0, &*first);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 20u);
  EXPECT_FALSE(FindStoreRecord(store, 1, 1, 0, 0, &*second));
  // Types 100 to 125 with parent 20 match both bindings of that seal, 51 and 52, and the earlier
  // one in the list wins.
  EXPECT_EQ(FindStoreRecord(store, 100, 125, 0, 20)->id, 51u);
  EXPECT_EQ(FindStoreRecord(store, 0, 0, 32, 0)->type, kRecordKeySerial);
  // Id 32 exists but is a key serial, so the type range must exclude it.
  EXPECT_FALSE(FindStoreRecord(store, 2, 2, 32, 0));
}

TEST(SealStore, ExportHoldsTheSealStoreWideRecordsThenItsOwnInOrder) {
  Env env;
  SealStore store;
  ASSERT_TRUE(OpenSealStore(store, StoreData(TwoSealList(), 3), env.services));
  std::optional<std::vector<uint8_t>> b = ExportRecordList(store, store.list()[1]);
  ASSERT_TRUE(b);
  // The seal comes first, then the store-wide 40 and 41, then its own records in list order. A
  // bound record follows its binding at once: 51 brings certificate 30 with serial 34 below it,
  // and 52 brings serial 32.
  EXPECT_EQ(Ids(*b), (std::vector<uint32_t>{20, 40, 41, 51, 30, 34, 60, 61, 52, 32, 0}));
  std::optional<std::vector<uint8_t>> a = ExportRecordList(store, store.list()[0]);
  ASSERT_TRUE(a);
  EXPECT_EQ(Ids(*a), (std::vector<uint32_t>{10, 40, 41, 50, 30, 34, 0}));
  bytes::View v(*a);
  // The exported list is complete in itself: its first field is its own length and the count at
  // byte 4 includes the end record, here 6 + 1.
  EXPECT_EQ(v.u32(0), a->size());
  EXPECT_EQ(v.u16(4), 7);

  std::optional<std::vector<uint8_t>> data = ExportSingleSeal(store, store.list()[1], env.services);
  ASSERT_TRUE(data);
  SealStore exported;
  ASSERT_TRUE(OpenSealStore(exported, *data, env.services));
  EXPECT_EQ(exported.records(), *b);
  // The export picks a selector from 1 to 127. Zero would mean a typed password, and then the
  // exported seal could not be opened without asking.
  EXPECT_GE(exported.selector(), 1);
  EXPECT_LE(exported.selector(), 127);
  // Comes from the services' clock; the store it was taken from was written with the helper's
  // default day, 9000.
  EXPECT_EQ(exported.writtenDay(), 9004);
}

TEST(SealStore, RecordIdZeroIsNone) {
  StoreListBuilder b;
  ASSERT_TRUE(b.AddSeal(0, 0, "Z", "z", 0, 0, Grey(), 1));
  ASSERT_TRUE(b.AddSeal(10, 0, "T", "t", 0, 0, Grey(), 1));
  ASSERT_TRUE(b.AddCertificate(0, 0, Bytes("CERT-ZERO")));
  ASSERT_TRUE(b.AddBinding(101, 50, 10, 0, kRightAffix));
  std::vector<uint8_t> opaque = {9};
  b.AddRecord(7, 51, 0, opaque);  // parent 0: no seal's own record
  Env env;
  // No certificate is the user's, so a right that depended on any binding would be refused.
  env.own = [](std::span<const uint8_t>) { return false; };
  SealStore store;
  ASSERT_TRUE(OpenSealStore(store, StoreData(b.Finish(), 5), env.services));
  // The first 0 is the seal's id and the second the end record. Records with parent 0 must not be
  // taken for children of a seal whose id happens to be 0, and record 51 is not store-wide despite
  // its parent.
  EXPECT_EQ(Ids(*ExportRecordList(store, store.list()[0])), (std::vector<uint32_t>{0, 0}));
  // The binding itself is exported, but its target 0 means none, so certificate 0 is not pulled
  // in.
  EXPECT_EQ(Ids(*ExportRecordList(store, store.list()[1])), (std::vector<uint32_t>{10, 50, 0}));
  EXPECT_TRUE(CheckSealRights(store, kRightAffix, store.list()[1], env.services))
      << "a binding to 0 binds nothing";
  // An empty password passes because no password record belongs to this seal.
  EXPECT_TRUE(CheckSealPassword(store, store.list()[0], ""));
}

TEST(SealStore, MalformedRecordListsAreRejected) {
  auto patch32 = [](std::vector<uint8_t>& l, size_t at, uint32_t v) { bytes::PutLe32(l, at, v); };
  std::vector<uint8_t> opaque(4, 0);
  // A list with one certificate of the given size. Two bytes behind the 14-byte record header make
  // 16, the smallest certificate record accepted, which serves as the control below.
  auto withCert = [&](size_t derBytes) {
    StoreListBuilder b;
    std::vector<uint8_t> der(derBytes, 0x30);
    b.AddCertificate(1, 0, der);
    return b.Finish();
  };
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> list;
  } cases[] = {
      {"record shorter than its header",
       [&] {
         auto l = OneSealList(0);
         // The first record's length field sits at byte 8, right after the list header. 13 is one
         // less than the header every record needs.
         patch32(l, 8, 13);
         return l;
       }},
      {"record past the list",
       [&] {
         auto l = OneSealList(0);
         // The whole list's size as length of a record that starts at byte 8 makes it end 8 bytes
         // too far.
         patch32(l, 8, static_cast<uint32_t>(l.size()));
         return l;
       }},
      {"certificate below 16 bytes",
       [&] {
         StoreListBuilder b;
         std::vector<uint8_t> body(1, 0);
         b.AddRecord(kRecordCertificate, 1, 0, body);
         return b.Finish();
       }},
      {"binding below 22 bytes",
       [&] {
         StoreListBuilder b;
         // 14 header bytes and 4 of body make 18, short of the 22 a binding needs; the password
         // case below misses its 32 the same way.
         b.AddRecord(101, 1, 5, opaque);
         return b.Finish();
       }},
      {"password below 32 bytes",
       [&] {
         StoreListBuilder b;
         b.AddRecord(kRecordPassword, 1, 5, opaque);
         return b.Finish();
       }},
      {"seal shorter than its pixels",
       [&] {
         auto l = OneSealList(0);
         // The height is at byte 294 of the seal record. Going from 20 to 200 rows asks for ten
         // times the pixel data that is there.
         bytes::PutLe16(l, 8 + 294, 200);  // height 200
         return l;
       }},
      {"no end record",
       [&] {
         auto l = withCert(4);
         l.resize(l.size() - 14);
         // The list's length is corrected after the end record's 14 bytes are cut off, so the
         // missing end record is the single thing wrong.
         patch32(l, 0, static_cast<uint32_t>(l.size()));
         return l;
       }},
      {"count of 1",
       [&] {
         auto l = withCert(4);
         // The list holds two records, the certificate and the end record.
         l[4] = 1;
         return l;
       }},
      {"own length differs from R",
       [&] {
         auto l = withCert(4);
         patch32(l, 0, static_cast<uint32_t>(l.size() + 1));
         return l;
       }},
  };
  {
    Env env;
    SealStore store;
    ASSERT_TRUE(OpenSealStore(store, StoreData(withCert(2), 1), env.services)) << "control";
  }
  for (const Case& c : cases) {
    Env env;
    SealStore store;
    // StoreData encrypts and digests the damaged list as it is, so the outer layers pass and the
    // record checks have to find the fault.
    EXPECT_FALSE(OpenSealStore(store, StoreData(c.list(), 1), env.services)) << c.what;
    EXPECT_TRUE(env.ui.shown.empty()) << c.what;
  }
}

// A record handed to the field readers that is shorter than its fields gives
// nothing, never zeros; at its full length it gives the fields.
TEST(SealStore, FieldReadersRefuseShortRecords) {
  Env env;
  SealStore store;
  ASSERT_TRUE(OpenSealStore(store, StoreData(TwoSealList(), 1), env.services));
  // Returns a copy, so the cases can shorten it without touching the store. A missing type is
  // reported as a failure and gives a blank record.
  auto first = [&](uint16_t type) {
    for (const StoreRecord& r : store.list())
      if (r.type == type) return r;
    ADD_FAILURE() << "no record of type " << type;
    return StoreRecord{};
  };
  const StoreRecord seal = first(kRecordSeal);
  const StoreRecord binding = first(kRecordCertificateBinding);
  const StoreRecord certificate = first(kRecordCertificate);
  struct Case {
    StoreRecord record;
    uint32_t length;
    bool readable;
  } cases[] = {
      {seal, 0, false},         {seal, 27, false},       {seal, 200, false},   {seal, 295, false},
      {seal, 296, true},        {binding, 19, false},    {binding, 21, false}, {binding, 22, true},
      {certificate, 15, false}, {certificate, 16, true},
  };
  for (const Case& c : cases) {
    StoreRecord r = c.record;
    // Just the copied description is shortened; the bytes behind it are still in the store. A
    // reader that ignored the length would find valid fields and fail this test.
    r.length = c.length;
    if (r.type == kRecordSeal) {
      std::optional<SealRecordFields> f = store.SealFields(r);
      EXPECT_EQ(f.has_value(), c.readable) << c.length;
      if (f) {
        EXPECT_EQ(f->sealId, "A-1");
      }
    } else if (r.type == kRecordCertificateBinding) {
      std::optional<StoreBinding> b = store.Binding(r);
      EXPECT_EQ(b.has_value(), c.readable) << c.length;
      if (b) {
        EXPECT_EQ(b->boundId, 30u);
      }
    } else {
      EXPECT_TRUE(store.CertificateDer(r).empty()) << c.length;
    }
  }
  EXPECT_EQ(store.Binding(binding)->rights, kRightAffix);
  StoreRecord outside = seal;
  // Ten bytes before the end there is not even room for a record header, so the reader must
  // compare offset and length with the list and not trust the record.
  outside.offset = store.records().size() - 10;
  EXPECT_FALSE(store.SealFields(outside));
}

// A record list cut inside any record, its own length made to agree, is
// rejected as a whole.
TEST(SealStore, RecordListCutInsideARecordIsRejected) {
  const std::vector<uint8_t> list = TwoSealList();
  std::vector<size_t> starts;
  // Collects where each record starts, the end record included, by following the length fields of
  // a list known to be good.
  for (size_t pos = 8; pos + 14 <= list.size();
       pos += bytes::LoadLe32(std::span(list).subspan(pos).first<4>()))
    starts.push_back(pos);
  for (size_t start : starts) {
    size_t length = bytes::LoadLe32(std::span(list).subspan(start).first<4>());
    // Cuts right after the length field, one byte before the record header is complete and one
    // byte before the record ends.
    for (size_t cut : {start + 4, start + 13, start + length - 1}) {
      if (cut <= 8 || cut >= list.size()) continue;
      std::vector<uint8_t> l(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cut));
      // With the list's own length corrected, a refusal can come just from the record that no
      // longer fits.
      bytes::PutLe32(l, 0, static_cast<uint32_t>(l.size()));
      Env env;
      SealStore store;
      EXPECT_FALSE(OpenSealStore(store, StoreData(l, 1), env.services)) << cut;
    }
  }
}

// The builder refuses what the list cannot carry instead of wrapping its
// 16-bit record count: the end record always still fits.
TEST(StoreListBuilder, RefusesAnEmptyCertificateAndAFullList) {
  StoreListBuilder b;
  // The refused certificate must leave no trace; the exact count of records below would show one
  // that was added anyway.
  EXPECT_FALSE(b.AddCertificate(1, 0, {}));
  const std::vector<uint8_t> none;
  // The bound of 0x10000 ends the loop even if the builder never refuses.
  size_t added = 0;
  while (added < 0x10000 && b.AddRecord(95, 0, 0, none)) ++added;
  // 65534 records leave one place in the 16-bit count for the end record, which brings it to
  // 65535. One more would wrap the count to 0.
  EXPECT_EQ(added, 0xFFFEu);
  EXPECT_FALSE(b.AddCertificate(2, 0, Bytes("CERT")));
  // The limit holds for the typed helpers as well as for AddRecord.
  EXPECT_FALSE(b.AddBinding(101, 3, 4, 2, kRightAffix));
  std::vector<uint8_t> list = b.Finish();
  EXPECT_EQ(bytes::LoadLe16(std::span(list).subspan(4).first<2>()), 0xFFFFu);
  EXPECT_EQ(list.size(), 8 + 0xFFFFu * kRecordHeaderBytes);
  // The type is the last field of a record header and the end record has no body, so it is in the
  // last two bytes of the list.
  EXPECT_EQ(bytes::LoadLe16(std::span(list).subspan(list.size() - 2).first<2>()), kRecordEnd);
}

TEST(SealStore, HeaderRejections) {
  std::vector<uint8_t> good = StoreData(OneSealList(0), 1);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> mutate;
  } cases[] = {
      {"65 bytes", [](auto& d) { d.resize(65); }},
      {"L below 66", [](auto& d) { bytes::PutLe32(d, 4, 60); }},
      {"L beyond the data", [](auto& d) { d.pop_back(); }},
      {"marker", [](auto& d) { d[3] = 'T'; }},
      {"version 5", [](auto& d) { d[24] = 5; }},
  };
  for (const Case& c : cases) {
    // Each change starts from a fresh copy, so the cases do not add up.
    std::vector<uint8_t> data = good;
    c.mutate(data);
    Env env;
    SealStore store;
    EXPECT_FALSE(OpenSealStore(store, data, env.services)) << c.what;
  }
}

TEST(DecodeSealStore, OneSealWithoutPasswordIsKeptAsLoaded) {
  // The seal has an empty id and a password record, to show the replacement id and that the
  // password is not asked for when there is nothing to pick.
  std::vector<uint8_t> data = StoreData(OneSealList(0, "", true), 9);
  const std::vector<uint8_t> original = data;
  Env env;
  DecodedSeal out;
  std::string id;
  SealKeyCache cache;
  // A key cached earlier must not survive the decoding of a store, so the flag is set here to see
  // it cleared.
  cache.valid = true;
  ASSERT_TRUE(DecodeSealStore(data, out, &id, {true, true, true}, &cache, env.services));
  EXPECT_EQ(env.ui.DialogCount(), 0u) << "no pick dialog, so the seal's own password is not asked";
  // A store with one seal and no typed password needs no export, so the caller's bytes stay
  // untouched.
  EXPECT_EQ(data, original);
  EXPECT_EQ(id, "SealID");
  EXPECT_FALSE(cache.valid);
  EXPECT_EQ(out.picture.width, 24);
  EXPECT_EQ(out.displayHeight, 20);
}

// With a picture budget the store's record list and the seal's picture are
// reserved before they are made: short of the list, nothing is opened, but the
// id is read from the list's first bytes when they fit (a seal record's id
// ends 92 bytes into it, 100 into the list); short of the picture, the id is
// still given; with room the list is given back and the picture stays
// reserved as long as the decoded seal.
TEST(DecodeSealStore, PictureBudgetCheckedBeforeDecoding) {
  const std::vector<uint8_t> data = StoreData(OneSealList(0, "ONE-ID"), 9);
  // The header gives the inflated size of the record list at byte 40, readable before anything is
  // decompressed.
  const size_t list = bytes::View(data).u32(40);
  const size_t picture = SealRowBytes(24, 24) * 20;
  testing::BuiltinScope builtin;
  struct Case {
    // The cap of each case sits at an edge: 99 and 100 around the end of the id, then one byte
    // short of the list, one byte short of list plus picture, and exactly enough.
    size_t cap;
    bool decoded;
    const char* id;
  } cases[] = {{99, false, ""},
               {100, false, "ONE-ID"},
               {list - 1, false, "ONE-ID"},
               {list + picture - 1, false, "ONE-ID"},
               {list + picture, true, "ONE-ID"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    builtin->pictureMemoryMaxBytes = c.cap;
    memory::Budget budget;
    Env env;
    env.services.pictureBudget = &budget;
    // The decoder takes its data by reference and may replace it, so each case gets its own copy.
    std::vector<uint8_t> copy = data;
    std::string id;
    {
      DecodedSeal out;
      EXPECT_EQ(DecodeSealStore(copy, out, &id, {true, true, true}, nullptr, env.services),
                c.decoded);
      EXPECT_EQ(out.overBudget, !c.decoded);
      EXPECT_EQ(id, c.id);
      EXPECT_TRUE(env.ui.shown.empty());
      // Checked while the decoded seal is alive: the list's share is already returned and the
      // picture's remains. After the block both are gone.
      EXPECT_EQ(budget.used(), c.decoded ? picture : 0u);
    }
    EXPECT_EQ(budget.used(), 0u);
  }
}

// The id of a store refused at its record list is the one the whole decode
// gives: the first seal record's, past records of other kinds of any length;
// nothing for a list without seal, a typed-password store, or a list whose
// records before the seal do not fit the cap.
TEST(DecodeSealStore, IdOfAStoreRefusedAtItsListIsTheFirstSeals) {
  // Larger than the 4000-byte cap of the last case, so there the seal's id lies beyond what may be
  // inflated.
  std::vector<uint8_t> bigCert(5000, 0x5A);
  auto list = [&](bool withSeal, const std::string& id) {
    StoreListBuilder b;
    // Puts a small record and a large one before the seals, so the id can be found just by walking
    // over them.
    EXPECT_TRUE(b.AddKeySerial(5, 0, "KS"));
    EXPECT_TRUE(b.AddCertificate(6, 0, bigCert));
    if (withSeal) {
      EXPECT_TRUE(b.AddSeal(10, 0, id, "one", 0, 0, StampPicture(), 8));
      // A second seal checks that the search stops at the first.
      EXPECT_TRUE(b.AddSeal(20, 0, "SECOND", "two", 0, 0, StampPicture(), 8));
    }
    return b.Finish();
  };
  const std::string longId(kSealIdBytes, 'L');
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    size_t cap;  // 0: one byte short of the list
    std::string id;
  } cases[] = {
      {"behind a large certificate", StoreData(list(true, "FIRST"), 9), 0, "FIRST"},
      {"an empty id", StoreData(list(true, ""), 9), 0, "SealID"},
      {"the longest id", StoreData(list(true, longId), 9), 0, longId},
      {"no seal", StoreData(list(false, ""), 9), 0, ""},
      {"typed password", StoreData(list(true, "FIRST"), 0, "pw"), 0, ""},
      {"the records before the seal pass the cap", StoreData(list(true, "FIRST"), 9), 4000, ""},
  };
  testing::BuiltinScope builtin;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t listBytes = bytes::View(c.data).u32(40);
    // One byte less than the list needs is the tightest refusal, and it leaves the most room for
    // finding the id.
    builtin->pictureMemoryMaxBytes = c.cap != 0 ? c.cap : listBytes - 1;
    memory::Budget budget;
    Env env;
    env.services.pictureBudget = &budget;
    const std::vector<uint8_t> original = c.data;
    std::string id;
    DecodedSeal out;
    EXPECT_FALSE(DecodeSealStore(c.data, out, &id, {}, nullptr, env.services));
    EXPECT_TRUE(out.overBudget);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(c.data, original);
    // Even the store with a typed password shows no dialog: the size is known from the header, so
    // the refusal comes before the user is asked.
    EXPECT_EQ(env.ui.DialogCount(), 0u);
    EXPECT_EQ(budget.used(), 0u);
    // Looking for the id needs memory too, and that must stay within the cap as well.
    EXPECT_LE(budget.peak(), builtin->pictureMemoryMaxBytes);
    // With room the whole decode agrees.
    if (!c.id.empty()) {
      // Decodes the same bytes without a limit, so the id found early is compared with the real
      // one and not just with the table. The store is unchanged up to here, as checked above.
      builtin->pictureMemoryMaxBytes = SIZE_MAX;
      std::string whole;
      DecodedSeal decoded;
      EXPECT_TRUE(DecodeSealStore(c.data, decoded, &whole, {}, nullptr, env.services));
      EXPECT_EQ(whole, c.id);
    }
  }
}

TEST(DecodeSealStore, StorePasswordMakesAnExportWithoutPassword) {
  std::vector<uint8_t> data = StoreData(OneSealList(0), 0, "store-pw");
  Env env;
  env.ui.QueuePassword("store-pw");
  DecodedSeal out;
  std::string id;
  // On success data is replaced by an export of the seal, so everything below looks at new bytes.
  ASSERT_TRUE(DecodeSealStore(data, out, &id, {true, true, true}, nullptr, env.services));
  ASSERT_EQ(env.ui.requests.size(), 1u);
  EXPECT_EQ(env.ui.requests[0].id, 201);
  EXPECT_EQ(env.ui.requests[0].title, Gbk("请输入密码"));
  EXPECT_EQ(id, "ONE");
  ASSERT_GT(data.size(), 44u);
  // Byte 28 is the selector. It was 0 for the typed password and is now in 1 to 127, which means a
  // built-in key.
  EXPECT_GE(data[28], 1);
  EXPECT_LE(data[28], 127);
  // No answer is queued in this second environment, so the decode works only if the export needs
  // no password.
  Env plain;
  DecodedSeal again;
  ASSERT_TRUE(DecodeSealStore(data, again, nullptr, {}, nullptr, plain.services));
  EXPECT_EQ(plain.ui.DialogCount(), 0u);
  EXPECT_EQ(again.picture.bytes, out.picture.bytes);
}

TEST(DecodeSealStore, SeveralSealsArePickedAndExported) {
  std::vector<uint8_t> data = StoreData(TwoSealList(), 1);
  Env env;
  // Recognises CERT-ONE by its length and the letter at index 5; CERT-TWO has a T there. That
  // certificate is bound to seal 20 with the right to affix, so the rights check passes.
  env.own = [](std::span<const uint8_t> der) { return der.size() == 8 && der[5] == 'O'; };
  // Row 1 is the second seal, and its own password is given in the same dialog, so one request
  // covers both.
  env.ui.QueueRow(1, "pw-b");
  DecodedSeal out;
  std::string id;
  ASSERT_TRUE(DecodeSealStore(data, out, &id, {true, true, true}, nullptr, env.services));
  ASSERT_EQ(env.ui.requests.size(), 1u);
  EXPECT_EQ(env.ui.requests[0].id, 935);
  EXPECT_EQ(id, "B-2");
  EXPECT_EQ(out.displayWidth, 40);
  SealStore exported;
  ASSERT_TRUE(OpenSealStore(exported, data, env.services));
  // The store was replaced by the picked seal's export, with the same records and order that
  // ExportRecordList gives.
  EXPECT_EQ(Ids(exported.records()),
            (std::vector<uint32_t>{20, 40, 41, 51, 30, 34, 60, 61, 52, 32, 0}));

  // Without pick the first seal is taken, and still exported alone.
  std::vector<uint8_t> second = StoreData(TwoSealList(), 1);
  Env quiet;
  // Default options also leave out the expiry and rights checks, so the unset own does not matter,
  // and the first seal's binding does not block it.
  ASSERT_TRUE(DecodeSealStore(second, out, &id, {}, nullptr, quiet.services));
  EXPECT_EQ(id, "A-1");
  EXPECT_EQ(quiet.ui.DialogCount(), 0u);
  SealStore first;
  ASSERT_TRUE(OpenSealStore(first, second, quiet.services));
  EXPECT_EQ(Ids(first.records()).front(), 10u);
}

TEST(DecodeSealStore, CancelledPickFailsSilently) {
  std::vector<uint8_t> data = StoreData(TwoSealList(), 1);
  const std::vector<uint8_t> original = data;
  Env env;
  env.ui.QueueCancel();
  DecodedSeal out;
  EXPECT_FALSE(DecodeSealStore(data, out, nullptr, {true, true, true}, nullptr, env.services));
  EXPECT_TRUE(env.ui.MessageTexts().empty());
  // A cancelled pick must leave the store whole, so that the user can choose again from all seals.
  EXPECT_EQ(data, original);
}

TEST(DecodeSealStore, WrongStorePasswordThenTheSingleSealDecoder) {
  for (bool messages : {true, false}) {
    std::vector<uint8_t> data = StoreData(OneSealList(0), 0, "right");
    Env env;
    env.ui.QueuePassword("wrong");
    DecodedSeal out;
    SealStoreOptions options{true, true, messages};
    EXPECT_FALSE(DecodeSealStore(data, out, nullptr, options, nullptr, env.services));
    // The same bytes then go to the single-seal decoder, which must refuse a store instead of
    // taking it for a seal.
    EXPECT_FALSE(DecodeSingleSeal(data, out, nullptr, nullptr, messages, env.services));
    // The wrong-password message appears whatever the messages option says, as it answers
    // something the user typed. The second one, from the single-seal decoder, follows the option.
    std::vector<std::string> expected = {Gbk("印章文件不正确或者密码错误!")};
    if (messages) expected.push_back(Gbk("印章数据格式错误"));
    EXPECT_EQ(env.ui.MessageTexts(), expected);
    EXPECT_EQ(env.ui.shown.back().title, Gbk("错误"));
  }
}

TEST(DecodeSealStore, Expiry) {
  // The expiry day is the last valid one: on 15 March the day is 9004 and a seal with expiry 9004
  // passes, on 16 March it is 9005 and fails. Zero means no expiry, and with the check turned off
  // the date is ignored.
  struct Case {
    uint32_t expiry;
    int day;
    bool check;
    bool ok;
  } cases[] = {{9004, 15, true, true},
               {9004, 16, true, false},
               {9004, 16, false, true},
               {0, 28, true, true},
               {9005, 16, true, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> data = StoreData(OneSealList(c.expiry), 4);
    Env env;
    env.now = sealtest::UtcTime(2024, 3, c.day);
    DecodedSeal out;
    // The three options are pick, check and messages; the middle one varies here.
    SealStoreOptions options{true, c.check, true};
    EXPECT_EQ(DecodeSealStore(data, out, nullptr, options, nullptr, env.services), c.ok)
        << c.expiry << " on " << c.day;
    if (!c.ok) {
      // One message and no more: after an expired seal no further check may add its own.
      ASSERT_EQ(env.ui.shown.size(), 1u);
      EXPECT_EQ(env.ui.shown[0].text, Gbk("此印章已过期"));
      EXPECT_EQ(env.ui.shown[0].title, Gbk("已过期"));
      EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Error);
      EXPECT_TRUE(env.ui.shown[0].topmost);
      EXPECT_TRUE(env.ui.shown[0].taskModal);
      EXPECT_EQ(env.ui.shown[0].owner, ui::Owner::None);
    }
  }
}

TEST(DecodeSealStore, RightToAffix) {
  StoreListBuilder b;
  ASSERT_TRUE(b.AddSeal(10, 0, "R", "r", 0, 0, Grey(), 1));
  ASSERT_TRUE(b.AddCertificate(30, 0, Bytes("CERT-OTHER")));
  // The seal is tied to a certificate with the right to affix, so the outcome depends on whether
  // that certificate is the user's.
  ASSERT_TRUE(b.AddBinding(101, 50, 10, 30, kRightAffix));
  std::vector<uint8_t> list = b.Finish();
  for (bool own : {false, true}) {
    std::vector<uint8_t> data = StoreData(list, 4);
    Env env;
    env.own = [own](std::span<const uint8_t>) { return own; };
    DecodedSeal out;
    // The certificate's owner is the one thing that differs between the rounds, so the result must
    // equal own.
    EXPECT_EQ(DecodeSealStore(data, out, nullptr, {true, true, true}, nullptr, env.services), own);
    if (!own) {
      ASSERT_EQ(env.ui.shown.size(), 1u);
      EXPECT_EQ(env.ui.shown[0].text, Gbk("你没有权限加盖此印章"));
      EXPECT_EQ(env.ui.shown[0].title, Gbk("权限错误"));
    }
  }
  // The same with messages off: refused, nothing shown.
  std::vector<uint8_t> data = StoreData(list, 4);
  Env env;
  // This environment leaves own unset, so no certificate is the user's and the seal is refused as
  // in the first round.
  DecodedSeal out;
  EXPECT_FALSE(DecodeSealStore(data, out, nullptr, {true, true, false}, nullptr, env.services));
  EXPECT_TRUE(env.ui.shown.empty());
}

TEST(CheckSealRights, GrantedAndRefusedMasks) {
  // Bindings of seal 10 to certificates "C1", "C2" (and a missing one, 99).
  struct Binding {
    uint32_t cert;
    uint16_t mask;
  };
  struct Case {
    std::vector<Binding> bindings;
    std::string own;  // the certificate that is the user's
    uint16_t rights;
    bool allowed;
  } cases[] = {
      {{}, "", kRightAffix, true},
      {{{1, 2}}, "", 2, false},
      {{{1, 2}}, "", 1, true},  // a right no binding mentions
      {{{1, 2}, {2, 2}}, "C2", 2, true},
      {{{1, 1}, {2, 2}}, "C1", 2, false},  // bindings after the granting one refuse
      {{{1, 3}, {2, 2}}, "C1", 2, true},
      {{{99, 2}}, "", 2, true},  // missing certificate: skipped
  };
  for (const Case& c : cases) {
    StoreListBuilder b;
    ASSERT_TRUE(b.AddSeal(10, 0, "R", "r", 0, 0, Grey(), 1));
    ASSERT_TRUE(b.AddCertificate(1, 0, Bytes("C1")));
    ASSERT_TRUE(b.AddCertificate(2, 0, Bytes("C2")));
    // Binding ids count up from 50, clear of the seal and the certificates, so no two records of a
    // case share an id.
    uint32_t id = 50;
    for (const Binding& binding : c.bindings)
      ASSERT_TRUE(b.AddBinding(101, id++, 10, binding.cert, binding.mask));
    Env env;
    // An empty own matches nothing, because the stored certificates have bytes.
    env.own = [&](std::span<const uint8_t> der) {
      return std::string(der.begin(), der.end()) == c.own;
    };
    SealStore store;
    ASSERT_TRUE(OpenSealStore(store, StoreData(b.Finish(), 4), env.services));
    EXPECT_EQ(CheckSealRights(store, c.rights, store.list()[0], env.services), c.allowed)
        << "case with " << c.bindings.size() << " bindings, own " << c.own;
  }
}

TEST(DecodeSealStore, UnknownDepthIsAFormatError) {
  std::vector<uint8_t> list = OneSealList(0);
  // The depth is byte 27 of the seal record, which starts after the 8-byte list header. 16 is not
  // a depth the decoder knows.
  list[8 + 27] = 16;
  std::vector<uint8_t> data = StoreData(list, 4);
  Env env;
  DecodedSeal out;
  // The list is changed before it is digested, so the store itself opens and the depth is found
  // wrong when the picture is made.
  EXPECT_FALSE(DecodeSealStore(data, out, nullptr, {true, true, true}, nullptr, env.services));
  EXPECT_EQ(env.ui.MessageTexts(), std::vector<std::string>{Gbk("印章数据格式错误")});
}

TEST(DecodeSealStore, CleansTheBackgroundOfStoreSeals) {
  // One light grey pixel between two red ones: the red makes the picture coloured, so the grey at
  // level 200 counts as background.
  SealPicture p = MakePicture(4, 1, [](unsigned x, unsigned) -> uint32_t {
    const uint32_t c[] = {0xD01010, 0xC8C8C8, 0xD01010, 0xFFFFFF};
    return c[x];
  });
  StoreListBuilder b;
  ASSERT_TRUE(b.AddSeal(10, 0, "C", "c", 0, 0, p, 24));
  std::vector<uint8_t> data = StoreData(b.Finish(), 4);
  Env env;
  DecodedSeal out;
  // Cleaning does not depend on an option, since the default ones are passed here.
  ASSERT_TRUE(DecodeSealStore(data, out, nullptr, {}, nullptr, env.services));
  EXPECT_EQ(sealtest::PixelAt(out.picture, 1, 0), 0xFFFFFFu);
  EXPECT_EQ(sealtest::PixelAt(out.picture, 0, 0), 0xD01010u);
}

}  // namespace
}  // namespace velumar::sources
