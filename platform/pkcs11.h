// PKCS#11 modules loaded at run time. A module is a shared library opened by
// absolute path and entered through its function list; only the calls the
// token code needs are offered, each with its answers bounded: slot lists,
// object searches and attribute values never grow past what was asked for or
// past a limit, however the module answers.
//
// The numbers below are the PKCS#11 values the token code names; the
// implementation checks them against the library header.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/secure.h"

namespace velumar::p11 {

using Ulong = unsigned long;
using SlotId = Ulong;
using SessionHandle = Ulong;
using ObjectHandle = Ulong;

// Return values.
inline constexpr Ulong kOk = 0x0;
inline constexpr Ulong kGeneralError = 0x5;
inline constexpr Ulong kFunctionFailed = 0x6;
inline constexpr Ulong kDeviceError = 0x30;
inline constexpr Ulong kDeviceRemoved = 0x32;
inline constexpr Ulong kPinIncorrect = 0xA0;
inline constexpr Ulong kPinLocked = 0xA4;
inline constexpr Ulong kSessionClosed = 0xB0;
inline constexpr Ulong kSessionHandleInvalid = 0xB3;
inline constexpr Ulong kSlotIdInvalid = 0x3;
inline constexpr Ulong kTokenNotPresent = 0xE0;
inline constexpr Ulong kTokenNotRecognized = 0xE1;
inline constexpr Ulong kUserAlreadyLoggedIn = 0x100;
inline constexpr Ulong kUserNotLoggedIn = 0x101;
inline constexpr Ulong kBufferTooSmall = 0x150;
inline constexpr Ulong kAlreadyInitialized = 0x191;
// Our own value (vendor-defined range): the module answered outside its bounds.
inline constexpr Ulong kAnswerOutOfBounds = 0x80000000UL | 0x5645;

// Object classes, attributes and mechanisms.
inline constexpr Ulong kClassData = 0x0;
inline constexpr Ulong kClassCertificate = 0x1;
inline constexpr Ulong kClassPrivateKey = 0x3;
inline constexpr Ulong kAttrClass = 0x0;
inline constexpr Ulong kAttrToken = 0x1;
inline constexpr Ulong kAttrPrivate = 0x2;
inline constexpr Ulong kAttrLabel = 0x3;
inline constexpr Ulong kAttrApplication = 0x10;
inline constexpr Ulong kAttrValue = 0x11;
inline constexpr Ulong kAttrCertificateType = 0x80;
inline constexpr Ulong kAttrId = 0x102;
inline constexpr Ulong kAttrModulus = 0x120;
inline constexpr Ulong kCertificateX509 = 0x0;
inline constexpr Ulong kMechRsaPkcs = 0x1;
inline constexpr Ulong kMechSha1RsaPkcs = 0x6;

// Token flags.
inline constexpr Ulong kTokenLoginRequired = 0x4;
inline constexpr Ulong kTokenProtectedAuthenticationPath = 0x100;
inline constexpr Ulong kTokenInitialized = 0x400;
inline constexpr Ulong kTokenUserPinCountLow = Ulong{1} << 16;
inline constexpr Ulong kTokenUserPinFinalTry = Ulong{1} << 17;
inline constexpr Ulong kTokenUserPinLocked = Ulong{1} << 18;

// Session states that mean the user is logged in (read-only and read-write user functions).
inline constexpr Ulong kStateRoUser = 1;
inline constexpr Ulong kStateRwUser = 3;

// What a module answers outside the bounds here is a failed call.
inline constexpr size_t kMaxSlots = 64;

// The family of a return value, for the callers' decisions.
enum class Fault {
  kNone,
  kGone,       // the device, token, slot or session went away
  kWrongPin,   // PIN incorrect
  kLockedPin,  // PIN locked
  kOther,
};
Fault FaultOf(Ulong rv);
// "CKR_PIN_INCORRECT" and the like, or the number in hex.
std::string ReturnValueName(Ulong rv);

struct TokenInfo {
  std::string label;                 // 32 bytes, trailing blanks removed
  std::array<uint8_t, 16> serial{};  // as the token gives it
  Ulong flags = 0;
};

struct SessionInfo {
  SlotId slot = 0;
  Ulong state = 0;
  Ulong flags = 0;
};

// One attribute of a search template, or of a read.
struct Attribute {
  Ulong type = 0;
  std::vector<uint8_t> value;
};
Attribute UlongAttribute(Ulong type, Ulong value);
Attribute BoolAttribute(Ulong type, bool value);
Attribute BytesAttribute(Ulong type, std::span<const uint8_t> value);

struct ModuleImpl;

// A loaded module. Copies share the library; the library is finalized (when
// initialized here) and closed when the last copy goes.
class Module {
 public:
  // Opens the library at the absolute `path` (RTLD_NOW | RTLD_LOCAL) and
  // takes its function list; nothing when the library does not open, has no
  // C_GetFunctionList, or its list lacks a function the token code uses.
  // `why` says which.
  static std::optional<Module> Load(const std::string& path, std::string& why);

