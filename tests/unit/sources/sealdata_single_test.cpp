// Single-seal data: writing, reading, passwords, the key cache and rejections.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/digest.h"
#include "platform/builtin_settings.h"
#include "platform/bytes.h"
#include "sealdata_fixtures.h"
#include "support/builtin_scope.h"

namespace velumar::sources {
namespace {

using sealtest::Env;
using sealtest::Gbk;
using sealtest::MakePicture;
using sealtest::PixelAt;
using sealtest::StampPicture;

std::vector<uint8_t> Single(const SealPicture& p, SingleSealSpec spec = {}) {
  // Fills in a 3-byte first text for 24-bit seals that have none, which moves the payload to byte
  // 53 + 3. Tests of the default id use 4 bits to keep the text empty.
  if (spec.bitsPerPixel == 24 && spec.texts[0].empty()) spec.texts[0] = "S-1";
  std::optional<std::vector<uint8_t>> data = WriteSingleSeal(p, spec);
  // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
  // that returns one. A failed write ends as empty data.
  EXPECT_TRUE(data);
  return data.value_or(std::vector<uint8_t>{});
}

// Puts a fresh MD5 of bytes 24 to the end into bytes 8 to 23. A test that alters the header calls
// this last, otherwise the digest check would refuse the data before the altered field is looked
// at. The data needs at least 24 bytes.
void Reseal(std::vector<uint8_t>& data) {
  crypto::Md5Value d = crypto::Md5Digest(std::span<const uint8_t>(data).subspan(24));
  std::copy(d.begin(), d.end(), data.begin() + 8);
}

TEST(SingleSeal, RoundTripAtEveryDepthThatHoldsTheColours) {
  SealPicture p = StampPicture();
  // These are the depths with room for the stamp's five colours; 2 bits hold four and are tried
  // below as the failing case.
  for (unsigned bpp : {4u, 8u, 24u}) {
    Env env;
    SingleSealSpec spec;
    spec.bitsPerPixel = bpp;
    spec.selector = 77;
    spec.displayWidth = 50;
    spec.texts = {"ID-7", "two", "", "four"};
    std::vector<uint8_t> data = Single(p, spec);
    DecodedSeal out;
    std::string id;
    ASSERT_TRUE(DecodeSingleSeal(data, out, &id, nullptr, true, env.services)) << bpp;
    EXPECT_EQ(out.picture.bytes, p.bytes) << bpp;
    EXPECT_EQ(out.displayWidth, 50);
    // The spec sets no display height, and the decoder then reports the picture's own height, 20.
    EXPECT_EQ(out.displayHeight, p.height);
    EXPECT_EQ(id, "ID-7");
    EXPECT_TRUE(env.ui.shown.empty());
  }
  SingleSealSpec tooSmall;
  tooSmall.bitsPerPixel = 2;
  SealWriteError error = SealWriteError::kNone;
  EXPECT_FALSE(WriteSingleSeal(p, tooSmall, &error));
  EXPECT_EQ(error, SealWriteError::kColours);
}

// Seals read one after another each use their own key, whether it changes
// with the selector or with the built-in key table, and a seal written with
// one key never reads with another.
TEST(SingleSeal, EachSealReadsWithItsOwnKey) {
  const SealPicture p = StampPicture();
  auto written = [&](uint8_t selector) {
    SingleSealSpec spec;
    spec.selector = selector;
    return Single(p, spec);
  };
  auto reads = [](const std::vector<uint8_t>& data) {
    Env env;
    DecodedSeal out;
    // The result and the pixels are both checked, so a decode that succeeds with the wrong key
    // would also count as a failure.
    return DecodeSingleSeal(data, out, nullptr, nullptr, false, env.services) &&
           out.picture.bytes == StampPicture().bytes;
  };
  const std::vector<uint8_t> five = written(5), six = written(6);
  // The sequence switches keys back and forth and then repeats one, which would expose a key kept
  // from the previous seal.
  for (const auto* data : {&five, &six, &five, &six, &six}) EXPECT_TRUE(reads(*data));

  testing::BuiltinScope builtin;
  // Changing one byte of the table changes the key derived for selector 5. A second XOR with the
  // same value puts the byte back, after which the first seal must read again and the other must
  // not.
  builtin->singleSealKeyTable[0] ^= 0x5A;
  const std::vector<uint8_t> otherTable = written(5);
  EXPECT_TRUE(reads(otherTable));
  EXPECT_FALSE(reads(five));
  builtin->singleSealKeyTable[0] ^= 0x5A;
  EXPECT_FALSE(reads(otherTable));
  EXPECT_TRUE(reads(five));
}

TEST(SingleSeal, TopLineIsTheLastStoredRow) {
  // y counts from the bottom, so y == 3 is the top line of four.
  SealPicture p = MakePicture(5, 4, [](unsigned, unsigned y) { return y == 3 ? 0xFF0000u : 0u; });
  SingleSealSpec spec;
  spec.selector = 9;
  std::vector<uint8_t> data = Single(p, spec);
  std::vector<uint8_t> key = crypto::SaltedKey(settings::Builtin().singleSealKeyTable, 9);
  // The payload follows the 53-byte header and the 3 bytes of the text that Single filled in. The
  // key comes from the table and the same selector 9 the seal was written with.
  std::vector<uint8_t> clear = sealtest::ClearPayload(data, 53 + 3, key);
  ASSERT_EQ(clear.size(), 4 * SealRowBytes(5, 24));
  // Five pixels take 15 bytes, padded to 16, so the last of the four rows starts at byte 48 of the
  // 64.
  const uint8_t* lastRow = clear.data() + 3 * SealRowBytes(5, 24);
  EXPECT_EQ(lastRow[0], 0);
  EXPECT_EQ(lastRow[2], 0xFF) << "red, stored blue-green-red";
  Env env;
  DecodedSeal out;
  ASSERT_TRUE(DecodeSingleSeal(data, out, nullptr, nullptr, false, env.services));
  EXPECT_EQ(PixelAt(out.picture, 4, 3), 0xFF0000u);
  EXPECT_EQ(PixelAt(out.picture, 4, 0), 0u);
}

TEST(SingleSeal, SealIdDefaultAndCut) {
  SealPicture p = StampPicture();
  struct Case {
    std::string text1;
    std::string expected;
  } cases[] = {{"", "0000-0000"}, {std::string(80, 'k'), std::string(63, 'k')}, {"A", "A"}};
  for (const Case& c : cases) {
    SingleSealSpec spec;
    spec.bitsPerPixel = 4;
    spec.texts[0] = c.text1;
    Env env;
    DecodedSeal out;
    // The start value differs from all expected ids, so a decoder that left the string alone would
    // be noticed, even for an empty text.
    std::string id = "unchanged";
    ASSERT_TRUE(DecodeSingleSeal(Single(p, spec), out, &id, nullptr, false, env.services));
    EXPECT_EQ(id, c.expected);
  }
}

// With a picture budget the decoder reserves the inflated rows and the
// picture before it allocates them: one byte short of that, nothing is
// decoded (no message, the id still given); with enough, the picture's bytes
// stay reserved until the decoded seal is dropped.
TEST(SingleSeal, PictureBudgetCheckedBeforeDecoding) {
  SealPicture p = StampPicture();
  // 24 pixels take 72 bytes a row, and 20 rows make 1440.
  const size_t pictureBytes = SealRowBytes(p.width, 24) * p.height;
  testing::BuiltinScope builtin;
  for (unsigned bpp : {4u, 24u}) {
    SCOPED_TRACE(bpp);
    SingleSealSpec spec;
    spec.bitsPerPixel = bpp;
    spec.texts[0] = "ID-9";
    std::vector<uint8_t> data = Single(p, spec);
    // The header stores the inflated size at byte 36, so the decoder can know its need before it
    // decompresses anything.
    const size_t inflated = bytes::View(data).u32(36);
    // At 24 bits the expected peak is the larger of the two sizes, as rows and picture are not
    // counted twice. With a palette the rows and the converted picture exist side by side, so
    // their sizes add up.
    const size_t need = bpp == 24 ? std::max(inflated, pictureBytes) : inflated + pictureBytes;
    memory::Budget budget;
    Env env;
    env.services.pictureBudget = &budget;

    builtin->pictureMemoryMaxBytes = need - 1;
    DecodedSeal refused;
    std::string id;
    EXPECT_FALSE(DecodeSingleSeal(data, refused, &id, nullptr, true, env.services));
    EXPECT_TRUE(refused.overBudget);
    EXPECT_EQ(id, "ID-9");
    EXPECT_TRUE(refused.picture.bytes.empty());
    EXPECT_TRUE(env.ui.shown.empty());
    // A peak of 0 shows that the refusal came before the first reservation, not after one that was
    // given back.
    EXPECT_EQ(budget.peak(), 0u);

    builtin->pictureMemoryMaxBytes = need;
    {
      // The inner block ends the life of the decoded seal, which holds the reservation; only after
      // that may the budget be back at 0.
      DecodedSeal out;
      ASSERT_TRUE(DecodeSingleSeal(data, out, nullptr, nullptr, true, env.services));
      EXPECT_FALSE(out.overBudget);
      EXPECT_EQ(out.picture.bytes, p.bytes);
      EXPECT_EQ(out.reservation.bytes(), pictureBytes);
      EXPECT_EQ(budget.used(), pictureBytes);
      EXPECT_EQ(budget.peak(), need);
    }
    EXPECT_EQ(budget.used(), 0u);
  }
}

TEST(SingleSeal, PasswordAskedOnceThenTakenFromTheKeyCache) {
  SealPicture p = StampPicture();
  SingleSealSpec spec;
  // Selector 0 marks data whose key comes from a typed password and not from the built-in table.
  spec.selector = 0;
  spec.password = SecretString("open sesame");
  std::vector<uint8_t> data = Single(p, spec);

  Env env;
  env.ui.QueuePassword("open sesame");
  SealKeyCache cache;
  DecodedSeal out;
  ASSERT_TRUE(DecodeSingleSeal(data, out, nullptr, &cache, true, env.services));
  ASSERT_EQ(env.ui.requests.size(), 1u);
  EXPECT_EQ(env.ui.requests[0].id, 201);
  EXPECT_EQ(env.ui.requests[0].title, Gbk("印章被密码保护，请输入解密密码"));
  EXPECT_TRUE(env.ui.requests[0].fields.at(0).secret);
  EXPECT_TRUE(cache.valid);
  EXPECT_TRUE(cache.asked);
  // The key starts with the MD5 of the password. Only the digest's 16 bytes are compared, so the
  // cache's buffer may be longer.
  crypto::Md5Value expected = crypto::Md5Digest(std::string("open sesame"));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cache.key.begin()));

