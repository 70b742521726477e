// The control's side of the seal server: request addresses, the form body,
// the one reader of reply envelopes and one function per request.
//
// Every request is a form POST (the certificate fetch a GET) through a fresh
// HttpClient; nothing is kept between requests. A request function builds its
// fields in the order the server expects, sends them and reads the reply; it
// does not show anything unless its comment says so, so tools (the server's
// probe) and the control share the same code. Texts are ANSI (the process
// code page), as inside the control.
//
// Reply envelope: "DataBegin::" code "::" payload "::DataEnd".
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/dialogs/seal_list.h"
#include "sources/http_client.h"

namespace velumar::settings {
class SettingsStore;
}

namespace velumar::sources::server {

inline constexpr size_t kServerAddressBytes = 259;
inline constexpr size_t kPageSuffixBytes = 15;
// A server message longer than this falls back to the caller's default text.
inline constexpr size_t kMaxServerMessageBytes = 1022;
// A certificate reply larger than this is not taken as a PFX.
inline constexpr size_t kMaxPfxBytes = size_t{1} << 20;
// CLIENT_SYSTEM of every request.
inline constexpr char kClientSystem[] = "5";

// What every request needs to know about the server and this machine.
struct ServerContext {
  std::string address;          // empty: no server (requests are not sent)
  std::string suffix = ".jsp";  // appended after every request name
  std::string machineIdentity;  // MAC_ADD and Computer
  // ADDITTION_INFO, sent when not empty. After a dialog login it holds the
  // password: borrowed, never copied out of the caller's secret storage
  // except into the request body, which is wiped once sent.
  std::string_view additionalInfo;
  HttpOptions http = HttpOptions::FromSettings();
};

// ---- addresses and form bodies ----

// address + request name + suffix ("…GetSealList.jsp").
std::string RequestUrl(const ServerContext& context, std::string_view requestName);

// Form fields in the order they are added. Values are wiped when the form
// goes (they may hold the login password).
class FormFields {
 public:
  FormFields() = default;
  FormFields(std::initializer_list<std::pair<std::string, std::string>> fields);
  ~FormFields();
  FormFields(const FormFields&) = delete;
  FormFields& operator=(const FormFields&) = delete;
  FormFields(FormFields&&) = default;

  void Add(std::string_view name, std::string_view value);
  // MAC_ADD, CLIENT_SYSTEM and, when not empty, ADDITTION_INFO.
  void AddCommon(const ServerContext& context);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The body of a form: name=value joined by "&", each byte other than
// letters, digits and - _ . * written as "%" and two upper-case hex digits,
// a space as "+". Bytes are sent as they are (GBK stays GBK).
std::string FormBody(const FormFields& form);

// ---- replies ----

enum class ReplyOutcome {
  kNoReply,  // the request failed, or nothing came back
  kEmpty,    // a reply with no text before its first NUL
  kRefused,  // text without "DataBegin::0"
  kSuccess,  // "DataBegin::0" anywhere in the text
};

struct ServerReply {
  ReplyOutcome outcome = ReplyOutcome::kNoReply;
  // The number between "DataBegin::" and the next "::", when it is one.
  std::optional<int32_t> code;
  // A refusal's message: the text after the first "::" that follows
  // "DataBegin::" up to the next "::DataEnd", when both are there and it
  // holds at most kMaxServerMessageBytes bytes.
  std::optional<std::string> message;
  // A success's payload: from 14 bytes after the start of "DataBegin::0" up
  // to the first "::DataEnd" after that; none without that end.
  std::optional<std::string> payload;

