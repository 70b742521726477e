/*
 * Converts between page store data and BinaryPage. Reading checks the total length and the MD5
 * before it parses an entry, and one bad entry rejects the whole page. Writing lays out the page
 * with the length and digest fields zeroed, then fills both in once the size is known. The
 * protection digest goes through the same XOR step in both directions.
 */
#include "control/store/binary_page.h"

#include <algorithm>
#include <set>

#include "crypto/digest.h"
#include "platform/builtin_settings.h"
#include "platform/bytes.h"

namespace velumar::control::store {

namespace {

using bytes::Narrow;
using bytes::Reader;
using bytes::Writer;

constexpr uint16_t kVersion = 1;
// The digest starts after the 4-byte length and its own 16 bytes, since it cannot cover itself.
constexpr size_t kDigestFrom = 20;
constexpr size_t kSlotBytes = 64;

// The scramble table is applied as five 32-bit words; XOR-ing words of the
// same byte order is XOR-ing bytes.
std::array<uint8_t, 20> Scramble(const std::array<uint8_t, 20>& digest) {
  // XOR-ing twice with the same table restores the input, so this one function both scrambles and
  // unscrambles.
  const auto& table = settings::Builtin().storeScrambleTable;
  std::array<uint8_t, 20> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(digest[i] ^ table[i]);
  return out;
}

bool FitsText(const std::string& s) { return bytes::Writer::FitsSlot(s, kSlotBytes); }

}  // namespace

std::optional<BinaryPage> ReadBinaryPage(std::span<const uint8_t> bytes) {
  Reader header(bytes);
  uint32_t total = 0;
  std::span<const uint8_t> digest;
  // The lower bound keeps the fixed header and the digest's start inside the page. Bytes beyond
  // the total are ignored: of 300 bytes with a total of 200, only the first 200 are hashed and
  // parsed.
  if (!header.U32(total) || total > bytes.size() || total < kPageHeaderBytes) return std::nullopt;
  std::span<const uint8_t> page = bytes.first(total);
  if (!header.Bytes(16, digest)) return std::nullopt;
  crypto::Md5Value md5 = crypto::Md5Digest(page.subspan(kDigestFrom));
  if (!std::equal(md5.begin(), md5.end(), digest.begin(), digest.end())) return std::nullopt;

  // A second reader limited to the page keeps an entry from running into bytes beyond the total.
  Reader in(page);
  in.Skip(kDigestFrom);
  uint16_t version = 0, count = 0;
  BinaryPage out;
  std::array<uint8_t, 20> scrambled{};
  if (!in.U16(version) || version != kVersion || !in.U16(count) || !in.U8(out.flags) ||
      !in.Skip(7) || !in.Array(scrambled)) {
    return std::nullopt;
  }
  out.protectPwdDigest = Scramble(scrambled);
  out.entries.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    PageEntry entry;
    std::span<const uint8_t> record;
    // The length counts its own 4 bytes, which are already read, hence the 4 taken off. The
    // minimum of 132 keeps both subtractions from wrapping. A length of 140 needs 136 more bytes:
    // two 64-byte slots and an 8-byte record; 132 means an empty record.
    if (!in.U32(length) || length < kPageEntryHeaderBytes || length - 4 > in.remaining() ||
        !in.Slot(kSlotBytes, entry.anchorId) || !in.Slot(kSlotBytes, entry.name) ||
        !in.Bytes(length - kPageEntryHeaderBytes, record)) {
      return std::nullopt;
    }
    entry.record.assign(record.begin(), record.end());
    out.entries.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::vector<uint8_t>> WriteBinaryPage(const BinaryPage& page, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  auto count = Narrow<uint16_t>(page.entries.size());
  if (!count) return fail("more than 65535 seals");
  std::set<std::string> names;
  Writer out;
  // This zero and the 16 bytes after it hold the places of the length and the MD5.
  out.U32(0);
  out.Zeros(16);
  out.U16(kVersion);
  out.U16(*count);
  out.U8(page.flags);
  out.Zeros(7);
  out.Append(Scramble(page.protectPwdDigest));
  for (const PageEntry& e : page.entries) {
    if (!FitsText(e.name)) return fail("seal name longer than 63 bytes: " + e.name);
    if (!FitsText(e.anchorId)) return fail("anchor id longer than 63 bytes: " + e.anchorId);
    // The set's insert reports false when the name is already there, which ends the writing.
    if (!names.insert(e.name).second) return fail("seal name used twice: " + e.name);
    auto length = Narrow<uint32_t>(kPageEntryHeaderBytes + e.record.size());
    if (!length) return fail("seal record too long: " + e.name);
    out.U32(*length);
    out.Slot(e.anchorId, kSlotBytes);
    out.Slot(e.name, kSlotBytes);
    out.Append(e.record);
  }
  auto total = Narrow<uint32_t>(out.size());
  if (!total) return fail("page data too long");
  // One entry with an 8-byte record gives 52 + 140 = 192 here.
  out.PatchU32(0, *total);
  crypto::Md5Value md5 =
      crypto::Md5Digest(std::span<const uint8_t>(out.bytes()).subspan(kDigestFrom));
  // The digest lands right after the length field, outside the range it was computed over, so
  // storing it does not invalidate it.
  std::copy(md5.begin(), md5.end(), out.bytes().begin() + 4);
  return std::move(out.bytes());
}

}  // namespace velumar::control::store
