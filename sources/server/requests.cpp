/*
 * Builds the requests for a seal server, sends them and interprets the answers. Most calls collect
 * fields in a FormFields, which is encoded, posted and read back as a
 * "DataBegin::code::text::DataEnd" envelope into a ServerReply. Page seals and certificates go
 * through the same fetch but take the reply as it is. Each fetch makes its own HttpClient, and the
 * address, client options and common fields come from the caller's ServerContext. Results travel
 * back as values; only GetCurSeal shows messages to the user.
 */
#include "sources/server/requests.h"

#include <charconv>

#include "crypto/base64.h"
#include "platform/bytes.h"
#include "platform/settings_store.h"
#include "sources/config/config_reader.h"

namespace velumar::sources::server {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kBegin = "DataBegin::";
constexpr std::string_view kSuccess = "DataBegin::0";
constexpr std::string_view kEnd = "::DataEnd";
constexpr std::string_view kSeparator = "::";
// The payload of a success starts this far after the start of "DataBegin::0"
// (past the code 0 and its "::").
constexpr size_t kPayloadOffset = 14;

// The high half comes first: 0x2F becomes %2F.
void PercentByte(std::string& out, unsigned char b) {
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

// Explicit ASCII ranges keep the result independent of the locale.
bool IsFormSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '*';
}

// The length FormEncode gives `text`.
size_t FormEncodedSize(std::string_view text) {
  // Has to follow the same rules as FormEncode, or FormBody reserves too little and the body is
  // reallocated while being written. "a b/" counts 1 + 1 + 1 + 3 = 6, the length of "a+b%2F".
  size_t size = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    size += (IsFormSafe(c) || c == ' ') ? size_t{1} : size_t{3};
  }
  return size;
}

void FormEncode(std::string& out, std::string_view text) {
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up index the hex digits correctly.
    auto c = static_cast<unsigned char>(ch);
    if (IsFormSafe(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      PercentByte(out, c);
    }
  }
}

// A view only; the text must stay alive and unchanged while the span is in use.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One request as HttpFetch makes it, with the context's client options: 0
// with a reply; rc::kBadServerAddress for an empty URL; rc::kServerUnreachable
// for a URL not beginning with "http" (nothing is sent) or no reply.
int32_t Fetch(const ServerContext& context, std::string_view url, bool post,
              std::span<const uint8_t> body, HttpReply& reply, long* status = nullptr) {
  // Cleared first, so a failure does not leave an earlier reply with the caller.
  reply = HttpReply();
  if (url.empty()) return rc::kBadServerAddress;
  if (!BeginsWithHttp(url)) return rc::kServerUnreachable;
  HttpClient client(context.http);
  bool sent = post ? client.Post(url, body) : client.Get(url);
  // Read before `sent` is tested, so the caller also gets the status of a failed send. The two
  // early returns above leave `*status` untouched.
  if (status != nullptr) *status = client.status();
  if (!sent) return rc::kServerUnreachable;
  std::optional<HttpReply> got = client.ReadAll();
  if (!got) return rc::kServerUnreachable;
  reply = std::move(*got);
  return rc::kOk;
}

// One form POST to `url`, read as an envelope; the body is wiped once sent.
ServerReply PostForm(const ServerContext& context, const std::string& url, const FormFields& form) {
  std::string body = FormBody(form);
  HttpReply reply;
  int32_t code = Fetch(context, url, /*post=*/true, AsBytes(body), reply);
  WipeString(body);
  return ReadServerReply(code, reply);
}

std::optional<int32_t> ParseCode(std::string_view text) {
  int32_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, value);
  // The whole text has to be a number that fits: "12" and "-3" are accepted, while "", "12a", "+5"
  // and an overflowing value give nothing.
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

}  // namespace

// Nothing is put between the parts, so the address must already end with its slash.
std::string RequestUrl(const ServerContext& context, std::string_view requestName) {
  std::string url = context.address;
  url += requestName;
  url += context.suffix;
  return url;
}

FormFields::FormFields(std::initializer_list<std::pair<std::string, std::string>> fields)
    : fields_(fields) {}

