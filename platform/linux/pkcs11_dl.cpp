// PKCS#11 modules over dlopen and the function list of p11-kit's header.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/linux/dl_open.h"
#include "platform/pkcs11.h"

namespace velumar::p11 {

// Wraps a PKCS#11 library, opened at run time, in methods that return its CKR codes and copy its
// answers into the program's own types. Module::Load opens the library, fetches its function list
// and refuses a list with gaps, so the methods can call through it without null tests. The state
// lives in a ModuleImpl whose destructor finalizes and unloads. Initialize comes before slot and
// session calls, and OpenSession supplies the handle that the object, login and signing calls
// need. Counts and lengths reported by the library are checked before use; an impossible one
// becomes kAnswerOutOfBounds. The asserts here tie the program's constants to the header's.
static_assert(kOk == CKR_OK && kGeneralError == CKR_GENERAL_ERROR &&
              kFunctionFailed == CKR_FUNCTION_FAILED && kDeviceError == CKR_DEVICE_ERROR &&
              kDeviceRemoved == CKR_DEVICE_REMOVED && kPinIncorrect == CKR_PIN_INCORRECT &&
              kPinLocked == CKR_PIN_LOCKED && kSessionClosed == CKR_SESSION_CLOSED &&
              kSessionHandleInvalid == CKR_SESSION_HANDLE_INVALID &&
              kSlotIdInvalid == CKR_SLOT_ID_INVALID && kTokenNotPresent == CKR_TOKEN_NOT_PRESENT &&
              kTokenNotRecognized == CKR_TOKEN_NOT_RECOGNIZED &&
              kUserAlreadyLoggedIn == CKR_USER_ALREADY_LOGGED_IN &&
              kUserNotLoggedIn == CKR_USER_NOT_LOGGED_IN &&
              kBufferTooSmall == CKR_BUFFER_TOO_SMALL &&
              kAlreadyInitialized == CKR_CRYPTOKI_ALREADY_INITIALIZED);
// Callers use their own constants without the PKCS#11 header, and these reach the module
// unconverted, so a differing value has to stop the build.
static_assert(kClassData == CKO_DATA && kClassCertificate == CKO_CERTIFICATE &&
              kClassPrivateKey == CKO_PRIVATE_KEY && kAttrClass == CKA_CLASS &&
              kAttrToken == CKA_TOKEN && kAttrPrivate == CKA_PRIVATE && kAttrLabel == CKA_LABEL &&
              kAttrApplication == CKA_APPLICATION && kAttrValue == CKA_VALUE &&
              kAttrCertificateType == CKA_CERTIFICATE_TYPE && kAttrId == CKA_ID &&
              kAttrModulus == CKA_MODULUS && kCertificateX509 == CKC_X_509 &&
              kMechRsaPkcs == CKM_RSA_PKCS && kMechSha1RsaPkcs == CKM_SHA1_RSA_PKCS);
static_assert(kTokenLoginRequired == CKF_LOGIN_REQUIRED &&
              kTokenProtectedAuthenticationPath == CKF_PROTECTED_AUTHENTICATION_PATH &&
              kTokenInitialized == CKF_TOKEN_INITIALIZED &&
              kTokenUserPinCountLow == CKF_USER_PIN_COUNT_LOW &&
              kTokenUserPinFinalTry == CKF_USER_PIN_FINAL_TRY &&
              kTokenUserPinLocked == CKF_USER_PIN_LOCKED && kStateRoUser == CKS_RO_USER_FUNCTIONS &&
              kStateRwUser == CKS_RW_USER_FUNCTIONS);

// Sorts return values by what a caller can do about them. Lost sessions and invalid slots count as
// gone just as a removed token does; a code not listed becomes kOther.
Fault FaultOf(Ulong rv) {
  switch (rv) {
    case CKR_OK:
      return Fault::kNone;
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SLOT_ID_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_DEVICE_MEMORY:
      return Fault::kGone;
    // A PIN refused for its characters or its length counts as a wrong one, too.
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return Fault::kWrongPin;
    case CKR_PIN_LOCKED:
      return Fault::kLockedPin;
    default:
      return Fault::kOther;
  }
}

// The name for messages. A code missing from the table is given in hexadecimal:
// CKR_BUFFER_TOO_SMALL has no row and reads "CKR 0x150".
std::string ReturnValueName(Ulong rv) {
  struct Name {
    Ulong rv;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {CKR_OK, "CKR_OK"},
      {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
      {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
      {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
      {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
      {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
      {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
      {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
      {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
      {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
      {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
      {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
      {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
      {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
      {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
      {kAnswerOutOfBounds, "answer out of bounds"},
  };
  for (const Name& n : kNames) {
    if (n.rv == rv) return n.text;
  }
  // The longest text is 6 characters, 16 digits and the terminator, 23 in all.
  char text[32];
  std::snprintf(text, sizeof text, "CKR 0x%lX", rv);
  return text;
}

// Stores the number as the module will read it from memory: sizeof(CK_ULONG) bytes in the
// machine's own byte order. On 64-bit x86 the value 3 becomes 03 followed by seven zero bytes.
Attribute UlongAttribute(Ulong type, Ulong value) {
  Attribute a{type, std::vector<uint8_t>(sizeof(CK_ULONG))};
  CK_ULONG v = value;
  std::memcpy(a.value.data(), &v, sizeof v);
  return a;
}

// PKCS#11 booleans are one byte wide, unlike its numbers, so this does not go through
// UlongAttribute.
Attribute BoolAttribute(Ulong type, bool value) {
  return {type, std::vector<uint8_t>{static_cast<uint8_t>(value ? CK_TRUE : CK_FALSE)}};
}

Attribute BytesAttribute(Ulong type, std::span<const uint8_t> value) {
  return {type, std::vector<uint8_t>(value.begin(), value.end())};
}

struct ModuleImpl {
  std::string path;
  void* handle = nullptr;
  CK_FUNCTION_LIST_PTR functions = nullptr;
  // True only after a C_Initialize of this object succeeded and until its Finalize; it decides who
  // has to call C_Finalize.
  bool initialized = false;

  ~ModuleImpl() {
    // Must come before dlclose: the function list and its code lie in the library that is unloaded
    // next.
    if (initialized && functions != nullptr) functions->C_Finalize(nullptr);
    if (handle != nullptr) dlclose(handle);
  }
};

namespace {

// The entries point into the buffers of `attributes` and copy nothing, so that vector must stay
// alive and unchanged until the module call is over. The cast is there because the header's
// pointer is not const; use the result only for calls that read the template.
std::vector<CK_ATTRIBUTE> TemplateOf(const std::vector<Attribute>& attributes) {
  std::vector<CK_ATTRIBUTE> out;
  out.reserve(attributes.size());
  for (const Attribute& a : attributes) {
    out.push_back(
        {a.type, const_cast<uint8_t*>(a.value.data()), static_cast<CK_ULONG>(a.value.size())});
  }
  return out;
}

// Every function the token code calls; a list without one of them is refused.
const char* MissingFunction(const CK_FUNCTION_LIST& f) {
  struct Entry {
    bool present;
    const char* name;
  };
  // The methods call these pointers without a null test, so a function newly used by Module needs
  // a row here.
  const Entry entries[] = {
      {f.C_Initialize != nullptr, "C_Initialize"},
      {f.C_Finalize != nullptr, "C_Finalize"},
      {f.C_GetSlotList != nullptr, "C_GetSlotList"},
      {f.C_OpenSession != nullptr, "C_OpenSession"},
      {f.C_CloseSession != nullptr, "C_CloseSession"},
      {f.C_Login != nullptr, "C_Login"},
      {f.C_Logout != nullptr, "C_Logout"},
      {f.C_SetPIN != nullptr, "C_SetPIN"},
      {f.C_GetTokenInfo != nullptr, "C_GetTokenInfo"},
      {f.C_FindObjectsInit != nullptr, "C_FindObjectsInit"},
      {f.C_FindObjects != nullptr, "C_FindObjects"},
      {f.C_GetAttributeValue != nullptr, "C_GetAttributeValue"},
      {f.C_FindObjectsFinal != nullptr, "C_FindObjectsFinal"},
      {f.C_CreateObject != nullptr, "C_CreateObject"},
      {f.C_DestroyObject != nullptr, "C_DestroyObject"},
      {f.C_GetSessionInfo != nullptr, "C_GetSessionInfo"},
      {f.C_GetMechanismList != nullptr, "C_GetMechanismList"},
      {f.C_SignInit != nullptr, "C_SignInit"},
      {f.C_Sign != nullptr, "C_Sign"},
  };
  for (const Entry& e : entries) {
    if (!e.present) return e.name;
  }
  return nullptr;
}

}  // namespace

// Each failure sets a reason and returns nothing. The early returns drop `impl`, whose destructor
// closes the library; `functions` is still null then, so nothing is finalized.
std::optional<Module> Module::Load(const std::string& path, std::string& why) {
  auto impl = std::make_shared<ModuleImpl>();
  impl->path = path;
  impl->handle = OpenLibraryAt(path, why);
  if (impl->handle == nullptr) return std::nullopt;
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(impl->handle, "C_GetFunctionList"));
  if (getList == nullptr) {
    why = "no C_GetFunctionList";
    return std::nullopt;
  }
  CK_FUNCTION_LIST_PTR list = nullptr;
  CK_RV rv = getList(&list);
  // The pointer is tested besides the code, as a module could report success and leave it null.
  if (rv != CKR_OK || list == nullptr) {
    why = "C_GetFunctionList failed: " + ReturnValueName(rv);
    return std::nullopt;
  }
  if (const char* missing = MissingFunction(*list)) {
    why = std::string("its function list lacks ") + missing;
    return std::nullopt;
  }
  impl->functions = list;
  return Module(std::move(impl));
}

const std::string& Module::path() const { return impl_->path; }
bool Module::initialized() const { return impl_->initialized; }

// Calling it again after a success does nothing and returns CKR_OK.
Ulong Module::Initialize() {
  if (impl_->initialized) return CKR_OK;
  // By the standard, null arguments tell the module that it will not be called from several
  // threads at once; keeping to that is up to the callers.
  CK_RV rv = impl_->functions->C_Initialize(nullptr);
  if (rv == CKR_OK) {
    impl_->initialized = true;
    return CKR_OK;
  }
  // Initialized by someone else in this process: usable, but not ours to finalize.
  return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? CKR_OK : rv;
}

// Does nothing when someone else had initialized the module. Clearing the flag keeps the
// destructor from finalizing a second time and lets Initialize run again.
void Module::Finalize() {
  if (!impl_->initialized) return;
  impl_->functions->C_Finalize(nullptr);
  impl_->initialized = false;
}

// Asks for the count, then for the slots. On every error `slots` is empty.
Ulong Module::SlotsWithToken(std::vector<SlotId>& slots) {
  slots.clear();
  CK_ULONG count = 0;
  CK_RV rv = impl_->functions->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return rv;
  // Tested before the allocation, so that an absurd count cannot claim a huge amount of memory.
  if (count > kMaxSlots) return kAnswerOutOfBounds;
  // An empty vector may give a null pointer, which would turn the second call into another
  // question for the count.
  if (count == 0) return CKR_OK;
  std::vector<CK_SLOT_ID> list(count);
  CK_ULONG second = count;
  rv = impl_->functions->C_GetSlotList(CK_TRUE, list.data(), &second);
  if (rv != CKR_OK) return rv;
  // Slots may change between the two calls. Of 3 announced, 2 delivered are kept as 2; a claim of
  // 4 would make the copy read past the list.
  if (second > count) return kAnswerOutOfBounds;
  slots.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(second));
  return CKR_OK;
}

// `info` is written only after the module has succeeded.
Ulong Module::GetTokenInfo(SlotId slot, TokenInfo& info) {
  CK_TOKEN_INFO raw{};
  CK_RV rv = impl_->functions->C_GetTokenInfo(slot, &raw);
  if (rv != CKR_OK) return rv;
  // The label is a fixed field of 32 bytes padded with blanks and without a terminator, hence the
  // explicit length. "Card" and 28 blanks become "Card".
  std::string label(reinterpret_cast<const char*>(raw.label), sizeof raw.label);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  info.label = std::move(label);
  // The length copied is that of the target, which must not be larger than the 16 bytes of
  // serialNumber.
  std::memcpy(info.serial.data(), raw.serialNumber, info.serial.size());
  info.flags = raw.flags;
  return CKR_OK;
}

// Same two steps and checks as SlotsWithToken, with a bound of its own. A count of 0 is not
// returned early; any larger number from the second call is then refused.
Ulong Module::MechanismList(SlotId slot, std::vector<Ulong>& mechanisms) {
  mechanisms.clear();
  constexpr CK_ULONG kMaxMechanisms = 4096;
  CK_ULONG count = 0;
  CK_RV rv = impl_->functions->C_GetMechanismList(slot, nullptr, &count);
  if (rv != CKR_OK) return rv;
  if (count > kMaxMechanisms) return kAnswerOutOfBounds;
  std::vector<CK_MECHANISM_TYPE> list(count);
  CK_ULONG second = count;
  rv = impl_->functions->C_GetMechanismList(slot, list.data(), &second);
  if (rv != CKR_OK) return rv;
  if (second > count) return kAnswerOutOfBounds;
  mechanisms.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(second));
  return CKR_OK;
}

Ulong Module::OpenSession(SlotId slot, bool readWrite, SessionHandle& session) {
  // The standard requires CKF_SERIAL_SESSION in every call; without it the module answers with an
  // error.
  CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  CK_RV rv = impl_->functions->C_OpenSession(slot, flags, nullptr, nullptr, &handle);
  // On failure the caller's handle keeps its old value.
  if (rv == CKR_OK) session = handle;
  return rv;
}

Ulong Module::CloseSession(SessionHandle session) {
  return impl_->functions->C_CloseSession(session);
}

Ulong Module::GetSessionInfo(SessionHandle session, SessionInfo& info) {
  CK_SESSION_INFO raw{};
  CK_RV rv = impl_->functions->C_GetSessionInfo(session, &raw);
  if (rv != CKR_OK) return rv;
  info = {raw.slotID, raw.state, raw.flags};
  return CKR_OK;
}

Ulong Module::Login(SessionHandle session, const SecretString* utf8Pin) {
  // By the standard, a null PIN asks the token to take it through its protected authentication
  // path, such as a reader's keypad.
  if (utf8Pin == nullptr) return impl_->functions->C_Login(session, CKU_USER, nullptr, 0);
  // The module reads the PIN from our wiped storage; no copy is made here.
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(utf8Pin->c_str()));
  return impl_->functions->C_Login(session, CKU_USER, pin, utf8Pin->size());
}

Ulong Module::Logout(SessionHandle session) { return impl_->functions->C_Logout(session); }

// Collects at most `limit` handles. After an error `found` may still hold the batches that came
// before it.
Ulong Module::FindObjects(SessionHandle session, const std::vector<Attribute>& pattern,
                          size_t limit, std::vector<ObjectHandle>& found) {
  found.clear();
  std::vector<CK_ATTRIBUTE> t = TemplateOf(pattern);
  // An empty template matches every object the session may see.
  CK_RV rv = impl_->functions->C_FindObjectsInit(session, t.empty() ? nullptr : t.data(),
                                                 static_cast<CK_ULONG>(t.size()));
  if (rv != CKR_OK) return rv;
  constexpr size_t kBatch = 16;
  while (found.size() < limit) {
    CK_OBJECT_HANDLE batch[kBatch];
    // Never asks for more than is still wanted: with a limit of 20 the full batches are 16 and
    // then 4.
    const CK_ULONG want = static_cast<CK_ULONG>(std::min(kBatch, limit - found.size()));
    CK_ULONG got = 0;
    rv = impl_->functions->C_FindObjects(session, batch, want, &got);
    if (rv != CKR_OK) break;
    // A larger number would make the insert below read past the end of `batch`.
    if (got > want) {
      rv = kAnswerOutOfBounds;
      break;
    }
    if (got == 0) break;
    found.insert(found.end(), batch, batch + got);
  }
  // Runs after errors as well, since a search left open makes the session's next C_FindObjectsInit
  // fail. Its own result is dropped so that `rv` keeps that of the search.
  impl_->functions->C_FindObjectsFinal(session);
  return rv;
}

// Reads the attributes whose types are set in `values`: the first call gets the lengths, the
// second the bytes. One missing or unreadable attribute fails the whole call, and `values` may
// then be partly changed, so use it only after CKR_OK.
Ulong Module::GetAttributes(SessionHandle session, ObjectHandle object,
                            std::vector<Attribute>& values, size_t maxValueBytes) {
  std::vector<CK_ATTRIBUTE> t;
  for (const Attribute& a : values) t.push_back({a.type, nullptr, 0});
  CK_RV rv = impl_->functions->C_GetAttributeValue(session, object, t.data(),
                                                   static_cast<CK_ULONG>(t.size()));
  if (rv != CKR_OK) return rv;
  // All lengths are checked before the first buffer is allocated. CK_UNAVAILABLE_INFORMATION is
  // the largest CK_ULONG and stands for no length.
  for (const CK_ATTRIBUTE& a : t) {
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > maxValueBytes)
      return kAnswerOutOfBounds;
  }
  for (size_t i = 0; i < t.size(); ++i) {
    values[i].value.assign(t[i].ulValueLen, 0);
    // These pointers stay valid because no value is resized before the second call has returned.
    t[i].pValue = values[i].value.data();
  }
  // The second call overwrites the lengths, so the sizes of the buffers are kept apart for
  // comparison.
  std::vector<CK_ULONG> asked;
  for (const CK_ATTRIBUTE& a : t) asked.push_back(a.ulValueLen);
  rv = impl_->functions->C_GetAttributeValue(session, object, t.data(),
                                             static_cast<CK_ULONG>(t.size()));
  if (rv != CKR_OK) return rv;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].ulValueLen > asked[i]) return kAnswerOutOfBounds;
    // A value may turn out shorter than announced: 1200 bytes announced and 1180 delivered leave
    // 1180, without the zeros behind them.
    values[i].value.resize(t[i].ulValueLen);
  }
  return CKR_OK;
}

Ulong Module::CreateObject(SessionHandle session, const std::vector<Attribute>& attributes,
                           ObjectHandle& object) {
  std::vector<CK_ATTRIBUTE> t = TemplateOf(attributes);
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  CK_RV rv =
      impl_->functions->C_CreateObject(session, t.data(), static_cast<CK_ULONG>(t.size()), &handle);
  // The handle is passed on only when the object exists.
  if (rv == CKR_OK) object = handle;
  return rv;
}

Ulong Module::DestroyObject(SessionHandle session, ObjectHandle object) {
  return impl_->functions->C_DestroyObject(session, object);
}

// Signs in one step with a mechanism that takes no parameter. When C_SignInit fails `signature`
// keeps its old content; after a later failure it is empty.
Ulong Module::Sign(SessionHandle session, Ulong mechanism, ObjectHandle key,
                   std::span<const uint8_t> data, size_t maxSignature,
                   std::vector<uint8_t>& signature) {
  CK_MECHANISM m{mechanism, nullptr, 0};
  CK_RV rv = impl_->functions->C_SignInit(session, &m, key);
  if (rv != CKR_OK) return rv;
  signature.assign(maxSignature, 0);
  // Holds the room on entry and the length used on return. With room for 512 bytes, a 2048-bit RSA
  // key gives 256 and the vector is cut to that.
  CK_ULONG length = static_cast<CK_ULONG>(maxSignature);
  rv = impl_->functions->C_Sign(session, const_cast<uint8_t*>(data.data()),
                                static_cast<CK_ULONG>(data.size()), signature.data(), &length);
  if (rv != CKR_OK) {
    signature.clear();
    return rv;
  }
  if (length > maxSignature) {
    signature.clear();
    return kAnswerOutOfBounds;
  }
  signature.resize(length);
  return CKR_OK;
}

}  // namespace velumar::p11