  SealKeyCache again = cache;
  // Clearing asked shows whether the second decode opens a dialog. No answer is queued for it, and
  // it must succeed from the cached key alone.
  again.asked = false;
  DecodedSeal second;
  ASSERT_TRUE(DecodeSingleSeal(data, second, nullptr, &again, false, env.services));
  EXPECT_EQ(env.ui.requests.size(), 1u) << "no second dialog";
  EXPECT_FALSE(again.asked);
  EXPECT_EQ(second.picture.bytes, p.bytes);
}

TEST(SingleSeal, CancelledPasswordIsSilentWrongPasswordIsAFormatError) {
  SingleSealSpec spec;
  spec.selector = 0;
  spec.password = SecretString("right");
  std::vector<uint8_t> data = Single(StampPicture(), spec);
  Env env;
  env.ui.QueueCancel();
  DecodedSeal out;
  SealKeyCache cache;
  EXPECT_FALSE(DecodeSingleSeal(data, out, nullptr, &cache, true, env.services));
  // A cancel is the user's choice, so it fails without a message even though messages are on.
  EXPECT_TRUE(env.ui.MessageTexts().empty());
  env.ui.QueuePassword("wrong");
  // The same cache goes in again. The cancelled attempt must have left no usable key there, or the
  // queued wrong password would not be needed.
  EXPECT_FALSE(DecodeSingleSeal(data, out, nullptr, &cache, true, env.services));
  EXPECT_EQ(env.ui.MessageTexts(), std::vector<std::string>{Gbk("印章数据格式错误")});
  EXPECT_FALSE(cache.valid) << "a key that failed is not kept";
}

