/*
 * Gets a seal ready for placing, with AcquirePlacementSeal driving the steps. PrepareSigner fills
 * in the identity first, because the server requests send its serial and DN. Each source then
 * tries to fill context.sealData, and the next one runs only while that is still empty. The
 * loading helpers return false to stop and true to go on, so true does not mean that data was
 * found. Once there is data, the seal time is taken, Decode reads the picture and may replace the
 * data, and SignSealPlacement signs what Decode left.
 */
#include "sources/placement/placement_load.h"

#include <algorithm>
#include <cctype>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "sources/dialogs/seal_list.h"

namespace velumar::sources::placement {

namespace {

constexpr std::string_view kMarker = "LAES";
constexpr std::string_view kListSeparator = "V*+";
constexpr std::string_view kLineEnd = "\r\n";

enum class Box { kPlain, kError, kWarning, kErrorOnTop };

void Show(PlacementEnvironment& env, std::string_view utf8Text, const char* utf8Title, Box box) {
  // Without a UI or a codec nothing is shown, and the caller's return value is then the only sign
  // of the failure.
  if (env.ui == nullptr || env.ansi == nullptr) return;
  ui::MessageBoxRequest r;
  r.text = env.ansi->FromUtf8(utf8Text);
  r.title = env.ansi->FromUtf8(utf8Title);
  r.buttons = ui::Buttons::Ok;
  r.owner = ui::Owner::None;
  if (box == Box::kError || box == Box::kErrorOnTop) r.icon = ui::Icon::Error;
  if (box == Box::kWarning) r.icon = ui::Icon::Warning;
  if (box == Box::kErrorOnTop) r.topmost = r.taskModal = true;
  env.ui->ShowMessage(r);
}

// A return code's text as an "error" box; the user's own cancel shows nothing.
void ShowCode(PlacementEnvironment& env, int32_t code, const char* utf8Title) {
  if (code == rc::kCancelled) return;
  Show(env, rc::ReturnCodeTextUtf8(code), utf8Title, Box::kErrorOnTop);
}

// The server's message as ANSI text, or the UTF-8 fallback converted.
void ShowServerMessage(PlacementEnvironment& env, const server::ServerReply& reply,
                       const char* utf8Fallback, const char* utf8Title) {
  if (env.ui == nullptr || env.ansi == nullptr) return;
  ui::MessageBoxRequest r;
  r.text = reply.MessageOr(env.ansi->FromUtf8(utf8Fallback));
  r.title = env.ansi->FromUtf8(utf8Title);
  env.ui->ShowMessage(r);
}

// With a codec its code page goes to CutAnsi; without one the cut counts plain bytes and can split
// a double-byte character.
std::string Cut(std::string_view s, size_t maxBytes, const PlacementEnvironment& env) {
  std::string text(s);
  if (env.ansi == nullptr) return text.substr(0, std::min(text.size(), maxBytes));
  return text::CutAnsi(text, maxBytes, env.ansi->codePage());
}

// The bytes from the first "LAES" on; nothing without one.
std::optional<std::vector<uint8_t>> FromMarker(std::span<const uint8_t> bytes) {
  // Bytes in front of the marker are dropped: "xxLAES..." gives a copy that starts at index 2.
  auto it = std::search(bytes.begin(), bytes.end(), kMarker.begin(), kMarker.end());
  if (it == bytes.end()) return std::nullopt;
  return std::vector<uint8_t>(it, bytes.end());
}

std::optional<std::vector<uint8_t>> FromBase64(std::string_view text) {
  std::vector<uint8_t> decoded = crypto::Base64Decode(text);
  return FromMarker(decoded);
}

// Only `s` is folded, so `prefix` must be given in lower case. The cast keeps bytes above 0x7F
// from reaching tolower as negative values, which is undefined.
bool BeginsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// GetCurSeal for `sealId`; a seal that arrives makes the id the context's.
void FetchById(SealLoadContext& context, const std::string& sealId, PlacementEnvironment& env) {
  if (!env.curSeal) return;
  std::optional<std::vector<uint8_t>> data =
      env.curSeal({sealId, context.keySerial, context.keyDn});
  // A failed fetch leaves the context as it was; callers notice it by sealData still being empty.
  if (!data || data->empty()) return;
  context.sealData = std::move(*data);
  context.sealId = sealId;
  context.fromServer = true;
}

constexpr char kRemoteSealError[] = "读取远程印章出错,您可能没有盖章权限，请联系管理员!";
constexpr char kRemoteListError[] = "读取远程印章列表出错,您可能没有盖章权限，请联系管理员!";

// The source text (step 2). False when loading stops.
bool LoadSource(SealLoadContext& context, std::string_view source, PlacementEnvironment& env) {
  // Also matches https, in upper or lower case. The two prefixes tested below must match exactly.
  if (BeginsWithNoCase(source, "http")) {
    HttpReply reply;
    int32_t code = env.httpGet ? env.httpGet(std::string(source), reply) : rc::kServerUnreachable;
    // An empty reply with code 0 is also a failure and is reported as an unreachable server.
    if (code != 0 || reply.empty()) {
      ShowCode(env, code != 0 ? code : rc::kServerUnreachable, "无法获取指定印章");
      return false;
    }
    // The raw body is searched first and its Base64 reading second. If neither holds the marker,
    // sealData stays empty and true is returned, so the later sources still get their turn.
    std::optional<std::vector<uint8_t>> data = FromMarker(reply.bytes());
    if (!data) data = FromBase64(reply.text());
    if (data) context.sealData = std::move(*data);
    return true;
  }
  if (source.starts_with("STRDATA:")) {
    std::optional<std::vector<uint8_t>> data = FromBase64(source.substr(8));
    if (!data) {
      Show(env, "无效的印章数据!", "警告", Box::kError);
      return false;
    }
    context.sealData = std::move(*data);
    return true;
  }
  if (source.starts_with("SEAL_SID:")) {
    std::string id = Cut(source.substr(9), kSealIdBytes, env);
    // When one of these conditions fails no request is sent, and the empty sealData below ends
    // loading with the same warning as a failed fetch.
    if (!id.empty() && !env.serverAddress.empty() && env.Option(option::kServerMode)) {
      FetchById(context, id, env);
    }
    if (context.sealData.empty()) {
      Show(env, kRemoteSealError, "警告", Box::kWarning);
      return false;
    }
    return true;
  }
  // No source text is not an error: the server list, the token and the file dialog can still
  // supply the seal.
  if (source.empty()) return true;
  std::optional<std::vector<uint8_t>> bytes =
      env.readNamedFile ? env.readNamedFile(std::string(source)) : std::nullopt;
  if (!bytes) {
    Show(env, "无效的印章文件!", "警告", Box::kError);
    return false;
  }
  // File bytes are taken whole, without a search for the marker, so the decoders see the file from
  // its first byte.
  context.sealData = std::move(*bytes);
  return true;
}

// The server's list of the user's seals (step 4). False when loading stops.
bool LoadFromList(SealLoadContext& context, PlacementEnvironment& env) {
  // With both options set neither the token nor the file dialog will run after this step, so a
  // missing reply is reported here; otherwise it is passed over silently.
  bool strict = env.Option(option::kNoFallBack) && env.Option(option::kNoTokenSeal);
  server::ServerReply reply = env.sealList ? env.sealList(context.keySerial, context.keyDn)
                                           : server::ServerReply{};
  if (reply.outcome == server::ReplyOutcome::kNoReply) {
    if (strict) Show(env, kRemoteListError, "警告", Box::kWarning);
    return true;
  }
  if (reply.outcome == server::ReplyOutcome::kEmpty) Show(env, "你没有权限盖章", "权限错误", Box::kPlain);
  if (!reply.succeeded()) {
    ShowServerMessage(env, reply, "与服务器交互失败，确认印章服务器已经启动。", "加盖印章");
    return false;
  }
  if (!reply.payload) {
    Show(env, "未发现您有权限的印章。", "提示", Box::kPlain);
    return false;
  }
  const std::string& list = *reply.payload;
  std::string id;
  // A separator with a line end somewhere after it means entries to choose from. In
  // "S1V*+Name\r\n" the separator is at 2 and the search from 5 finds the line end at 9, so the
  // dialog opens. In "S1\r\n" there is no separator, and the first line, "S1", is the id itself.
  size_t separator = list.find(kListSeparator);
  if (separator != std::string::npos &&
      list.find(kLineEnd, separator + kListSeparator.size()) != std::string::npos) {
    if (env.ui != nullptr && env.ansi != nullptr) {
      id = RemoteSealListDialog(*env.ui, *env.ansi, list, env.ownerWindow).value_or("");
    }
  } else if (size_t end = list.find(kLineEnd); end != std::string::npos) {
    id = Cut(std::string_view(list).substr(0, end), kSealIdBytes, env);
  }
  // A cancelled dialog also ends up here. The warning does not stop loading, so the token and the
  // file dialog may still follow.
  if (id.empty()) {
    Show(env, kRemoteListError, "警告", Box::kWarning);
    return true;
  }
  FetchById(context, id, env);
  return true;
}

// The open-file dialog (step 6). False when loading stops.
bool LoadPicked(SealLoadContext& context, PlacementEnvironment& env) {
  if (env.ui == nullptr || env.ansi == nullptr) return true;
  ui::OpenFileRequest request;
  request.title = env.ansi->FromUtf8("打开印章文件");
  request.filters = {{env.ansi->FromUtf8("图章文件(*.sel)"), "*.sel"}, {"All Files", "*.*"}};
  std::optional<std::string> path = env.ui->OpenFile(request);
  // Cancelling returns true with sealData still empty; the caller's final check for data turns
  // that into a failure.
  if (!path || path->empty()) return true;
  std::optional<std::vector<uint8_t>> bytes =
      env.readPickedFile ? env.readPickedFile(*path) : std::nullopt;
  if (!bytes) {
    Show(env, "打开文件错误", "错误", Box::kPlain);
    return false;
  }
  context.sealData = std::move(*bytes);
  return true;
}

bool Decode(SealLoadContext& context, PlacementEnvironment& env) {
  // The fallback has no UI, so with it the decoders show nothing and a password dialog counts as
  // cancelled.
  SealServices fallback;
  SealServices& services = env.decodeServices != nullptr ? *env.decodeServices : fallback;
  std::string id;
  // An id already known from the server is kept. Otherwise the decoder writes to a local, so a
  // failed decode leaves context.sealId untouched.
  std::string* idOut = context.sealId.empty() ? &id : nullptr;
  context.keyCache.valid = false;
  SealStoreOptions options{.pick = true, .check = true, .messages = true};
  if (DecodeSealStore(context.sealData, context.decoded, idOut, options, &context.keyCache,
                      services)) {
    if (idOut != nullptr) context.sealId = id;
    return true;
  }
  // The data was not accepted as a store, so it is tried as single-seal data, starting from a
  // fresh cache so that no earlier key is used.
  context.keyCache = SealKeyCache();
  if (!DecodeSingleSeal(context.sealData, context.decoded, idOut, &context.keyCache, true,
                        services)) {
    return false;
  }
  if (idOut != nullptr) context.sealId = id;
  return true;
}

}  // namespace

// Serial and owner both get the user's name, cut by bytes. These values last when PrepareSigner
// returns early because signing at placement is off; otherwise it replaces them with the signer's.
SealLoadContext SealLoadContext::ForUser(std::string_view currentUser) {
  SealLoadContext c;
  c.keySerial = std::string(currentUser.substr(0, std::min(currentUser.size(), kKeySerialBytes)));
  c.ownerName = std::string(currentUser.substr(0, std::min(currentUser.size(), kOwnerNameBytes)));
  return c;
}

// The lambdas hold `session` by reference, so it must outlive the returned object and every copy
// of it.
PlacementSigner PlacementSigner::Of(crypto::SignerSession& session) {
  PlacementSigner s;
  s.detectToken = [&session] { return session.DetectToken(); };
  s.readIdentity = [&session](crypto::SignerIdentity& id) {
    return session.ReadSignerIdentity(id);
  };
  s.readCertificate = [&session](crypto::SignerCertificate& c) {
    return session.ReadSignerCertificate(c);
  };
  s.readTokenSeal = [&session](std::vector<uint8_t>& seal) {
    return session.ReadTokenSealObject(seal);
  };
  s.signDigest = [&session](std::span<const uint8_t> digest) -> std::vector<uint8_t> {
    crypto::PreparedSigner prepared;
    size_t length = session.PreparePkcs7Signer(prepared);
    if (length == 0) return {};
    return session.EncodePkcs7Signature(digest, length, prepared);
  };
  return s;
}

bool PrepareSigner(SealLoadContext& context, PlacementEnvironment& env) {
  if (env.Option(option::kNoSigningAtPlacement)) return true;
  // Must come before detectToken, so that a PFX fetched here can already serve as the signer.
  if (env.fetchSignerPfx) env.fetchSignerPfx();
  int32_t code = env.signer.detectToken ? env.signer.detectToken() : rc::kNoSigner;
  if (code != 0) {
    ShowCode(env, code, "获取证书过程错误");
    return false;
  }
  crypto::SignerIdentity identity;
  code = env.signer.readIdentity ? env.signer.readIdentity(identity) : rc::kNoSigner;
  if (code != 0) {
    ShowCode(env, code, "获取证书信息错误");
    return false;
  }
  context.keySerial = Cut(identity.serialText, kKeySerialBytes, env);
  context.ownerName = Cut(identity.subjectName, kOwnerNameBytes, env);
  context.keyDn = Cut(identity.subjectDn, kKeyDnBytes, env);
  crypto::SignerCertificate certificate;
  code = env.signer.readCertificate ? env.signer.readCertificate(certificate) : rc::kNoSigner;
  if (code != 0) {
    ShowCode(env, code, "获取证书数据错误");
    return false;
  }
  if (context.keySerial.empty()) {
    Show(env, "获取证书失败，请确认您有操作权限!", "错误", Box::kPlain);
    return false;
  }
  // The certificate user replaces serial and owner only after the signer's own serial proved
  // non-empty; the DN stays the signer's.
  if (!env.certUser.empty() && env.pfxPathSet) {
    context.keySerial = Cut(env.certUser, kKeySerialBytes, env);
    context.ownerName = Cut(env.certUser, kOwnerNameBytes, env);
  }
  context.certificate = std::move(certificate.der);
  // The server checks the key only in server mode, with an address and a callback set and no
  // certificate user.
  if (env.serverAddress.empty()) return true;
  if (!env.certUser.empty()) return true;
  if (!env.Option(option::kServerMode) || !env.checkKey) return true;
  server::ServerReply reply = env.checkKey(context.keySerial, context.keyDn);
  switch (reply.outcome) {
    case server::ReplyOutcome::kSuccess:
    // No reply counts as a pass, so an unreachable server does not block placement at this point.
    case server::ReplyOutcome::kNoReply:
      return true;
    case server::ReplyOutcome::kEmpty:
      Show(env, "获取服务器用户证书失败", "提示", Box::kPlain);
      return false;
    case server::ReplyOutcome::kRefused:
      ShowServerMessage(env, reply, "获取服务器用户证书失败，请核实。", "获取证书信息");
      return false;
  }
  return false;
}

std::array<uint8_t, 20> PlacementDigest(std::span<const uint8_t> data, time_t sealTime) {
  crypto::Sha1Stream sha;
  sha.Update(data);
  uint32_t t = static_cast<uint32_t>(sealTime);
  // Shifting makes the byte order independent of the machine: 0x12345678 is hashed as 78 56 34 12.
  // Only the low 32 bits of the time take part.
  uint8_t le[4] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8),
                   static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 24)};
  sha.Update(std::span<const uint8_t>(le, 4));
  return sha.Finish();
}