// Field values may hold a password, so they are wiped before their memory is released; the names
// are not.
FormFields::~FormFields() {
  for (auto& [name, value] : fields_) WipeString(value);
}

void FormFields::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void FormFields::AddCommon(const ServerContext& context) {
  Add("MAC_ADD", context.machineIdentity);
  Add("CLIENT_SYSTEM", kClientSystem);
  // Left out when empty, whereas the two fields above are sent in any case.
  if (!context.additionalInfo.empty()) Add("ADDITTION_INFO", context.additionalInfo);
}

std::string FormBody(const FormFields& form) {
  // Sized once: a body that grew while a value was written would leave parts
  // of it (the login password) behind in the blocks it outgrew.
  size_t size = 0;
  for (const auto& [name, value] : form.fields()) {
    // The first field has no '&'. A=b and C=d count 3 + 4 = 7, the length of "A=b&C=d".
    size += (size == 0 ? 0 : 1) + FormEncodedSize(name) + 1 + FormEncodedSize(value);
  }
  std::string body;
  body.reserve(size);
  for (const auto& [name, value] : form.fields()) {
    if (!body.empty()) body += '&';
    FormEncode(body, name);
    body += '=';
    FormEncode(body, value);
  }
  return body;
}

std::string ServerReply::MessageOr(std::string_view fallback) const {
  return message ? *message : std::string(fallback);
}

// Classifies the reply as empty, success or refused, then fills in whichever of code, payload and
// message can be read. Missing parts stay unset and do not change the outcome.
ServerReply ReadServerReply(std::span<const uint8_t> reply) {
  ServerReply read;
  std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
  // The text ends at the first zero byte; without one, find gives npos and the whole reply is
  // kept.
  text = text.substr(0, text.find('\0'));
  if (text.empty()) {
    read.outcome = ReplyOutcome::kEmpty;
    return read;
  }
  size_t begin = text.find(kBegin);
  if (begin != std::string_view::npos) {
    size_t codeStart = begin + kBegin.size();
    size_t codeEnd = text.find(kSeparator, codeStart);
    if (codeEnd != std::string_view::npos) {
      // "DataBegin::12::text::DataEnd" gives 12. A code that is not a plain number leaves this
      // unset.
      read.code = ParseCode(text.substr(codeStart, codeEnd - codeStart));
    }
  }
  size_t success = text.find(kSuccess);
  if (success != std::string_view::npos) {
    read.outcome = ReplyOutcome::kSuccess;
    size_t payloadStart = success + kPayloadOffset;
    // A reply may stop right after the code, which puts the payload start past its end.
    if (payloadStart <= text.size()) {
      // "DataBegin::0::abc::DataEnd" gives "abc" from offset 14. In "DataBegin::0::DataEnd" the
      // end mark begins at offset 12, before the search starts, so it is a success without a
      // payload.
      size_t payloadEnd = text.find(kEnd, payloadStart);
      if (payloadEnd != std::string_view::npos) {
        read.payload = std::string(text.substr(payloadStart, payloadEnd - payloadStart));
      }
    }
    return read;
  }
  // Any other text that is not empty counts as refused, even one without an envelope; code and
  // message are then unset.
  read.outcome = ReplyOutcome::kRefused;
  if (begin != std::string_view::npos) {
    size_t separator = text.find(kSeparator, begin + kBegin.size());
    if (separator != std::string_view::npos) {
      size_t messageStart = separator + kSeparator.size();
      size_t messageEnd = text.find(kEnd, messageStart);
      // A message over the limit is dropped whole, not cut, so MessageOr returns the caller's
      // fallback.
      if (messageEnd != std::string_view::npos &&
          messageEnd - messageStart <= kMaxServerMessageBytes) {
        read.message = std::string(text.substr(messageStart, messageEnd - messageStart));
      }
    }
  }
  return read;
}

ServerReply ReadServerReply(int32_t fetchCode, const HttpReply& reply) {
  // A failed fetch gives a default reply, which keeps it apart from a server that answered with
  // nothing (kEmpty).
  if (fetchCode != rc::kOk) return ServerReply{};
  return ReadServerReply(reply.bytes());
}