TEST(SingleSeal, Rejections) {
  const std::vector<uint8_t> good = Single(StampPicture());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> mutate;
    // Tells whether a refusal is reported. Data that is not recognised as a seal of a known
    // version fails quietly; damage found after that point is a format error the user sees, if
    // messages are on.
    bool message;
  } cases[] = {
      {"53 bytes", [](auto& d) { d.resize(53); }, false},
      {"marker", [](auto& d) { d[0] = 'X'; }, false},
      {"L beyond the data", [](auto& d) { d.pop_back(); }, false},
      {"version 6",
       [](auto& d) {
         // Byte 24 holds the version. The digest is redone after the change, so the version alone
         // causes the refusal.
         d[24] = 6;
         Reseal(d);
       },
       false},
      {"version 3",
       [](auto& d) {
         d[24] = 3;
         Reseal(d);
       },
       false},
      {"R of 16",
       [](auto& d) {
         d[36] = 16;
         d[37] = d[38] = d[39] = 0;
         Reseal(d);
       },
       true},
      {"digest", [](auto& d) { d[60] ^= 1; }, true},
      {"selector 200",
       [](auto& d) {
         // The digest is valid here, so the selector's value itself must be refused. A store
         // accepts the same value 200.
         d[28] = 200;
         Reseal(d);
       },
       true},
      {"R larger than the payload",
       [](auto& d) {
         // The stated inflated size becomes one byte more than decompression yields, and the two
         // must match exactly.
         d[36]++;
         Reseal(d);
       },
       true},
      {"depth 3",
       [](auto& d) {
         d[48] = 3;
         Reseal(d);
       },
       true},
      {"width 0",
       [](auto& d) {
         d[44] = d[45] = 0;
         Reseal(d);
       },
       true},
      {"height larger than the rows",
       [](auto& d) {
         // 21 rows of 72 bytes need 1512 bytes, while the payload inflates to 1440.
         d[46]++;
         Reseal(d);
       },
       true},
      {"texts reach L",
       [](auto& d) {
         // Three text lengths of 255 push the start of the payload forward by 765 bytes, up to or
         // past the end of the data.
         d[50] = d[51] = d[52] = 255;
         Reseal(d);
       },
       true},
      {"wrong key",
       [](auto& d) {
         // With another selector the header is in order but the payload deciphers to noise, so the
         // failure appears while it is unpacked.
         d[28] = 2;
         Reseal(d);
       },
       true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = good;
    c.mutate(data);
    // The result must be the same in both rounds; the flag may change just what is shown.
    for (bool messages : {false, true}) {
      Env env;
      DecodedSeal out;
      EXPECT_FALSE(DecodeSingleSeal(data, out, nullptr, nullptr, messages, env.services)) << c.what;
      std::vector<std::string> expected;
      if (c.message && messages) expected.push_back(Gbk("印章数据格式错误"));
      EXPECT_EQ(env.ui.MessageTexts(), expected) << c.what;
      if (!expected.empty()) {
        EXPECT_EQ(env.ui.shown[0].title, Gbk("错误"));
        EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Error);
      }
    }
  }
  Env env;
  DecodedSeal out;
  EXPECT_FALSE(DecodeSingleSeal({}, out, nullptr, nullptr, true, env.services));
  EXPECT_TRUE(env.ui.shown.empty());
}

