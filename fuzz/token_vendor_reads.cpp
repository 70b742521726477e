// The vendor seal reads over a scripted library: the input scripts what the
// library answers (claimed lengths, bytes read, failures). Reads never fail
// hard, never allocate what a length claims beyond the seal bound, and give
// at most that bound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/token/vendor.h"
#include "platform/bytes.h"

namespace {

using namespace velumar;

// Plain function pointers carry no state, so the scripted functions reach the input through this
// pointer. It is set for one run and null outside it.
bytes::Reader* script = nullptr;

// Gives 0 once fewer than four bytes are left, so lengths claimed after that are 0.
uint32_t Next32() {
  uint32_t v = 0;
  if (script == nullptr || !script->U32(v)) return 0;
  return v;
}
// Gives 1, not 0, when the input has run out: Fail() then reports success, and a short input still
// gets through the whole read.
uint8_t Next8() {
  uint8_t v = 0;
  if (script == nullptr || !script->U8(v)) return 1;
  return v;
}
// One byte decides: a multiple of 5 (0, 5, up to 255) is a failure, which is 52 of the 256 values.
int Fail() { return Next8() % 5 == 0 ? 1 : 0; }
// Writes exactly `length` bytes, so callers must cut a claimed length to the room they have first.
void Fill(uint8_t* buffer, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) buffer[i] = Next8();
}

// The handle only has to be non-null, as no scripted function looks at the one it is given. It is
// set even when the call then reports failure.
int CreateContext(void** c, uint32_t, uint32_t) {
  *c = &script;
  return Fail();
}
int DeleteContext(void*, uint32_t) { return 0; }
int OpenDev(void*, uint32_t, uint32_t, uint32_t) { return Fail(); }
int CloseDev(void*, uint32_t) { return 0; }
int ChangeDir(void*, const vendor::EsfeDirectory*, uint32_t, uint32_t) { return Fail(); }
int OpenFile(void*, uint32_t, uint32_t) { return Fail(); }
int CloseFile(void*) { return 0; }
int ReadFile(void*, uint32_t, uint8_t* buffer, uint32_t length, uint32_t* read) {
  // The claimed count may exceed what was asked for; only what was asked is written.
  uint32_t claim = Next32() % 70000;
  Fill(buffer, claim < length ? claim : length);
  *read = claim;
  // The result is drawn last, so a failing call has already written its data and its count.
  return Fail();
}

// Called with a null buffer it answers only a size; called with one it fills it. Both answers draw
// a new size and count, so the second need not agree with the first or with the bytes written.
int ListReaders(char* buffer, uint32_t* size, uint32_t* count) {
  if (buffer == nullptr) {
    *size = Next32() % 100000;
  } else {
    // The room the caller offers must be taken before *size is overwritten with the next claim.
    uint32_t n = *size;
    Fill(reinterpret_cast<uint8_t*>(buffer), n);
    *size = Next32() % 100000;
  }
  *count = Next32();
  return Fail();
}
int GetDevState(const char*, uint32_t* state) {
  *state = Next8() % 2 == 0 ? 32 : 0;
  return Fail();
}
int ConnectDev(const char*, void** device) {
  *device = &script;
  return Fail();
}
int Disconnect(void*) { return 0; }
int Transaction(void*) { return Fail(); }
// No length is passed, so the buffer must have room for 17 bytes. They come from the script, and
// none of them need be a zero terminator.
int GetSerial(void*, char* serial) {
  Fill(reinterpret_cast<uint8_t*>(serial), 17);
  return Fail();
}
int HsReadFile(void*, uint32_t, uint32_t, uint8_t* buffer, uint32_t length) {
  if (length > 59000) __builtin_trap();  // a claimed length was passed on unchecked
  // A few bytes are enough, and the rest of the buffer stays as the caller left it. Filling up to
  // 59000 bytes would use up a script of at most 4096.
  Fill(buffer, length < 8 ? length : 8);
  return Fail();
}