ServerReply Login(const ServerContext& context, std::string_view user) {
  // A login is the key check with the user name sent as both serial and DN.
  return CheckKey(context, user, user);
}

namespace {

// KEY_SN, KEY_DN and the common fields, as the key check and the seal list send them.
ServerReply PostKeyForm(const ServerContext& context, std::string_view requestName,
                        std::string_view keySerial, std::string_view keyDn) {
  FormFields form;
  form.Add("KEY_SN", keySerial);
  form.Add("KEY_DN", keyDn);
  form.AddCommon(context);
  return PostForm(context, RequestUrl(context, requestName), form);
}

}  // namespace

ServerReply CheckKey(const ServerContext& context, std::string_view keySerial,
                     std::string_view keyDn) {
  return PostKeyForm(context, "GetVerifyData", keySerial, keyDn);
}

SealListReply GetSealList(const ServerContext& context, std::string_view keySerial,
                          std::string_view keyDn) {
  SealListReply list;
  list.reply = PostKeyForm(context, "GetSealList", keySerial, keyDn);
  // The entries stay empty on any failure, so callers look at `reply` to tell that from a list
  // without seals.
  if (list.reply.succeeded() && list.reply.payload) {
    list.entries = ParseSealList(*list.reply.payload);
  }
  return list;
}

// The context's address wins; the registry is asked only when that is empty, and a null registry
// then gives an empty address.
std::string CurSealAddress(const ServerContext& context, settings::SettingsStore* registry) {
  if (!context.address.empty()) return context.address;
  if (registry == nullptr) return {};
  return RegistryServerAddress(*registry);
}

CurSealReply RequestCurSeal(const ServerContext& context, settings::SettingsStore* registry,
                            const CurSealRequest& request) {
  CurSealReply result;
  // Works on a copy, so an address found in the registry does not change the caller's context.
  ServerContext target = context;
  target.address = CurSealAddress(context, registry);
  // Returns before `sent` is set, which is how GetCurSeal knows to stop without a message.
  if (target.address.empty()) return result;
  FormFields form;
  form.Add("S_ID", request.sealId);
  form.Add("KEY_SN", request.keySerial);
  if (!request.keyDn.empty()) form.Add("KEY_DN", request.keyDn);
  // Added by hand instead of through AddCommon, so MAC_ADD and CLIENT_SYSTEM are not part of this
  // request.
  if (!context.additionalInfo.empty()) form.Add("ADDITTION_INFO", context.additionalInfo);
  result.sent = true;
  result.reply = PostForm(target, RequestUrl(target, "GetCurSeal"), form);
  if (result.reply.succeeded() && result.reply.payload) {
    std::vector<uint8_t> decoded = crypto::Base64Decode(*result.reply.payload);
    static constexpr std::string_view kMarker = "LAES";
    std::string_view view(reinterpret_cast<const char*>(decoded.data()), decoded.size());
    size_t marker = view.find(kMarker);
    if (marker != std::string_view::npos) {
      // Drops whatever precedes the marker, so seal data begins with it: a marker at offset 3 of
      // 100 bytes leaves 97. Without a marker the seal data stays empty.
      result.sealData.assign(decoded.begin() + static_cast<std::ptrdiff_t>(marker), decoded.end());
    }
  }
  return result;
}

std::optional<std::vector<uint8_t>> GetCurSeal(const ServerContext& context,
                                               settings::SettingsStore* registry,
                                               const CurSealRequest& request,
                                               const ServerMessages& messages) {
  CurSealReply got = RequestCurSeal(context, registry, request);
  if (!got.sent) return std::nullopt;
  // The boxes belong to the control's window.
  auto show = [&](std::string text, std::string_view titleUtf8, ui::Icon icon) {
    // Expects `text` already in the ANSI code page and converts only the title from UTF-8.
    ui::MessageBoxRequest box;
    box.text = std::move(text);
    box.title = messages.ansi.FromUtf8(titleUtf8);
    box.icon = icon;
    box.owner = ui::Owner::Control;
    messages.ui.ShowMessage(box);
  };
  const ServerReply& reply = got.reply;
  if (reply.outcome == ReplyOutcome::kNoReply) {
    show(messages.ansi.FromUtf8("读取远程印章出错!"), "警告", ui::Icon::Warning);
    return std::nullopt;
  }
  if (reply.outcome == ReplyOutcome::kEmpty) {
    show(messages.ansi.FromUtf8("你没有权限盖章"), "权限错误", ui::Icon::None);
  }
  if (!reply.succeeded()) {
    // The server's message is shown with its bytes unchanged; only the fallback is converted.
    show(reply.MessageOr(messages.ansi.FromUtf8("与服务器交互失败，确认印章服务器已经启动。")),
         "加盖印章", ui::Icon::None);
    return std::nullopt;
  }
  // The server reported success but sent no usable seal data; this ends without a message.
  if (got.sealData.empty()) return std::nullopt;
  return std::move(got.sealData);
}

