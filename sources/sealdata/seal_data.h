// Seal data: the bytes of ".sel" files, of seal objects on keys and of seals
// from the seal server. Two forms begin with the marker "LAES": single-seal
// data (version 4 or 5: one picture) and the seal store (version 6: a list of
// records holding seals, certificates, key serials, user lists, passwords and
// bindings). Both carry a gzip member enciphered with the system's cipher in
// two-key triple mode, read in the enciphering direction and written in the
// deciphering direction.
//
// Pictures are kept bottom-up as in a 24-bit device-independent bitmap:
// stored row 0 is the bottom line of the picture, pixel 0 its left end. No
// decoder flips rows.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/memory_budget.h"
#include "platform/secure.h"

namespace velumar::ui {
class UiServices;
}

namespace velumar::sources {

inline constexpr uint32_t kSealMarker = 0x5345414C;  // "LAES"
inline constexpr uint16_t kSingleSealVersion4 = 4;
inline constexpr uint16_t kSingleSealVersion5 = 5;
inline constexpr uint16_t kSealStoreVersion = 6;
inline constexpr size_t kSingleSealHeaderBytes = 53;
inline constexpr size_t kSealStoreHeaderBytes = 44;
inline constexpr size_t kSealStoreMinBytes = 66;
inline constexpr size_t kRecordHeaderBytes = 14;
inline constexpr size_t kSealRecordPixelsOffset = 296;
inline constexpr size_t kPasswordBytes = 31;  // typed passwords are cut to this
inline constexpr size_t kSealIdBytes = 63;    // seal ids handed on are cut to this

// Record types of a seal store.
inline constexpr uint16_t kRecordSeal = 1;
inline constexpr uint16_t kRecordCertificate = 2;
inline constexpr uint16_t kRecordKeySerial = 3;
inline constexpr uint16_t kRecordUserList = 5;
inline constexpr uint16_t kRecordPassword = 90;
inline constexpr uint16_t kRecordStoreWideFirst = 90;
inline constexpr uint16_t kRecordStoreWideLast = 99;
inline constexpr uint16_t kRecordBindingFirst = 100;
inline constexpr uint16_t kRecordBindingLast = 125;
inline constexpr uint16_t kRecordCertificateBinding = 101;
inline constexpr uint16_t kRecordKeySerialBinding = 102;
inline constexpr uint16_t kRecordEnd = 127;
inline constexpr uint8_t kPasswordProtectedFlag = 4;

// Rights masks are 16-bit; this bit allows affixing the seal.
inline constexpr uint16_t kRightAffix = 0x0002;

// A 24-bit picture, rows bottom-up, each pixel blue, green, red, each row
// padded to a multiple of 4 bytes.
struct SealPicture {
  uint16_t width = 0;
  uint16_t height = 0;
  size_t stride = 0;
  std::vector<uint8_t> bytes;  // height x stride
};

// Bytes of one stored row of `width` pixels at `bitsPerPixel`, padded to 4.
constexpr size_t SealRowBytes(size_t width, size_t bitsPerPixel) {
  return ((width * bitsPerPixel + 31) / 32) * 4;
}
// Palette bytes before the rows (3 per entry, red, green, blue), 0 for 24 bits.
size_t SealPaletteBytes(unsigned bitsPerPixel);
bool IsSealDepth(unsigned bitsPerPixel);

// The day numbers of expiry dates: year x 372 + month x 31 + day - 744032
// (2000-01-01 is 0; every month counts 31 days, every year 372).
int32_t DayStamp(int year, int month, int day);
// The day number of the UTC calendar date of `t`.
int32_t DayStampOf(time_t t);

// Converts pixel storage (palette for 1, 2, 4, 8 bits, then the rows) into the
// 24-bit picture, keeping the row order. Nothing for an unknown depth, a
// width or height of 0, a picture over the size cap, or data shorter than the
// palette and rows.
std::optional<SealPicture> SealImageToRgb(unsigned width, unsigned height, unsigned bitsPerPixel,
                                          std::span<const uint8_t> pixels);

// Whitens the near-white background of a store seal's picture (a coloured
// seal loses light greys, a grey or black one only its near-white pixels). A
// picture without any pixel other than pure white is left unchanged.
void CleanSealBackground(SealPicture& picture);

// What the decoders need from their surroundings. Tests replace any of them.
struct SealServices {
  // Message boxes and dialogs; without one, nothing is shown and every dialog
  // counts as cancelled.
  ui::UiServices* ui = nullptr;
  // The window the password and pick dialogs are modal for; 0: none.
  intptr_t ownerWindow = 0;
  // The current calendar time (expiry dates and written stores use its UTC date).
  std::function<time_t()> now;
  // Whether a DER certificate is one of the user's own; unset: none is.
  std::function<bool(std::span<const uint8_t>)> isOwnCertificate;
  // Random numbers for the selectors of written stores; unset: these
  // services' own generator, seeded from the time they were made.
  std::function<uint32_t()> random;
  // The budget that decoded pictures count against (cap: the built-in
  // setting pictureMemoryMaxBytes); unset: pictures are not counted.
  memory::Budget* pictureBudget = nullptr;