  bool succeeded() const { return outcome == ReplyOutcome::kSuccess; }
  // The server's message, or `fallback` when it gave none.
  std::string MessageOr(std::string_view fallback) const;
};

// Reads a reply text (the bytes before its first NUL are the text).
ServerReply ReadServerReply(std::span<const uint8_t> reply);
// The same for HttpFetch's answer: anything but 0 is no reply.
ServerReply ReadServerReply(int32_t fetchCode, const HttpReply& reply);

// ---- requests ----

// GetVerifyData as a login: KEY_SN = KEY_DN = the user name.
ServerReply Login(const ServerContext& context, std::string_view user);

// GetVerifyData as a key check before a placement.
ServerReply CheckKey(const ServerContext& context, std::string_view keySerial,
                     std::string_view keyDn);

struct SealListReply {
  ServerReply reply;
  // The payload's entries (ParseSealList); empty unless the reply succeeded
  // and had a payload.
  std::vector<SealListEntry> entries;
};
// GetSealList for the key (a user name on servers that list by user).
SealListReply GetSealList(const ServerContext& context, std::string_view keySerial,
                          std::string_view keyDn);

struct CurSealRequest {
  std::string sealId;
  std::string keySerial;  // sent even when empty
  std::string keyDn;      // sent only when not empty
};
struct CurSealReply {
  bool sent = false;  // false: no server address, nothing sent
  ServerReply reply;
  // A success's payload decoded from base64, from its first "LAES" to the
  // end; empty when the payload is missing or holds no "LAES".
  std::vector<uint8_t> sealData;
};
// The address GetCurSeal goes to: the context's, else the user's registry
// value "HttpAddr" when it begins with "http:" or "https:"; else empty.
std::string CurSealAddress(const ServerContext& context, settings::SettingsStore* registry);
// GetCurSeal without messages: S_ID, KEY_SN, [KEY_DN], [ADDITTION_INFO]
// (no MAC_ADD or CLIENT_SYSTEM), posted to CurSealAddress + "GetCurSeal" + suffix.
CurSealReply RequestCurSeal(const ServerContext& context, settings::SettingsStore* registry,
                            const CurSealRequest& request);

// Where GetCurSeal's message boxes go (they are owned by the control's window).
struct ServerMessages {
  ui::UiServices& ui;
  const text::AnsiCodec& ansi;
};
// GetCurSeal with its messages: no reply "读取远程印章出错!" (警告); an empty
// reply "你没有权限盖章" (权限错误); a refusal the server's message or
// "与服务器交互失败，确认印章服务器已经启动。" (加盖印章). The seal data, or
// nothing (also silently when no address is known or the data has no "LAES").
std::optional<std::vector<uint8_t>> GetCurSeal(const ServerContext& context,
                                               settings::SettingsStore* registry,
                                               const CurSealRequest& request,
                                               const ServerMessages& messages);

enum class LogType { kPlacement, kRemoval };
struct SealLogEntry {
  std::string userId;  // USER_ID, sent when not empty
  std::string keySerial;
  std::string keyDn;
  std::string sealId;
  std::string docId;
  LogType type = LogType::kPlacement;
  bool done = true;                       // LOG_VALUE "0" done, "1" not done
  std::string objectId;                   // OBJ_ID, sent when not empty
  std::optional<std::string> clientText;  // CLIENT_STR
  std::optional<std::string> signData;    // SIGN_DATA (removal log with the store data)
};
// SealLog: the reply is read and dropped; nothing is ever shown. Not sent
// without a server address.
void SendSealLog(const ServerContext& context, const SealLogEntry& entry);

struct DocumentRequest {
  std::string docId;
  std::string title;
  std::string content;
  std::string keySerial;  // sent when not empty
  std::string keyDn;      // sent when not empty
};
// GetDocID.
ServerReply RegisterDocument(const ServerContext& context, const DocumentRequest& request);
// SetDocID's result for a GetDocID reply: 0 for a success and for any other
// non-empty reply but a refusal envelope, which gives its code; the unknown
// error (-142) for no reply or an empty one.
int32_t DocumentResult(const ServerReply& reply);

struct PageSealsRequest {
  std::string remoteId;   // SealID
  std::string keySerial;  // CertSerial, sent when not empty
  std::string ownerName;  // CertSubject, sent when not empty
};
struct PageSealsReply {
  int32_t code = 0;  // HttpFetch's code: 0 with a reply
  std::string text;  // the reply up to its first NUL (base64 page data)
};
// The page-seals request, posted to the server address itself (no request
// name, no suffix, no common fields).
PageSealsReply RequestPageSeals(const ServerContext& context, const PageSealsRequest& request);

// address + "certsrv/" + user + ".pfx", percent-encoded: bytes outside ASCII
// go out as the UTF-8 of their characters, every byte up to and including the
// space is encoded, and in the user name also / ? # % & + ; =.
std::string CertificateUrl(const ServerContext& context, std::string_view certUser,
                           const text::AnsiCodec& ansi);
// True when the bytes are a PKCS#12 outer structure: a DER SEQUENCE spanning
// all of them whose version is 3 and whose next element is a SEQUENCE
// starting with an OBJECT IDENTIFIER.
bool LooksLikePfx(std::span<const uint8_t> bytes);

enum class PfxOutcome { kPfx, kErrorPage, kNoReply };
struct PfxReply {
  PfxOutcome outcome = PfxOutcome::kNoReply;
  long status = 0;   // HTTP status of the reply
  size_t bytes = 0;  // reply size
  LockedBytes pfx;   // the PFX (kPfx only)
};
// The certificate fetch. A reply is a PFX only with a 2xx status, the
// PKCS#12 outer structure, at most kMaxPfxBytes bytes and not both "<html>"
// and "<head>" in it; any other reply is an error page.
PfxReply FetchCertificate(const ServerContext& context, std::string_view certUser,
                          const text::AnsiCodec& ansi);

}  // namespace velumar::sources::server
