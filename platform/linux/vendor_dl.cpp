// Vendor file-interface libraries over dlopen.
#include <dlfcn.h>

#include <map>

#include "platform/linux/dl_open.h"
#include "platform/vendor_tokens.h"

namespace velumar::vendor {

// Built on first use and returned by reference. The entries are string literals, so the pointers
// stay valid for the whole run. Load requires every name in the list it is given, so adding one
// here makes a library without it unusable.
const std::vector<const char*>& EsfeNames() {
  static const std::vector<const char*> names = {
      "ESFE_CreateContext", "ESFE_DeleteContext", "ESFE_OpenDev",       "ESFE_CloseDev",
      "ESFE_CreateFile",    "ESFE_DeleteFile",    "ESFE_OpenFile",      "ESFE_CloseFile",
      "ESFE_GetFileInfo",   "ESFE_ReadFile",      "ESFE_WriteFile",     "ESFE_VerifyPIN",
      "ESFE_ChangePIN",     "ESFE_Clearup",       "ESFE_GetCurrentDir", "ESFE_CreateDir",
      "ESFE_DeleteDir",     "ESFE_ChangeDir"};
  return names;
}
const std::vector<const char*>& HaiTaiNames() {
  static const std::vector<const char*> names = {
      "HSGetSerial",  "HSBeginTransaction", "HSEndTransaction", "HSListReaders", "HSGetDevState",
      "HSConnectDev", "HSDisconnectDev",    "HSCreateFile",     "HSWriteFile",   "HSReadFile",
      "HSDeleteFile", "HSGetFileSize",      "HSHasFileExist",   "HSGetFreeSize"};
  return names;
}
const std::vector<const char*>& MwNames() {
  static const std::vector<const char*> names = {
      "XC_ConnectEkey",  "XC_DisconnectEkey", "XC_CreateUserFile", "XC_WriteUserFile",
      "XC_ReadUserFile", "XC_DeleteUserFile", "XC_GetEkeyParam"};
  return names;
}
const std::vector<const char*>& EpassNames() {
  static const std::vector<const char*> names = {
      "epas_CreateContext", "epas_DeleteContext", "epas_OpenDevice", "epas_CloseDevice",
      "epas_GetProperty",   "epas_OpenFile",      "epas_CloseFile",  "epas_Read",
      "epas_ChangeDir",     "epas_Verify"};
  return names;
}

// Held by shared_ptr, so the library is closed when the last owner goes. Symbols taken from it
// must not be called after that.
struct LibraryImpl {
  std::string path;
  void* handle = nullptr;
  // Keyed by std::string so that lookups compare the text of a name, not the address of the
  // pointer passed in.
  std::map<std::string, void*> symbols;
  ~LibraryImpl() {
    if (handle != nullptr) dlclose(handle);
  }
};

// All or nothing: on a missing name impl goes out of scope, which closes the library, and why
// names the symbol.
std::optional<Library> Library::Load(const std::string& path, const std::vector<const char*>& names,
                                     std::string& why) {
  auto impl = std::make_shared<LibraryImpl>();
  impl->path = path;
  impl->handle = OpenLibraryAt(path, why);
  if (impl->handle == nullptr) return std::nullopt;
  // The first name that does not resolve makes the interface absent.
  for (const char* name : names) {
    void* symbol = dlsym(impl->handle, name);
    if (symbol == nullptr) {
      why = std::string("no ") + name;
      return std::nullopt;
    }
    impl->symbols[name] = symbol;
  }
  return Library(std::move(impl));
}

// The handle stays null, so nothing is closed at the end and the caller must keep the symbols
// valid. A name given twice keeps its last symbol.
Library Library::FromSymbols(const std::string& path,
                             std::vector<std::pair<const char*, void*>> symbols) {
  auto impl = std::make_shared<LibraryImpl>();
  impl->path = path;
  for (const auto& [name, symbol] : symbols) impl->symbols[name] = symbol;
  return Library(std::move(impl));
}

// The library is really loaded for this check, so its initialisers run, and the reference is
// dropped again before returning.
bool Library::Exports(const std::string& path, const char* name) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  bool found = dlsym(handle, name) != nullptr;
  dlclose(handle);
  return found;
}

const std::string& Library::path() const { return impl_->path; }

// Finds only names recorded when the Library was made; it never asks the loader, so other exports
// of the library give null.
void* Library::Symbol(const char* name) const {
  auto it = impl_->symbols.find(name);
  return it == impl_->symbols.end() ? nullptr : it->second;
}

}  // namespace velumar::vendor