  const std::string& path() const;
  // C_Initialize(no arguments); "already initialized" counts as success, but
  // a module someone else initialized is not finalized here.
  Ulong Initialize();
  // C_Finalize, only when this process initialized the module.
  void Finalize();
  bool initialized() const;

  // C_GetSlotList(token present): more than kMaxSlots, or a second answer
  // larger than the first, fails.
  Ulong SlotsWithToken(std::vector<SlotId>& slots);
  Ulong GetTokenInfo(SlotId slot, TokenInfo& info);
  Ulong MechanismList(SlotId slot, std::vector<Ulong>& mechanisms);
  Ulong OpenSession(SlotId slot, bool readWrite, SessionHandle& session);
  Ulong CloseSession(SessionHandle session);
  Ulong GetSessionInfo(SessionHandle session, SessionInfo& info);
  // C_Login(CKU_USER): a null `pin` for a protected authentication path.
  Ulong Login(SessionHandle session, const SecretString* utf8Pin);
  Ulong Logout(SessionHandle session);
  // Objects matching the template, at most `limit`.
  Ulong FindObjects(SessionHandle session, const std::vector<Attribute>& pattern, size_t limit,
                    std::vector<ObjectHandle>& found);
  // Reads the attributes' values: each length first, a length above
  // `maxValueBytes` is a failed read (kAnswerOutOfBounds).
  Ulong GetAttributes(SessionHandle session, ObjectHandle object, std::vector<Attribute>& values,
                      size_t maxValueBytes);
  Ulong CreateObject(SessionHandle session, const std::vector<Attribute>& attributes,
                     ObjectHandle& object);
  Ulong DestroyObject(SessionHandle session, ObjectHandle object);
  // C_SignInit + C_Sign; a signature longer than `maxSignature` fails.
  Ulong Sign(SessionHandle session, Ulong mechanism, ObjectHandle key,
             std::span<const uint8_t> data, size_t maxSignature, std::vector<uint8_t>& signature);

 private:
  explicit Module(std::shared_ptr<ModuleImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<ModuleImpl> impl_;
};

// ---- Loading in a child first ----
// A module enters a process only after a child made from `helper` loaded it:
// C_GetFunctionList, C_Initialize, the slot list, token information and
// C_Finalize. False, with `why`, when the child failed, died or ran past
// `timeoutSeconds` (it is killed then).
bool CheckModuleInChild(const std::string& helper, const std::string& modulePath,
                        int timeoutSeconds, std::string& why);

// The same for a vendor file-interface library: it opens and resolves `names`.
bool CheckVendorLibraryInChild(const std::string& helper, const std::string& path,
                               const std::vector<const char*>& names, int timeoutSeconds,
                               std::string& why);

// p11-kit's registered modules that carry the option "x-velumar-name", as
// the helper lists them in a child: name and absolute path (a relative name
// from p11-kit is taken in its module folder).
struct RegisteredModule {
  std::string name;
  std::string path;
};
std::vector<RegisteredModule> RegisteredModulesInChild(const std::string& helper,
                                                       int timeoutSeconds);

// The helper's side: 0 when the module passed the check (`why` otherwise),
// and the registered modules as "name<TAB>path" lines.
int RunModuleCheck(const std::string& modulePath, std::string& why);
int RunVendorCheck(const std::string& path, const std::vector<std::string>& names, std::string& why);
std::vector<RegisteredModule> ListRegisteredModules();

}  // namespace velumar::p11
