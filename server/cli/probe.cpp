// `probe`: the control's own request code against a server, step by step,
// with what each reply meant to the control, as JSON.
#include <iostream>

#include "control/store/binary_page.h"
#include "crypto/base64.h"
#include "crypto/machine_identity.h"
#include "platform/bytes.h"
#include "platform/text/ansi.h"
#include "server/cli/cli.h"
#include "sources/sealdata/seal_data.h"
#include "sources/server/requests.h"

namespace velumar::server::cli {

// Gives the picture size of a fetched seal in either the store or the single-seal format. Short
// data, a wrong marker, another version or a failed decode all give nothing.
std::optional<SealSize> DecodeSealData(const std::vector<uint8_t>& data) {
  // The version is two bytes at offset 24, so 26 bytes are the least that both header reads need.
  if (data.size() < 26) return std::nullopt;
  bytes::View view(data);
  if (view.u32(0) != sources::kSealMarker) return std::nullopt;
  uint16_t version = view.u16(24);
  sources::SealServices services;
  sources::DecodedSeal decoded;
  bool ok = false;
  if (version == sources::kSealStoreVersion) {
    // The decoder works on a copy, so the caller's bytes stay as they were.
    std::vector<uint8_t> copy = data;
    ok = sources::DecodeSealStore(copy, decoded, nullptr, {}, nullptr, services);
  } else if (version == sources::kSingleSealVersion4 || version == sources::kSingleSealVersion5) {
    ok = sources::DecodeSingleSeal(data, decoded, nullptr, nullptr, false, services);
  }
  if (!ok) return std::nullopt;
  return SealSize{decoded.picture.width, decoded.picture.height};
}

namespace {

namespace srv = sources::server;

// Requests and replies carry text in code page 936, while the command line and the JSON use UTF-8.
// The codec is built on the first call and then shared.
const text::AnsiCodec& Ansi() {
  static const text::AnsiCodec codec(936);
  return codec;
}

const char* OutcomeName(srv::ReplyOutcome outcome) {
  switch (outcome) {
    case srv::ReplyOutcome::kSuccess: return "success";
    case srv::ReplyOutcome::kRefused: return "refused";
    case srv::ReplyOutcome::kEmpty: return "empty";
    // Leaves the switch for the return below, which also covers a value outside the enum.
    case srv::ReplyOutcome::kNoReply: break;
  }
  return "no-reply";
}

// {"result": ..., "code": ..., "message": ...} without the closing brace.
std::string ReplyJson(const srv::ServerReply& reply) {
  std::string out = "{\"result\": " + JsonString(OutcomeName(reply.outcome));
  // Code and message are left out when the reply had none, so a reader can tell a missing code
  // from code 0.
  if (reply.code) out += ", \"code\": " + std::to_string(*reply.code);
  if (reply.message) out += ", \"message\": " + JsonString(Ansi().ToUtf8(*reply.message));
  return out;
}

}  // namespace

// Each step runs only if its option was given, and all share `context`. A failed step doesn't stop
// the later ones; it only turns the exit status to 1. With no step chosen the output is "{}" and
// the status 0.
int RunProbe(const Args& args) {
  srv::ServerContext context;
  context.address = args.positional[0];
  context.suffix = args.Get("--suffix").value_or(".jsp");
  context.machineIdentity = crypto::MachineIdentity().Text();
  if (auto ca = args.Get("--ca-file")) context.http.caFile = *ca;
  // A missing option stays nullopt instead of becoming an empty string, because the steps below
  // are switched on by presence.
  auto ansi = [](const std::optional<std::string>& utf8) {
    return utf8 ? std::optional<std::string>(Ansi().FromUtf8(*utf8)) : std::nullopt;
  };
  std::optional<std::string> user = ansi(args.Get("--user"));
  std::optional<std::string> keySn = ansi(args.Get("--key-sn"));
  std::string keyDn = ansi(args.Get("--key-dn")).value_or("");
  std::optional<std::string> docId = ansi(args.Get("--doc-id"));
  std::optional<std::string> remoteId = ansi(args.Get("--remote-id"));
  std::optional<std::string> certUser = ansi(args.Get("--cert-user"));
  // Options that depend on each other are checked before the first request goes out.
  if (args.Get("--password-file") && !user) return Fail("--password-file goes with --user");
  if (args.Get("--key-dn") && !keySn) return Fail("--key-dn goes with --key-sn");

  SecretString password;
  if (auto file = args.Get("--password-file")) {
    std::string error;
    std::optional<SecretString> line = ReadSecretLine(*file, error);
    if (!line) return Fail(error);
    // The file's line is converted like the other fields, so a password beyond ASCII is sent in
    // the code page too.
    password = Ansi().FromUtf8Secret(line->str());
  }
  bool allSucceeded = true;
  std::vector<std::string> parts;

  if (user) {
    // The login's password stays the additional info of every later request.
    context.additionalInfo = password.str();
    srv::ServerReply reply = srv::Login(context, *user);
    allSucceeded &= reply.succeeded();
    parts.push_back("\"login\": " + ReplyJson(reply) + "}");
  }
  if (keySn) {
    srv::ServerReply reply = srv::CheckKey(context, *keySn, keyDn);
    allSucceeded &= reply.succeeded();
    parts.push_back("\"key_check\": " + ReplyJson(reply) + "}");
  }
  // The key serial takes precedence over the user name when both are given. The list request then
  // carries the serial and key name; with only "--user u" it carries u in both places.
  std::optional<std::string> lister = keySn ? keySn : user;
  if (lister) {
    srv::SealListReply list = srv::GetSealList(context, *lister, keySn ? keyDn : *lister);
    allSucceeded &= list.reply.succeeded();
    std::string seals;
    for (const sources::SealListEntry& entry : list.entries) {
      // Here a user without a key sends an empty key name, whereas the list request above repeats
      // the user name.
      srv::CurSealRequest request{entry.id, *lister, keySn ? keyDn : ""};
      srv::CurSealReply fetched = srv::RequestCurSeal(context, nullptr, request);
      std::optional<SealSize> size;
      if (fetched.reply.succeeded()) size = DecodeSealData(fetched.sealData);
      // A seal counts only if it was both fetched and decoded, so "fetched" is false, with width
      // and height 0, when either fails. An empty list adds no failure of its own.
      allSucceeded &= size.has_value();
      seals += std::string(seals.empty() ? "" : ", ") + "{\"id\": " +
               JsonString(Ansi().ToUtf8(entry.id)) +
               ", \"name\": " + JsonString(Ansi().ToUtf8(entry.name)) +
               ", \"fetched\": " + (size ? "true" : "false") +
               ", \"width\": " + std::to_string(size ? size->width : 0) +
               ", \"height\": " + std::to_string(size ? size->height : 0) + "}";
    }
    // ReplyJson leaves its object open, which lets "seals" join the same object before the brace
    // is closed here.
    parts.push_back("\"seal_list\": " + ReplyJson(list.reply) + ", \"seals\": [" + seals + "]}");
  }
  if (docId) {
    // The document texts are fixed; the key serial and key name go out empty when their options
    // are missing.
    srv::DocumentRequest request{*docId, "probe", "probe", keySn.value_or(""), keyDn};
    srv::ServerReply reply = srv::RegisterDocument(context, request);
    allSucceeded &= reply.succeeded();
    parts.push_back("\"document\": " + ReplyJson(reply) + "}");
  }
  if (remoteId) {
    srv::PageSealsReply reply =
        srv::RequestPageSeals(context, {*remoteId, keySn.value_or(""), user.value_or("")});
    std::string json;
    std::optional<control::store::BinaryPage> page;
    // Only code 0 is worth decoding: the text is then expected to be a page in Base64. `page`
    // stays empty both for another code and for text that doesn't decode to a page.
    if (reply.code == 0) page = control::store::ReadBinaryPage(crypto::Base64Decode(reply.text));
    if (page) {
      std::string seals;
      for (const control::store::PageEntry& e : page->entries) {
        seals += std::string(seals.empty() ? "" : ", ") + "{\"name\": " +
                 JsonString(Ansi().ToUtf8(e.name)) +
                 ", \"anchor\": " + JsonString(Ansi().ToUtf8(e.anchorId)) + "}";
      }
      json = "{\"result\": \"success\", \"seals\": [" + seals + "]}";
    } else {
      std::vector<uint8_t> text(reply.text.begin(), reply.text.end());
      // With code 0 but no page, the text is read as an ordinary reply so that the server's own
      // code and message can be shown. Any other code prints a default ServerReply.
      srv::ServerReply read = reply.code == 0 ? srv::ReadServerReply(text) : srv::ServerReply{};
      // Even a reply that reads as success brought no page, so it is reported as refused, in line
      // with allSucceeded being cleared below.
      if (read.outcome == srv::ReplyOutcome::kSuccess) read.outcome = srv::ReplyOutcome::kRefused;
      json = ReplyJson(read) + ", \"seals\": []}";
      allSucceeded = false;
    }
    parts.push_back("\"page_seals\": " + json);
  }
  if (certUser) {
    srv::PfxReply reply = srv::FetchCertificate(context, *certUser, Ansi());
    const char* result = reply.outcome == srv::PfxOutcome::kPfx         ? "pfx"
                         : reply.outcome == srv::PfxOutcome::kErrorPage ? "error-page"
                                                                         : "no-reply";
    // An error page is an answer, but only a PFX counts as success.
    allSucceeded &= reply.outcome == srv::PfxOutcome::kPfx;
    parts.push_back(std::string("\"certificate\": {\"result\": ") + JsonString(result) +
                    ", \"bytes\": " + std::to_string(reply.bytes) + "}");
  }
  std::cout << "{";
  // The separator goes before each part except the first, so skipped steps leave no stray comma.
  for (size_t i = 0; i < parts.size(); ++i) std::cout << (i ? ",\n " : "") << parts[i];
  std::cout << "}\n";
  return allSucceeded ? 0 : 1;
}

}  // namespace velumar::server::cli
