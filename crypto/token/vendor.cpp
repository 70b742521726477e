/*
 * Loads up to four vendor token libraries through a caller-supplied loader, then calls them
 * through functions fetched by export name to identify a plugged-in key or read the seal stored on
 * it. Load must run first: until then the library slots are empty and the probes and seal reads
 * return an error code at once. No device handle is kept between calls, so the state they share is
 * the loaded libraries and the choices Load recorded. The seal reads clear their output first and
 * fill it only when they return rc::kOk, and they check the length the key reports before
 * allocating for it.
 */
#include "crypto/token/vendor.h"

#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/return_codes.h"

namespace velumar::crypto::token {
namespace {

using namespace vendor;

// Exclusive bound: the longest seal accepted is 58999 bytes. The length comes from the key, so it
// is tested before any buffer is sized from it.
constexpr uint32_t kSealLimit = 59000;
// With the 4-byte length in front, this fills the first file to 30000 bytes; the rest of a longer
// seal is in a second file.
constexpr uint32_t kHaiTaiFirstPart = 29996;
constexpr uint32_t kDevicePresent = 32;
constexpr size_t kMaxReaderList = 64 << 10;
constexpr uint32_t kMwDevices = 8;

std::string SixteenZeros() { return std::string(16, '0'); }

}  // namespace

void VendorInterfaces::Load(
    const Loader& load, const std::string& haiTaiDriver, const std::string& haiTaiProvider,
    const ModuleMap& map,
    const std::function<std::optional<std::string>(const std::string&)>& resolveLibrary) {
  // The flag is set before anything is tried, so a later call does nothing, even with other
  // arguments or when the first call found no library.
  if (loaded_) return;
  loaded_ = true;
  esfe_ = load("esfe_api.dll", EsfeNames());
  // Recorded before the fallback below, which fills the same slot. False therefore means either
  // that the second library served or that neither loaded.
  esfeFirst_ = esfe_.has_value();
  if (!esfe_) esfe_ = load("JITK_EDI.dll", EsfeNames());
  // Stored first because a match in the map below replaces it; with the configured driver or the
  // fixed names the caller's provider name stays.
  haiTaiProvider_ = haiTaiProvider;
  if (!haiTaiDriver.empty() && (haiTai_ = load(haiTaiDriver, HaiTaiNames()))) {
    haiTaiVariant_ = 2;
  } else {
    // The installed providers: the first whose library is a HaiTai driver.
    for (const MapEntry& e : map.providers) {
      std::optional<std::string> path = resolveLibrary(e.path);
      // The export test picks out HaiTai drivers among unrelated providers. A library that passes
      // it but then fails to load does not end the search.
      if (!path || !Library::Exports(*path, "HSGetSerial")) continue;
      if ((haiTai_ = load(*path, HaiTaiNames()))) {
        haiTaiVariant_ = 2;
        haiTaiProvider_ = e.name;
        break;
      }
    }
  }
  if (!haiTai_) {
    if ((haiTai_ = load("HTCSPApi_JSCA.dll", HaiTaiNames()))) {
      haiTaiVariant_ = 1;
    } else if ((haiTai_ = load("HTCSPApi.dll", HaiTaiNames()))) {
      // Zero is also the initial value, so the variant alone does not tell whether any HaiTai
      // library loaded.
      haiTaiVariant_ = 0;
    }
  }
  mw_ = load("xcsp_eclib.dll", MwNames());
  epass_ = load("EP1KDL20.DLL", EpassNames());
}

std::vector<std::pair<std::string, std::string>> VendorInterfaces::Libraries() const {
  std::vector<std::pair<std::string, std::string>> out;
  // Pointers to the slots, so listing them copies no library; empty slots are skipped below.
  const std::pair<const char*, const std::optional<vendor::Library>*> all[] = {
      {"ESFE", &esfe_}, {"HaiTai", &haiTai_}, {"M&W", &mw_}, {"ePass1000", &epass_}};
  for (const auto& [name, library] : all) {
    if (*library) out.emplace_back(name, (*library)->path());
  }
  return out;
}

// ---- ESFE ----

int32_t VendorInterfaces::ProbeEsfe(VendorIdentity& id) {
  if (!esfe_) return rc::kCspNotInstalled;
  void* context = nullptr;
  if (esfe_->Get<EsfeCreateContextFn>("ESFE_CreateContext")(&context, 0x10100, 0) != 0)
    return rc::kNoSigner;
  auto deleteContext = esfe_->Get<EsfeDeleteContextFn>("ESFE_DeleteContext");
  // From here on the context exists, so the failure path has to delete it too.
  if (esfe_->Get<EsfeOpenDevFn>("ESFE_OpenDev")(context, 0, 0, 0x10100) != 0) {
    deleteContext(context, 0);
    return rc::kNoSigner;
  }
  esfe_->Get<EsfeCloseDevFn>("ESFE_CloseDev")(context, 0);
  deleteContext(context, 0);
  // Every ESFE key has the same identity.
  id.idText = SixteenZeros();
  return rc::kOk;
}

int32_t VendorInterfaces::ReadEsfeSeal(std::vector<uint8_t>& out) {
  out.clear();
  if (!esfe_) return rc::kCspNotInstalled;
  auto openDev = esfe_->Get<EsfeOpenDevFn>("ESFE_OpenDev");
  auto closeDev = esfe_->Get<EsfeCloseDevFn>("ESFE_CloseDev");
  auto changeDir = esfe_->Get<EsfeChangeDirFn>("ESFE_ChangeDir");
  auto openFile = esfe_->Get<EsfeOpenFileFn>("ESFE_OpenFile");
  auto closeFile = esfe_->Get<EsfeCloseFileFn>("ESFE_CloseFile");
  auto readFile = esfe_->Get<EsfeReadFileFn>("ESFE_ReadFile");
  auto deleteContext = esfe_->Get<EsfeDeleteContextFn>("ESFE_DeleteContext");
  void* context = nullptr;
  if (esfe_->Get<EsfeCreateContextFn>("ESFE_CreateContext")(&context, 0x10100, 0) != 0)
    return rc::kNoSigner;
  EsfeDirectory dir{};
  dir.type[0] = 2;
  dir.type[1] = 16;
  // Copies the ten characters without the terminating zero; nameLength carries the length instead.
  std::memcpy(dir.name, "eSignature", 10);
  dir.nameLength = 10;
  std::memset(dir.attributes, 1, sizeof dir.attributes);
  dir.size = 528;
  std::memset(dir.readAccess, kEsfeDefaultAccess, sizeof dir.readAccess);
  dir.readAccessLength = 6;
  std::memset(dir.writeAccess, kEsfeDefaultAccess, sizeof dir.writeAccess);
  dir.writeAccessLength = 6;
  int32_t result = rc::kNoSigner;
  // The first pass opens with 0x10100 and later passes with 0x20100. A device whose directory or
  // file can't be opened is closed and the loop goes on; a failed open ends it with rc::kNoSigner.
  for (uint32_t flags = 0x10100;; flags = 0x20100) {
    if (openDev(context, 0, 0, flags) != 0) break;
    if (changeDir(context, nullptr, 0, 0x20000) != 0 || changeDir(context, &dir, 2, 0x40000) != 0 ||
        openFile(context, 0x20, 1) != 0) {
      closeDev(context, 0);
      continue;
    }
    // The file starts with a little-endian 32-bit length and the seal follows at offset 4. Bytes
    // 10 27 00 00 give 10000, so 10000 bytes are then read from offset 4.
    uint8_t head[4] = {};
    uint32_t got = 0;
    uint32_t length = 0;
    if (readFile(context, 0, head, 4, &got) == 0 && got == 4) length = bytes::LoadLe32(head);
    if (got != 4 || length == 0 || length >= kSealLimit) {
      result = rc::kInvalidObject;
    } else {
      std::vector<uint8_t> seal(length);
      got = 0;
      // More than was asked for is as wrong as less.
      if (readFile(context, 4, seal.data(), length, &got) == 0 && got > 0 && got <= length) {
        // A shorter read is accepted and the seal is cut to what arrived.
        seal.resize(got);
        out = std::move(seal);
        result = rc::kOk;
      } else {
        result = rc::kInvalidObject;
      }
    }
    closeFile(context);
    closeDev(context, 0);
    // Once the file has opened the search is over, even if its content was rejected.
    break;
  }
  deleteContext(context, 0);
  return result;
}

// ---- HaiTai ----

namespace {

// The first reader that reports a device; nothing when none does.
std::optional<std::string> HaiTaiReader(const Library& lib, int32_t& failure) {
  auto list = lib.Get<HsListReadersFn>("HSListReaders");
  uint32_t size = 0, count = 0;
  if (list(nullptr, &size, &count) != 0) {
    failure = rc::kNoSigner;
    return std::nullopt;
  }
  if (size == 0 || size > kMaxReaderList) {
    failure = rc::kKeyError;
    return std::nullopt;
  }
  std::vector<char> names(size + 2, '\0');
  // A separate in-out count, so the size the second call reports can be checked against the buffer
  // allocated from the first.
  uint32_t second = size;
  if (list(names.data(), &second, &count) != 0 || second > size) {
    failure = rc::kKeyError;
    return std::nullopt;
  }
  names[size] = names[size + 1] = '\0';  // whatever the library wrote, the list ends
  auto state = lib.Get<HsGetDevStateFn>("HSGetDevState");
  // Names are zero-terminated and packed one after another, with an empty name as the end. For
  // "A", "BC" and the end mark the offset goes 0, 2, 5 and stops there.
  for (size_t at = 0; at < size && names[at] != '\0';) {
    std::string reader(&names[at]);
    at += reader.size() + 1;
    uint32_t s = 0;
    if (state(reader.c_str(), &s) == 0 && s == kDevicePresent) return reader;
  }
  failure = rc::kKeyError;
  return std::nullopt;
}

}  // namespace

int32_t VendorInterfaces::ProbeHaiTai(VendorIdentity& id) {
  if (!haiTai_) return rc::kCspNotInstalled;
  int32_t failure = rc::kKeyError;
  std::optional<std::string> reader = HaiTaiReader(*haiTai_, failure);
  if (!reader) return failure;
  void* device = nullptr;
  if (haiTai_->Get<HsConnectDevFn>("HSConnectDev")(reader->c_str(), &device) != 0)
    return rc::kKeyError;
  auto disconnect = haiTai_->Get<HsDisconnectDevFn>("HSDisconnectDev");
  int32_t result = rc::kKeyError;
  // The transaction is ended only if it began, while the disconnect below runs either way.
  if (haiTai_->Get<HsTransactionFn>("HSBeginTransaction")(device) == 0) {
    char serial[17] = {};
    if (haiTai_->Get<HsGetSerialFn>("HSGetSerial")(device, serial) == 0) {
      // Takes exactly 16 characters whatever the library wrote, so a shorter serial keeps its zero
      // bytes in the text.
      id.idText.assign(serial, 16);
      result = rc::kOk;
    }
    haiTai_->Get<HsTransactionFn>("HSEndTransaction")(device);
  }
  disconnect(device);
  return result;
}

int32_t VendorInterfaces::ReadHaiTaiSeal(std::vector<uint8_t>& out) {
  out.clear();
  if (!haiTai_) return rc::kKeyError;
  int32_t failure = rc::kKeyError;
  std::optional<std::string> reader = HaiTaiReader(*haiTai_, failure);
  // The reader's own failure code is dropped here, whereas ProbeHaiTai passes it on.
  if (!reader) return rc::kKeyError;
  void* device = nullptr;
  if (haiTai_->Get<HsConnectDevFn>("HSConnectDev")(reader->c_str(), &device) != 0)
    return rc::kKeyError;
  auto read = haiTai_->Get<HsReadFileFn>("HSReadFile");
  int32_t result = rc::kKeyError;
  if (haiTai_->Get<HsTransactionFn>("HSBeginTransaction")(device) == 0) {
    uint8_t head[4] = {};
    if (read(device, 0x20, 0, head, 4) != 0) {
      result = rc::kNoSealOnCard;
    } else if (uint32_t length = bytes::LoadLe32(head); length == 0 || length >= kSealLimit) {
      result = rc::kNoSealOnCard;
    } else {
      std::vector<uint8_t> seal(length + 1, 0);
      bool ok;
      // A seal of 40000 bytes takes 29996 from file 0x20 after the length, then 10004 from the
      // start of file 0x21, placed right behind them. If either read fails the result stays
      // rc::kKeyError.
      if (length <= kHaiTaiFirstPart) {
        ok = read(device, 0x20, 4, seal.data(), length) == 0;
      } else {
        ok = read(device, 0x20, 4, seal.data(), kHaiTaiFirstPart) == 0 &&
             read(device, 0x21, 0, seal.data() + kHaiTaiFirstPart, length - kHaiTaiFirstPart) == 0;
      }
      if (ok) {
        // Drops the spare byte allocated above. This read reports no count, so the full length is
        // taken on success.
        seal.resize(length);
        out = std::move(seal);
        result = rc::kOk;
      }
    }
    haiTai_->Get<HsTransactionFn>("HSEndTransaction")(device);
  }
  haiTai_->Get<HsDisconnectDevFn>("HSDisconnectDev")(device);
  return result;
}

// ---- M&W ----

namespace {

// The one M&W key plugged in: its index, or rc::kSeveralCards / rc::kNoSigner.
int32_t OneMwKey(const Library& lib, uint32_t& index) {
  auto connect = lib.Get<XcConnectEkeyFn>("XC_ConnectEkey");
  auto disconnect = lib.Get<XcDisconnectEkeyFn>("XC_DisconnectEkey");
  int found = 0;
  // All eight indexes are tried without stopping at the first hit, because a second key must be
  // noticed. Each key is disconnected at once, so callers connect again with the index. The index
  // is meaningful only with rc::kOk.
  for (uint32_t i = 0; i < kMwDevices; ++i) {
    void* key = nullptr;
    if (connect(i, &key) != 0) continue;
    ++found;
    index = i;
    disconnect(key);
  }
  if (found > 1) return rc::kSeveralCards;
  return found == 1 ? rc::kOk : rc::kNoSigner;
}

}  // namespace

int32_t VendorInterfaces::ProbeMw(VendorIdentity& id) {
  if (!mw_) return rc::kCspNotInstalled;
  uint32_t index = 0;
  if (int32_t r = OneMwKey(*mw_, index); r != rc::kOk) return r;
  void* key = nullptr;
  // The key may have been pulled out since OneMwKey saw it, so this connect can still fail.
  if (mw_->Get<XcConnectEkeyFn>("XC_ConnectEkey")(index, &key) != 0) return rc::kNoSigner;
  char serial[17] = {};
  int32_t result = rc::kNoSigner;
  if (mw_->Get<XcGetEkeyParamFn>("XC_GetEkeyParam")(key, 3, reinterpret_cast<uint8_t*>(serial), 17,
                                                    0) == 0) {
    id.idText.assign(serial, 16);
    result = rc::kOk;
  }
  mw_->Get<XcDisconnectEkeyFn>("XC_DisconnectEkey")(key);
  return result;
}

int32_t VendorInterfaces::ReadMwSeal(std::vector<uint8_t>& out) {
  out.clear();
  if (!mw_) return rc::kCspNotInstalled;
  uint32_t index = 0;
  if (int32_t r = OneMwKey(*mw_, index); r != rc::kOk) return r;
  void* key = nullptr;
  if (mw_->Get<XcConnectEkeyFn>("XC_ConnectEkey")(index, &key) != 0) return rc::kNoSigner;
  auto readUser = mw_->Get<XcReadUserFileFn>("XC_ReadUserFile");
  int32_t result = rc::kNoSealOnCard;
  void* file = nullptr;
  uint32_t length = 0;
  // Without a buffer the read reports the length. The second read takes the buffer's size in got
  // and returns the actual count there, which may be smaller.
  if (mw_->Get<XcCreateUserFileFn>("XC_CreateUserFile")(key, 16, 0, 9, &file) == 0 &&
      readUser(file, nullptr, &length) == 0 && length > 0 && length < kSealLimit) {
    std::vector<uint8_t> seal(length, 0);
    uint32_t got = length;
    if (readUser(file, seal.data(), &got) == 0 && got > 0 && got <= length) {
      seal.resize(got);
      out = std::move(seal);
      result = rc::kOk;
    }
  }
  mw_->Get<XcDisconnectEkeyFn>("XC_DisconnectEkey")(key);
  return result;
}

// ---- ePass1000 ----

int32_t VendorInterfaces::ProbeEpass(VendorIdentity& id) {
  if (!epass_) return rc::kCspNotInstalled;
  void* context = nullptr;
  // A context that can't be created counts as the interface not being installed, unlike in
  // ProbeEsfe, where it means no key.
  if (epass_->Get<EpasCreateContextFn>("epas_CreateContext")(&context, 0, 512) != 0)
    return rc::kCspNotInstalled;
  auto open = epass_->Get<EpasOpenDeviceFn>("epas_OpenDevice");
  auto close = epass_->Get<EpasCloseDeviceFn>("epas_CloseDevice");
  int32_t result = rc::kNoSigner;
  if (open(context, 1, 0) == 0) {
    // Tried while the first device is still open: success here means more than one key. Otherwise
    // the device is closed and opened afresh before its serial is read.
    if (open(context, 0, 0) == 0) {
      result = rc::kSeveralCards;
    } else {
      close(context);
      uint8_t serial[8] = {};
      if (open(context, 1, 0) == 0 &&
          epass_->Get<EpasGetPropertyFn>("epas_GetProperty")(context, 7, 0, serial, 8) == 0) {
        const uint32_t s0 = bytes::LoadLe32(std::span<const uint8_t, 4>(serial, 4));
        const uint32_t s1 = bytes::LoadLe32(std::span<const uint8_t, 4>(serial + 4, 4));
        char text[24];
        // Hexadecimal without padding: bytes 01 00 00 00 AB 00 00 00 give s0 = 1 and s1 = 0xAB, so
        // the text is "1-AB". The longest result is 17 characters and a terminator, which fits.
        std::snprintf(text, sizeof text, "%X-%X", s0, s1);
        id.idText = text;
        // The order is the reverse of the text: the second word is A and the first is B, so the
        // example gives 171 and 1.
        id.numbers = std::make_pair(s1, s0);
        result = rc::kOk;
      }
    }
    close(context);
  }
  epass_->Get<EpasDeleteContextFn>("epas_DeleteContext")(context);
  return result;
}

}  // namespace velumar::crypto::token
