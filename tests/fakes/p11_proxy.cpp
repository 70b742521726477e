// A PKCS#11 module for tests: it forwards every call to SoftHSM2 (or the
// module $VELUMAR_P11_PROXY_TARGET names) and adds one fault, chosen by its
// own file name "lib<anything>-fault-<FAULT>.so" (tests copy the library
// under such names, so each copy is a module of its own):
//   crash-load    C_GetFunctionList crashes
//   hang-init     C_Initialize never returns
//   init-fail     C_Initialize fails
//   missing-sign  the function list has no C_Sign
//   slots-huge    C_GetSlotList claims a million slots
//   slots-grow    the second C_GetSlotList answers more slots than the first
//   attr-huge     C_GetAttributeValue claims 1 GiB values
//   find-over     C_FindObjects answers more objects than asked
//   sig-over      C_Sign claims a signature longer than the buffer
//   pulled        while the file $VELUMAR_P11_PULLED exists the token is gone
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

CK_FUNCTION_LIST* target = nullptr;
CK_FUNCTION_LIST proxy;
std::string fault;

std::string OwnFault() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFault), &info) == 0 || info.dli_fname == nullptr)
    return "";
  std::string name = info.dli_fname;
  size_t at = name.rfind("-fault-");
  if (at == std::string::npos) return "";
  std::string f = name.substr(at + 7);
  if (f.size() > 3 && f.compare(f.size() - 3, 3, ".so") == 0) f.resize(f.size() - 3);
  return f;
}

bool Pulled() {
  if (fault != "pulled") return false;
  const char* file = std::getenv("VELUMAR_P11_PULLED");
  struct stat st {};
  return file != nullptr && stat(file, &st) == 0;
}

CK_RV Initialize(CK_VOID_PTR args) {
  if (fault == "hang-init") {
    for (;;) pause();
  }
  if (fault == "init-fail") return CKR_GENERAL_ERROR;
  return target->C_Initialize(args);
}

CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  if (Pulled() && present) {
    *count = 0;
    return CKR_OK;
  }
  if (fault == "slots-huge") {
    *count = 1000000;
    return CKR_OK;
  }
  CK_RV rv = target->C_GetSlotList(present, list, count);
  if (fault == "slots-grow" && list != nullptr && rv == CKR_OK) *count += 5;
  return rv;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  if (Pulled()) return CKR_TOKEN_NOT_PRESENT;
  return target->C_GetTokenInfo(slot, info);
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  if (Pulled()) return CKR_DEVICE_REMOVED;
  CK_RV rv = target->C_GetAttributeValue(s, o, t, n);
  if (fault == "attr-huge" && rv == CKR_OK) {
    for (CK_ULONG i = 0; i < n; ++i) {
      if (t[i].pValue == nullptr && t[i].type == CKA_VALUE) t[i].ulValueLen = 1UL << 30;
    }
  }
  return rv;
}

CK_RV FindObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR found, CK_ULONG max, CK_ULONG_PTR n) {
  if (Pulled()) return CKR_DEVICE_REMOVED;
  CK_RV rv = target->C_FindObjects(s, found, max, n);
  if (fault == "find-over" && rv == CKR_OK && *n > 0) *n = max + 10;
  return rv;
}

CK_RV Sign(CK_SESSION_HANDLE s, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR sig, CK_ULONG_PTR len) {
  if (Pulled()) return CKR_DEVICE_REMOVED;
  CK_RV rv = target->C_Sign(s, data, n, sig, len);
  if (fault == "sig-over" && rv == CKR_OK) *len += 64;
  return rv;
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session) {
  if (Pulled()) return CKR_TOKEN_NOT_PRESENT;
  return target->C_OpenSession(slot, flags, app, notify, session);
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE s, CK_SESSION_INFO_PTR info) {
  if (Pulled()) return CKR_DEVICE_REMOVED;
  return target->C_GetSessionInfo(s, info);
}

CK_RV Login(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG n) {
  if (Pulled()) return CKR_DEVICE_REMOVED;
  return target->C_Login(s, user, pin, n);
}

CK_RV SignInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key) {
  if (Pulled()) return CKR_DEVICE_REMOVED;
  return target->C_SignInit(s, m, key);
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
  if (Pulled()) return CKR_DEVICE_REMOVED;
  return target->C_FindObjectsInit(s, t, n);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
  fault = OwnFault();
  if (fault == "crash-load") std::raise(SIGSEGV);
  if (target == nullptr) {
    const char* path = std::getenv("VELUMAR_P11_PROXY_TARGET");
    void* lib =
        dlopen(path != nullptr ? path : "/usr/lib/softhsm/libsofthsm2.so", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return CKR_GENERAL_ERROR;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    if (get == nullptr || get(&target) != CKR_OK) return CKR_GENERAL_ERROR;
  }
  proxy = *target;
  proxy.C_Initialize = Initialize;
  proxy.C_GetSlotList = GetSlotList;
  proxy.C_GetTokenInfo = GetTokenInfo;
  proxy.C_GetAttributeValue = GetAttributeValue;
  proxy.C_FindObjects = FindObjects;
  proxy.C_FindObjectsInit = FindObjectsInit;
  proxy.C_Sign = fault == "missing-sign" ? nullptr : Sign;
  proxy.C_SignInit = SignInit;
  proxy.C_OpenSession = OpenSession;
  proxy.C_GetSessionInfo = GetSessionInfo;
  proxy.C_Login = Login;
  *list = &proxy;
  return CKR_OK;
}
