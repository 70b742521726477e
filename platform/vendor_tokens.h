// The vendor file interfaces of four kinds of USB key (ESFE, HaiTai, M&W
// "XC", ePass1000 "epas"): their functions as the token code calls them. A
// vendor's Linux library, or a shim over one, exports these names with these
// types (C linkage); each returns 0 on success. A library is loaded by
// absolute path and counts only when every name of its interface resolves.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumar::vendor {

// ESFE's directory descriptor for ESFE_ChangeDir into a named directory.
struct EsfeDirectory {
  uint8_t type[2];             // 2, 16
  uint8_t name[16];            // the directory name, zero-padded
  uint32_t nameLength;         // 10 for "eSignature"
  uint8_t attributes[3];       // 1, 1, 1
  uint32_t size;               // 528
  uint8_t readAccess[6];       // kEsfeDefaultAccess
  uint32_t readAccessLength;   // 6
  uint8_t writeAccess[6];      // kEsfeDefaultAccess
  uint32_t writeAccessLength;  // 6
};
inline constexpr uint8_t kEsfeDefaultAccess = 0xFF;

extern "C" {
using EsfeCreateContextFn = int (*)(void** context, uint32_t flags, uint32_t reserved);
using EsfeDeleteContextFn = int (*)(void* context, uint32_t reserved);
using EsfeOpenDevFn = int (*)(void* context, uint32_t index, uint32_t reserved, uint32_t flags);
using EsfeCloseDevFn = int (*)(void* context, uint32_t reserved);
using EsfeChangeDirFn = int (*)(void* context, const EsfeDirectory* directory, uint32_t kind,
                                uint32_t flags);
using EsfeOpenFileFn = int (*)(void* context, uint32_t fileId, uint32_t mode);
using EsfeCloseFileFn = int (*)(void* context);
using EsfeReadFileFn = int (*)(void* context, uint32_t offset, uint8_t* buffer, uint32_t length,
                               uint32_t* read);

using HsListReadersFn = int (*)(char* buffer, uint32_t* size, uint32_t* count);
using HsGetDevStateFn = int (*)(const char* reader, uint32_t* state);
using HsConnectDevFn = int (*)(const char* reader, void** device);
using HsDisconnectDevFn = int (*)(void* device);
using HsTransactionFn = int (*)(void* device);
using HsGetSerialFn = int (*)(void* device, char* serial17);
using HsReadFileFn = int (*)(void* device, uint32_t fileId, uint32_t offset, uint8_t* buffer,
                             uint32_t length);

using XcConnectEkeyFn = int (*)(uint32_t index, void** key);
using XcDisconnectEkeyFn = int (*)(void* key);
using XcGetEkeyParamFn = int (*)(void* key, uint32_t param, uint8_t* buffer, uint32_t length,
                                 uint32_t reserved);
using XcCreateUserFileFn = int (*)(void* key, uint32_t fileId, uint32_t size, uint32_t access,
                                   void** file);
using XcReadUserFileFn = int (*)(void* file, uint8_t* buffer, uint32_t* length);

using EpasCreateContextFn = int (*)(void** context, uint32_t flags, uint32_t version);
using EpasDeleteContextFn = int (*)(void* context);
using EpasOpenDeviceFn = int (*)(void* context, uint32_t first, uint32_t reserved);
using EpasCloseDeviceFn = int (*)(void* context);
using EpasGetPropertyFn = int (*)(void* context, uint32_t property, uint32_t reserved,
                                  uint8_t* buffer, uint32_t length);
}

// The names each interface resolves, in order.
const std::vector<const char*>& EsfeNames();
const std::vector<const char*>& HaiTaiNames();
const std::vector<const char*>& MwNames();
const std::vector<const char*>& EpassNames();

struct LibraryImpl;

// A loaded vendor library with every name of its interface resolved.
class Library {
 public:
  // Nothing (and `why`) when the library does not open or a name is missing.
  static std::optional<Library> Load(const std::string& path, const std::vector<const char*>& names,
                                     std::string& why);
  // A library whose entry points are given (scripted libraries of tests).
  static Library FromSymbols(const std::string& path,
                             std::vector<std::pair<const char*, void*>> symbols);
  // True when the library exports `name` (looked up, not kept).
  static bool Exports(const std::string& path, const char* name);
  // The entry point of a name given to Load.
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }
  const std::string& path() const;

 private:
  explicit Library(std::shared_ptr<LibraryImpl> impl) : impl_(std::move(impl)) {}
  void* Symbol(const char* name) const;
  std::shared_ptr<LibraryImpl> impl_;
};

}  // namespace velumar::vendor