void SendSealLog(const ServerContext& context, const SealLogEntry& entry) {
  // Without an address the log entry is silently dropped.
  if (context.address.empty()) return;
  FormFields form;
  if (!entry.userId.empty()) form.Add("USER_ID", entry.userId);
  form.Add("KEY_SN", entry.keySerial);
  form.Add("KEY_DN", entry.keyDn);
  form.Add("SEAL_ID", entry.sealId);
  form.Add("DOC_ID", entry.docId);
  form.Add("LOG_TYPE", entry.type == LogType::kPlacement ? "3" : "4");
  // "0" stands for done and "1" for not done.
  form.Add("LOG_VALUE", entry.done ? "0" : "1");
  if (!entry.objectId.empty()) form.Add("OBJ_ID", entry.objectId);
  form.AddCommon(context);
  // These two are optionals: a value that is present but empty is still sent, unlike an empty user
  // or object id.
  if (entry.clientText) form.Add("CLIENT_STR", *entry.clientText);
  if (entry.signData) form.Add("SIGN_DATA", *entry.signData);
  // The reply is ignored, so callers do not learn whether the entry was logged.
  PostForm(context, RequestUrl(context, "SealLog"), form);
}

ServerReply RegisterDocument(const ServerContext& context, const DocumentRequest& request) {
  FormFields form;
  form.Add("DOC_CONTENT", request.content);
  form.Add("DOC_TYPE", "5");
  // The key fields are left out when empty; the document fields are sent even then.
  if (!request.keySerial.empty()) form.Add("KEY_SN", request.keySerial);
  if (!request.keyDn.empty()) form.Add("KEY_DN", request.keyDn);
  form.Add("DOC_ID", request.docId);
  form.Add("DOC_TITLE", request.title);
  form.AddCommon(context);
  return PostForm(context, RequestUrl(context, "GetDocID"), form);
}

int32_t DocumentResult(const ServerReply& reply) {
  switch (reply.outcome) {
    case ReplyOutcome::kNoReply:
    case ReplyOutcome::kEmpty:
      return rc::kUnknownError;
    case ReplyOutcome::kSuccess:
      return rc::kOk;
    case ReplyOutcome::kRefused:
      return reply.code.value_or(rc::kOk);
  }
  // Reached only for a value outside the enumerators above. Having no default label lets compilers
  // warn when one is added.
  return rc::kUnknownError;
}

PageSealsReply RequestPageSeals(const ServerContext& context, const PageSealsRequest& request) {
  FormFields form;
  if (!request.keySerial.empty()) form.Add("CertSerial", request.keySerial);
  if (!request.ownerName.empty()) form.Add("CertSubject", request.ownerName);
  form.Add("Operation", "0");
  form.Add("SealID", request.remoteId);
  form.Add("Computer", context.machineIdentity);
  std::string body = FormBody(form);
  HttpReply reply;
  PageSealsReply result;
  // Posts to the bare address, without a request name or suffix.
  result.code = Fetch(context, context.address, /*post=*/true, AsBytes(body), reply);
  // Taken through c_str(), so the text ends at the first zero byte.
  if (result.code == rc::kOk) result.text = std::string(reply.c_str());
  return result;
}