// Reads context.sealTime, so that must be set before the call. On failure the signature fields
// keep their earlier values; a signature of 65535 bytes is still accepted, one of 65536 is not.
bool SignSealPlacement(SealLoadContext& context, std::span<const uint8_t> data,
                       PlacementEnvironment& env) {
  std::array<uint8_t, 20> digest = PlacementDigest(data, context.sealTime);
  if (!env.signer.signDigest) return false;
  std::vector<uint8_t> signature = env.signer.signDigest(digest);
  // A signature is stored with a 16-bit length: a longer one is a failure.
  if (signature.empty() || signature.size() > 0xFFFF) return false;
  context.signature = std::move(signature);
  context.signatureSigned = true;
  return true;
}

bool AcquirePlacementSeal(SealLoadContext& context, std::string_view source,
                          PlacementEnvironment& env) {
  // Needs a fresh context: data or an id left from an earlier load, even a failed one, is refused.
  if (!context.sealData.empty() || !context.sealId.empty()) return false;
  if (!PrepareSigner(context, env)) return false;
  if (!LoadSource(context, source, env)) return false;
  // No server, token or dialog is left to ask, so loading ends here without the message shown
  // further down.
  bool noServer = env.serverAddress.empty();
  if (context.sealData.empty() && noServer && env.Option(option::kNoFallBack) &&
      env.Option(option::kNoTokenSeal)) {
    return false;
  }
  if (context.sealData.empty() && !context.keySerial.empty() && !context.ownerName.empty() &&
      !noServer && env.Option(option::kServerMode)) {
    if (!LoadFromList(context, env)) return false;
  }
  bool fromToken = false;
  // The token is detected again because PrepareSigner skips detection when signing at placement is
  // off.
  if (context.sealData.empty() && !env.Option(option::kNoTokenSeal) && env.signer.detectToken &&
      env.signer.detectToken() == 0) {
    std::vector<uint8_t> seal;
    int32_t code = env.signer.readTokenSeal ? env.signer.readTokenSeal(seal) : rc::kCspNotInstalled;
    if (code == 0 && !seal.empty()) {
      context.sealData = std::move(seal);
      fromToken = true;
    } else if (env.Option(option::kNoFallBack)) {
      Show(env, "智能卡中未发现印章信息,请核实!", "警告", Box::kWarning);
      return false;
    }
  }
  if (!fromToken && context.sealData.empty() && !env.Option(option::kNoFallBack)) {
    if (!LoadPicked(context, env)) return false;
  }
  if (context.sealData.empty()) {
    if (env.Option(option::kNoFallBack)) {
      Show(env, "未发现印章信息,请核实!", "警告", Box::kWarning);
    }
    return false;
  }
  // Set before signing because the digest includes it; without a clock it is 0.
  context.sealTime = env.now ? env.now() : 0;
  if (!Decode(context, env)) return false;
  // With either option set the seal is returned unsigned and signatureSigned stays as it was.
  if (!env.Option(option::kNoSigningAtPlacement) && !env.Option(option::kSignHtmlDigest)) {
    return SignSealPlacement(context, context.sealData, env);
  }
  return true;
}

}  // namespace velumar::sources::placement