  time_t Now() const;
  bool IsOwnCertificate(std::span<const uint8_t> der) const;
  uint32_t Random() const;

 private:
  static uint32_t TimeSeed();
  mutable std::minstd_rand generator_{TimeSeed()};
};

// The decoded picture and the seal's display size at 100 % zoom.
struct DecodedSeal {
  SealPicture picture;
  uint16_t displayWidth = 0;
  uint16_t displayHeight = 0;
  // With a picture budget: the picture's bytes, counted until this is dropped
  // (keep it as long as the picture).
  memory::Reservation reservation;
  // Set when decoding stopped because the picture would pass the budget's cap.
  bool overBudget = false;
};

// The 16-byte key of password-protected single-seal data, kept by a seal so
// that it can be shown again without asking. Wiped when dropped.
struct SealKeyCache {
  bool valid = false;  // in: use `key` instead of asking
  std::array<uint8_t, 16> key{};
  bool asked = false;  // out: the key was typed in this call and written here

  SealKeyCache() = default;
  SealKeyCache(const SealKeyCache&) = default;
  SealKeyCache& operator=(const SealKeyCache&) = default;
  ~SealKeyCache() { SecureZero(key.data(), key.size()); }
};

// ---- Seal stores --------------------------------------------------------

// A record of a store's record list, by its offset in the list.
struct StoreRecord {
  size_t offset = 0;
  uint32_t length = 0;
  uint32_t id = 0;
  uint32_t parent = 0;
  uint16_t type = 0;
};

// The fields of a seal record (type 1).
struct SealRecordFields {
  uint32_t expiry = 0;  // DayStamp, 0: never expires
  uint8_t bitsPerPixel = 0;
  std::string sealId;  // ANSI, up to its terminator
  std::string name;
  uint16_t displayWidth = 0;
  uint16_t displayHeight = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::span<const uint8_t> pixels;  // from offset 296 to the end of the record
};

struct StoreBinding {
  uint32_t boundId = 0;
  uint16_t rights = 0;
};

// One opened seal store: its header and record list, and the store password
// once asked. Lives for one decode.
class SealStore {
 public:
  SealStore() = default;
  SealStore(const SealStore&) = delete;
  SealStore& operator=(const SealStore&) = delete;

  const std::array<uint8_t, kSealStoreHeaderBytes>& header() const { return header_; }
  const std::vector<uint8_t>& records() const { return records_; }
  uint8_t selector() const { return header_[28]; }
  int32_t writtenDay() const;
  // Every record of the list in order, the end record last.
  const std::vector<StoreRecord>& list() const { return list_; }
  std::span<const uint8_t> Bytes(const StoreRecord& record) const;
  // The fields of a seal record; nothing when the record is too short for them.
  std::optional<SealRecordFields> SealFields(const StoreRecord& record) const;
  // The DER bytes of a certificate record (empty when it holds none).
  std::span<const uint8_t> CertificateDer(const StoreRecord& record) const;
  // The bound id and rights mask of a binding record; nothing when too short.
  std::optional<StoreBinding> Binding(const StoreRecord& record) const;