// Single-seal data cut short, with L and the digest made to agree with the
// cut: every length that ends before the payload is a rejection, never a
// header read as zeros. (A cut inside the payload is the decompressor's to
// refuse.)
TEST(SingleSeal, TruncatedDataIsRejected) {
  SingleSealSpec spec;
  spec.texts = {"ID-7", "two", "", "four"};
  const std::vector<uint8_t> good = Single(StampPicture(), spec);
  // 53 header bytes and texts of 4, 3, 0 and 4 bytes put the payload at byte 64.
  const size_t payloadAt = kSingleSealHeaderBytes + 4 + 3 + 0 + 4;
  ASSERT_GT(good.size(), payloadAt + 8);
  for (size_t cut : {size_t{0}, size_t{4}, size_t{24}, size_t{40}, size_t{53}, size_t{54},
                     payloadAt - 1, payloadAt, payloadAt + 1}) {
    std::vector<uint8_t> data(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    // Below 24 bytes the digest has nothing to cover, and at cut 0 there is not even room for the
    // length field at byte 4.
    if (cut >= 24) {
      bytes::PutLe32(data, 4, static_cast<uint32_t>(cut));
      Reseal(data);
    }
    Env env;
    DecodedSeal out;
    std::string id = "untouched";
    EXPECT_FALSE(DecodeSingleSeal(data, out, &id, nullptr, false, env.services)) << cut;
    // The seal id is an output too: a refused header must not leave half-read text in it.
    EXPECT_EQ(id, "untouched") << cut;
  }
  Env env;
  DecodedSeal out;
  std::string id;
  // The uncut data decodes, so the refusals above come from the cuts and not from the way the seal
  // was built.
  ASSERT_TRUE(DecodeSingleSeal(good, out, &id, nullptr, false, env.services));
  EXPECT_EQ(id, "ID-7");
}

}  // namespace
}  // namespace velumar::sources