int ConnectEkey(uint32_t, void** key) {
  *key = &script;
  return Fail();
}
int GetEkeyParam(void*, uint32_t, uint8_t* buffer, uint32_t length, uint32_t) {
  Fill(buffer, length);
  return Fail();
}
int CreateUserFile(void*, uint32_t, uint32_t, uint32_t, void** file) {
  *file = &script;
  return Fail();
}
// Each call draws its own claim: one with a null buffer may say 100 and the next, with a buffer of
// 100, may say 300. Only 100 bytes are then written, but 300 is reported.
int ReadUserFile(void*, uint8_t* buffer, uint32_t* length) {
  uint32_t claim = Next32() % 70000;
  if (buffer != nullptr) Fill(buffer, claim < *length ? claim : *length);
  *length = claim;
  return Fail();
}

// The cast drops the signature, so the compiler cannot check a scripted function against the
// vendor's declaration; a change to one has to be made in both.
template <class F>
void* P(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input must be turned away, since data[0] is read below.
  if (size == 0 || size > 4096) return 0;
  // Reading starts at byte 0, so the first byte both picks the vendor and is the first answer
  // drawn from the script.
  bytes::Reader reader(std::span<const uint8_t>(data, size));
  script = &reader;
  crypto::token::VendorInterfaces interfaces;
  crypto::token::ModuleMap map;
  interfaces.Load(
      [](const std::string& name,
         const std::vector<const char*>&) -> std::optional<vendor::Library> {
        if (name == "esfe_api.dll")
          return vendor::Library::FromSymbols("/scripted/esfe",
                                              {{"ESFE_CreateContext", P(CreateContext)},
                                               {"ESFE_DeleteContext", P(DeleteContext)},
                                               {"ESFE_OpenDev", P(OpenDev)},
                                               {"ESFE_CloseDev", P(CloseDev)},
                                               {"ESFE_ChangeDir", P(ChangeDir)},
                                               {"ESFE_OpenFile", P(OpenFile)},
                                               {"ESFE_CloseFile", P(CloseFile)},
                                               {"ESFE_ReadFile", P(ReadFile)}});
        if (name == "hkdrv.dll")
          return vendor::Library::FromSymbols("/scripted/haitai",
                                              {{"HSListReaders", P(ListReaders)},
                                               {"HSGetDevState", P(GetDevState)},
                                               {"HSConnectDev", P(ConnectDev)},
                                               {"HSDisconnectDev", P(Disconnect)},
                                               {"HSBeginTransaction", P(Transaction)},
                                               {"HSEndTransaction", P(Transaction)},
                                               {"HSGetSerial", P(GetSerial)},
                                               {"HSReadFile", P(HsReadFile)}});
        if (name == "xcsp_eclib.dll")
          return vendor::Library::FromSymbols("/scripted/mw",
                                              {{"XC_ConnectEkey", P(ConnectEkey)},
                                               {"XC_DisconnectEkey", P(Disconnect)},
                                               {"XC_GetEkeyParam", P(GetEkeyParam)},
                                               {"XC_CreateUserFile", P(CreateUserFile)},
                                               {"XC_ReadUserFile", P(ReadUserFile)}});
        // Every other library name counts as not installed.
        return std::nullopt;
      },
      "hkdrv.dll", "HaiTai", map, [](const std::string&) { return std::optional<std::string>(); });
  std::vector<uint8_t> seal;
  crypto::token::VendorIdentity id;
  const uint8_t which = data[0] % 3;
  if (which == 0) {
    interfaces.ProbeEsfe(id);
    interfaces.ReadEsfeSeal(seal);
  } else if (which == 1) {
    interfaces.ProbeHaiTai(id);
    interfaces.ReadHaiTaiSeal(seal);
  } else {
    interfaces.ProbeMw(id);
    interfaces.ReadMwSeal(seal);
  }
  // A seal of exactly 59000 bytes already traps here, although HsReadFile accepts a request of
  // that length.
  if (seal.size() >= 59000) __builtin_trap();
  // `reader` is a local: left set, the pointer would dangle after the return.
  script = nullptr;
  return 0;
}