  // Sets the password to use instead of asking (cut to 31 bytes).
  void SetPassword(std::string password);

 private:
  friend bool OpenSealStore(SealStore&, std::span<const uint8_t>, const SealServices&);
  std::array<uint8_t, kSealStoreHeaderBytes> header_{};
  std::vector<uint8_t> records_;
  std::vector<StoreRecord> list_;
  SecretString password_;
  bool hasPassword_ = false;
};

// Opens store data: checks the header, length and digest, takes the key (the
// store password, asked once with the password dialog when the store has
// none yet, or the store key table with the selector), deciphers and
// decompresses the record list and checks every record. False on rejection;
// the password is then forgotten, and "印章文件不正确或者密码错误!" is shown
// when it was typed in this call.
bool OpenSealStore(SealStore& store, std::span<const uint8_t> data, const SealServices& services);

// The first record after `after` (or from the start) whose type lies in
// [lowType, highType] (no test when lowType is 0), whose id is `id` and whose
// parent is `parent` (no test for 0 in either).
std::optional<StoreRecord> FindStoreRecord(const SealStore& store, uint16_t lowType,
                                           uint16_t highType, uint32_t id, uint32_t parent,
                                           const StoreRecord* after = nullptr);

// True when the seal has expired by `today`.
bool CheckSealExpiry(uint32_t expiry, int32_t today);
// True when the seal's certificate bindings allow `rights`.
bool CheckSealRights(const SealStore& store, uint16_t rights, const StoreRecord& seal,
                     const SealServices& services);
// True when the seal may be used with `typed` (empty: no password given).
bool CheckSealPassword(const SealStore& store, const StoreRecord& seal, std::string_view typed);

// The record list of a store holding only `seal` and what belongs to it:
// the seal record, the store-wide records 90-99, then the seal's own records
// with each bound record once. Nothing when it would not fit the old list.
std::optional<std::vector<uint8_t>> ExportRecordList(const SealStore& store,
                                                     const StoreRecord& seal);

// Key of a written store: the MD5 of a password (selector 0) or the store key
// table with a selector from 1 to 255.
struct StoreKey {
  uint8_t selector = 0;
  std::optional<SecretString> password;  // selector 0
};

// Writes a record list as seal store data dated `day`.
std::vector<uint8_t> WriteSealStore(std::span<const uint8_t> recordList, const StoreKey& key,
                                    int32_t day);

// The seal alone as store data without password, with a random selector
// from 1 to 127 and today's date. Nothing when the export fails.
std::optional<std::vector<uint8_t>> ExportSingleSeal(const SealStore& store,
                                                     const StoreRecord& seal,
                                                     const SealServices& services);

// ---- Decoders -----------------------------------------------------------

struct SealStoreOptions {
  bool pick = false;      // let the user choose when the store holds several seals
  bool check = false;     // expiry and the right to affix
  bool messages = false;  // show message boxes
};

// Both decoders check the picture's shape and, with a picture budget,
// reserve its bytes before they allocate it; a picture that would pass the
// cap is not decoded (false, with `out.overBudget` set and no message shown;
// `sealId`, when given, still receives the seal's id: for a store whose
// record list would pass the cap, read from as little of the list as holds
// it, and left unchanged when even that does not fit).

// Decodes store data. `data` may be replaced by an exported single-seal
// store; `sealId`, when given, receives the seal id ("SealID" when empty);
// `keyCache`, when given, is marked not valid on success.
bool DecodeSealStore(std::vector<uint8_t>& data, DecodedSeal& out, std::string* sealId,
                     const SealStoreOptions& options, SealKeyCache* keyCache,
                     const SealServices& services);

// Decodes single-seal data. With keyCache->valid the key of a password-
// protected seal comes from the cache; otherwise the user is asked and the key
// written to the cache when one is given. `sealId`, when given, receives text
// 1 cut to 63 bytes, or "0000-0000" when it is empty.
bool DecodeSingleSeal(std::span<const uint8_t> data, DecodedSeal& out, std::string* sealId,
                      SealKeyCache* keyCache, bool messages, const SealServices& services);

}  // namespace velumar::sources