std::string CertificateUrl(const ServerContext& context, std::string_view certUser,
                           const text::AnsiCodec& ansi) {
  auto encode = [&ansi](std::string& out, std::string_view ansiText, std::string_view alsoEncoded) {
    std::string utf8 = ansi.ToUtf8(ansiText);
    for (char ch : utf8) {
      auto b = static_cast<unsigned char>(ch);
      // Spaces, control bytes and non-ASCII bytes are percent-encoded, plus the characters the
      // caller lists. A space becomes %20 here, not '+' as in a form body.
      if (b <= 0x20 || b >= 0x7F || alsoEncoded.find(static_cast<char>(b)) != std::string::npos) {
        PercentByte(out, b);
      } else {
        out += static_cast<char>(b);
      }
    }
  };
  std::string url;
  // With no extra characters listed, the address keeps its slashes, and escapes already in it are
  // not encoded twice.
  encode(url, context.address, {});
  url += "certsrv/";
  // Delimiters are encoded too, so the name stays one path segment: "a b/c" becomes "a%20b%2Fc".
  encode(url, certUser, "/?#%&+;=");
  url += ".pfx";
  return url;
}

// Checks only the outer DER shape: one sequence spanning the whole input, holding the integer 3
// and then a sequence that starts with a non-empty object identifier. Passing says nothing about
// the password or the contents further in.
bool LooksLikePfx(std::span<const uint8_t> bytes) {
  bytes::Reader reader(bytes);
  // One DER element: its tag and the span of its contents.
  auto element = [](bytes::Reader& r, uint8_t expectedTag, std::span<const uint8_t>& contents) {
    uint8_t tag = 0, first = 0;
    if (!r.U8(tag) || tag != expectedTag || !r.U8(first)) return false;
    size_t length = first;
    // A first byte below 0x80 is the length itself. Otherwise its low 7 bits count the big-endian
    // length bytes that follow: 82 01 0A means 0x010A = 266. A count of 0 (indefinite length) or
    // above 4 is refused.
    if ((first & 0x80) != 0) {
      size_t count = first & 0x7F;
      if (count == 0 || count > 4) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) {
        uint8_t b = 0;
        if (!r.U8(b)) return false;
        length = (length << 8) | b;
      }
    }
    return r.Bytes(length, contents);
  };
  constexpr uint8_t kSequence = 0x30, kInteger = 0x02, kObjectId = 0x06;
  std::span<const uint8_t> pfx, version, authSafe, contentType;
  // Bytes left over after the outer sequence also fail the check.
  if (!element(reader, kSequence, pfx) || reader.remaining() != 0) return false;
  bytes::Reader inner(pfx);
  if (!element(inner, kInteger, version) || version.size() != 1 || version[0] != 3) return false;
  if (!element(inner, kSequence, authSafe)) return false;
  bytes::Reader content(authSafe);
  return element(content, kObjectId, contentType) && !contentType.empty();
}

PfxReply FetchCertificate(const ServerContext& context, std::string_view certUser,
                          const text::AnsiCodec& ansi) {
  PfxReply result;
  std::string url = CertificateUrl(context, certUser, ansi);
  HttpReply reply;
  if (Fetch(context, url, /*post=*/false, {}, reply, &result.status) != rc::kOk) return result;
  result.bytes = reply.size();
  // Stands until every check has passed and the copy has been made; a failed copy leaves it in
  // place too.
  result.outcome = PfxOutcome::kErrorPage;
  std::string_view text = reply.text();
  // Both tags must occur, in lower case, for the reply to count as a page.
  bool htmlPage = text.find("<html>") != std::string_view::npos &&
                  text.find("<head>") != std::string_view::npos;
  // The size limit is tested before the DER check, so an oversized reply is not parsed.
  bool ok = result.status >= 200 && result.status < 300 && reply.size() <= kMaxPfxBytes &&
            !htmlPage && LooksLikePfx(reply.bytes());
  if (ok) {
    if (std::optional<LockedBytes> copy = LockedBytes::CopyOf(reply.bytes())) {
      result.pfx = std::move(*copy);
      result.outcome = PfxOutcome::kPfx;
    }
  }
  // The reply may hold a private key, so it is wiped whether or not it was accepted. This has to
  // follow the copy, which reads from it.
  reply.Wipe();
  return result;
}

}  // namespace velumar::sources::server
