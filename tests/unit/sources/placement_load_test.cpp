/*
 * Tests how a seal for placement is found, decoded and signed, using a scripted environment in
 * place of the signer, server, files, clock and user interface. A case sets plain fields on a new
 * Scripted, makes one call to AcquirePlacementSeal, PrepareSigner or SignSealPlacement, then
 * compares the result, the context and the messages recorded. The environment's lambdas read those
 * fields when called, so a setup takes effect as long as it runs before the call. Expected texts
 * are written in UTF-8 and pass through Gbk before comparison, because messages arrive in the ANSI
 * code page.
 */
#include "sources/placement/placement_load.h"

#include <gtest/gtest.h>

#include <map>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "sealdata_fixtures.h"

namespace velumar::sources::placement {
namespace {

using sealtest::Gbk;

// Builds a complete seal file in memory with the given id as its first text. The value() call
// throws if writing fails, so a case cannot go on with a missing fixture.
std::vector<uint8_t> SingleSeal(const std::string& id) {
  SingleSealSpec spec;
  spec.texts[0] = id;
  return WriteSingleSeal(sealtest::StampPicture(), spec).value();
}

// Copies byte for byte, zero bytes included, so a binary seal can be put inside an HTTP body.
std::string Text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// Runs the text through ReadServerReply, so cases depend on the same marker parsing as real
// replies. Text that is not ASCII must already be converted with Gbk.
server::ServerReply Reply(const std::string& text) {
  return server::ReadServerReply(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A scripted environment: a signer with one certificate, files by name, a
// server whose replies the test sets, and a record of what was asked.
struct Scripted {
  // Owns the fake user interface and the decode services that env points to, so it has to live as
  // long as env is used.
  sealtest::Env decode;
  text::AnsiCodec ansi{936};
  // Holds pointers to decode and ansi and lambdas that capture this. Copying or moving a Scripted
  // would leave them aimed at the old object, so each test builds its own in place.
  PlacementEnvironment env;
  std::map<std::string, std::vector<uint8_t>> files;
  // For these three codes zero means the step succeeds; another value is handed back as that
  // step's result.
  int32_t detectCode = 0;
  int32_t identityCode = 0;
  int32_t certificateCode = 0;
  std::string serial = "0A1B";
  // Reading the token fails by default, so a case that wants a seal from it must set both this
  // code to 0 and tokenSeal.
  int32_t tokenCode = rc::kCspNotInstalled;
  std::vector<uint8_t> tokenSeal;
  std::vector<std::vector<uint8_t>> signedDigests;
  size_t signatureBytes = 100;
  // Left unset, checkKey returns a default ServerReply, which stands for a server that gave no
  // reply. That differs from a reply whose outcome is kEmpty; the signer cases expect success for
  // the first and failure for the second.
  std::optional<server::ServerReply> keyReply;
  std::optional<server::ServerReply> listReply;
  // Seals the server can deliver, keyed by id; asking for an id that is not here gives no value.
  std::map<std::string, std::vector<uint8_t>> serverSeals;
  std::vector<std::string> curSealIds;
  // Zero delivers httpReply as the body; with another value the reply object is left untouched and
  // only the code is returned.
  int32_t httpCode = 0;
  std::string httpReply;
  int keyChecks = 0, identityReads = 0;

  Scripted() {
    env.ui = &decode.ui;
    env.ansi = &ansi;
    env.decodeServices = &decode.services;
    // A fixed clock makes the seal time, and the digest that includes it, predictable.
    env.now = [] { return time_t{1700000000}; };
    env.signer.detectToken = [this] { return detectCode; };
    env.signer.readIdentity = [this](crypto::SignerIdentity& id) {
      // Counted before the result is known, so a zero count proves that the identity step was not
      // reached.
      ++identityReads;
      id.serialText = serial;
      id.subjectName = "Owner";
      id.subjectDn = "CN=Owner";
      return identityCode;
    };
    env.signer.readCertificate = [this](crypto::SignerCertificate& c) {
      c.der = {0x30, 0x03, 0x02, 0x01, 0x01};
      return certificateCode;
    };
    env.signer.readTokenSeal = [this](std::vector<uint8_t>& seal) {
      seal = tokenSeal;
      return tokenCode;
    };
    env.signer.signDigest = [this](std::span<const uint8_t> digest) {
      // The span only lends the bytes for the call, so they are copied for later comparison.
      signedDigests.emplace_back(digest.begin(), digest.end());
      return std::vector<uint8_t>(signatureBytes, 0x5A);
    };
    env.checkKey = [this](const std::string&, const std::string&) {
      ++keyChecks;
      return keyReply.value_or(server::ServerReply{});
    };
    env.sealList = [this](const std::string&, const std::string&) {
      return listReply.value_or(server::ServerReply{});
    };
    env.curSeal = [this](const server::CurSealRequest& r) -> std::optional<std::vector<uint8_t>> {
      // Recorded before the lookup, so requests for ids the server lacks are seen as well.
      curSealIds.push_back(r.sealId);
      auto it = serverSeals.find(r.sealId);
      if (it == serverSeals.end()) return std::nullopt;
      return it->second;
    };
    env.httpGet = [this](const std::string&, HttpReply& reply) {
      if (httpCode == 0) reply = HttpReply(std::vector<uint8_t>(httpReply.begin(), httpReply.end()));
      return httpCode;
    };
    // Named and picked files share one map. A path that is not in it reads as no value, which is
    // how cases script a missing or unreadable file.
    auto read = [this](const std::string& path) -> std::optional<std::vector<uint8_t>> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    env.readNamedFile = read;
    env.readPickedFile = read;
  }
  // Keeps message boxes in the order shown and drops other entries, such as the seal list dialog.
  std::vector<testing::FakeUi::Shown> Messages() const {
    std::vector<testing::FakeUi::Shown> out;
    for (const auto& s : decode.ui.shown)
      if (s.kind == "message") out.push_back(s);
    return out;
  }
  bool Load(SealLoadContext& c, const std::string& source) {
    return AcquirePlacementSeal(c, source, env);
  }
};

// One row of the source table. With a null text, title and icon are not compared. A row with
// loaded set must give sealId, since it is then compared with a string.
struct SourceCase {
  const char* label;
  std::string source;
  std::function<void(Scripted&)> setup;
  bool loaded;
  const char* text;   // UTF-8 of the one message expected; nullptr: none
  const char* title;  // UTF-8
  ui::Icon icon;
  const char* sealId = nullptr;  // when loaded
};

TEST(PlacementSources, EachSourceGivesItsSealOrItsMessage) {
  const std::vector<uint8_t> seal = SingleSeal("FILE-ID");
  const std::string sealText = Text(seal);
  const std::vector<SourceCase> cases = {
      {"file", "/seals/a.sel", [&](Scripted& s) { s.files["/seals/a.sel"] = seal; }, true,
       nullptr, nullptr, ui::Icon::None, "FILE-ID"},
      {"missing file", "/seals/none.sel", {}, false, "无效的印章文件!", "警告", ui::Icon::Error},
      {"STRDATA", "STRDATA:" + crypto::Base64Encode(seal), {}, true, nullptr, nullptr,
       ui::Icon::None, "FILE-ID"},
      {"STRDATA without marker", "STRDATA:" + crypto::Base64EncodeText("no seal here"), {}, false,
       "无效的印章数据!", "警告", ui::Icon::Error},
      {"http raw", "HTTP://example/seal",
       [&](Scripted& s) { s.httpReply = "garbage before " + sealText; }, true, nullptr, nullptr,
       ui::Icon::None, "FILE-ID"},
      {"http base64 with white space", "https://example/seal",
       [&](Scripted& s) {
         // Puts a line break and two spaces after the tenth base64 character, so the load works
         // only if white space inside the encoded text is tolerated.
         std::string b = crypto::Base64Encode(seal);
         s.httpReply = b.substr(0, 10) + "\r\n  " + b.substr(10);
       },
       true, nullptr, nullptr, ui::Icon::None, "FILE-ID"},
      {"http unreachable", "http://example/seal",
       [](Scripted& s) { s.httpCode = rc::kServerUnreachable; }, false,
       "服务器无效，请检查其是否已启动", "无法获取指定印章", ui::Icon::Error},
      {"SEAL_SID without server", "SEAL_SID:S1", {}, false,
       "读取远程印章出错,您可能没有盖章权限，请联系管理员!", "警告", ui::Icon::Warning},
      {"SEAL_SID with server", "SEAL_SID:S1",
       [&](Scripted& s) {
         s.env.serverAddress = "http://server/";
         s.env.options |= option::kServerMode;
         // The seal stored here carries FILE-ID, yet the row expects S1: for this source the id
         // that was asked for wins over the one in the data.
         s.serverSeals["S1"] = seal;
       },
       true, nullptr, nullptr, ui::Icon::None, "S1"},
      {"SEAL_SID the server lacks", "SEAL_SID:S2",
       [&](Scripted& s) {
         s.env.serverAddress = "http://server/";
         s.env.options |= option::kServerMode;
       },
       false, "读取远程印章出错,您可能没有盖章权限，请联系管理员!", "警告", ui::Icon::Warning},
      {"token", "", [&](Scripted& s) { s.tokenCode = 0, s.tokenSeal = seal; }, true, nullptr,
       nullptr, ui::Icon::None, "FILE-ID"},
      {"token without seal, no fall-back", "",
       [](Scripted& s) { s.env.options |= option::kNoFallBack; }, false,
       "智能卡中未发现印章信息,请核实!", "警告", ui::Icon::Warning},
      {"picker", "",
       [&](Scripted& s) {
         s.files["/home/u/picked.sel"] = seal;
         // Queues the path the fake picker will return. With nothing queued the picker counts as
         // cancelled, which ends without a message.
         s.decode.ui.files.push_back("/home/u/picked.sel");
       },
       true, nullptr, nullptr, ui::Icon::None, "FILE-ID"},
      {"picker, unreadable file", "",
       [](Scripted& s) { s.decode.ui.files.push_back("/home/u/gone.sel"); }, false, "打开文件错误",
       "错误", ui::Icon::None},
      {"picker cancelled", "", {}, false, nullptr, nullptr, ui::Icon::None},
      {"http without marker falls through to the picker", "http://example/seal",
       [&](Scripted& s) {
         // A body that was fetched but holds no seal gives no message of its own; the load goes on
         // to the picker, which supplies the seal.
         s.httpReply = "<html>not a seal</html>";
         s.files["/p.sel"] = seal;
         s.decode.ui.files.push_back("/p.sel");
       },
       true, nullptr, nullptr, ui::Icon::None, "FILE-ID"},
      {"garbage file", "/seals/bad.sel",
       [](Scripted& s) { s.files["/seals/bad.sel"] = {'L', 'A', 'E', 'S', 1, 2, 3}; }, false,
       nullptr, nullptr, ui::Icon::None},
      {"no source, no server, 0x200 and 0x400", "",
       [](Scripted& s) { s.env.options |= option::kNoFallBack | option::kNoTokenSeal; }, false,
       nullptr, nullptr, ui::Icon::None},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new environment for each row keeps messages, counters and option bits from leaking into
    // the next one.
    Scripted s;
    // Set before the row's setup, which adds its own bits with |= and so keeps this one.
    s.env.options |= option::kSignHtmlDigest;
    if (c.setup) c.setup(s);
    SealLoadContext context = SealLoadContext::ForUser("user");
    EXPECT_EQ(s.Load(context, c.source), c.loaded);
    auto messages = s.Messages();
    if (c.text == nullptr) {
      // A garbage file gets the decoders' own message; nothing else of ours.
      for (const auto& m : messages) {
        EXPECT_NE(m.title, Gbk("警告"));
        EXPECT_NE(m.title, Gbk("错误"));
      }
    } else {
      // ASSERT rather than EXPECT, because messages[0] below would be out of range if nothing was
      // shown. A failure here ends the whole test, so later rows do not run.
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, Gbk(c.text));
      EXPECT_EQ(messages[0].title, Gbk(c.title));
      EXPECT_EQ(messages[0].icon, c.icon);
      EXPECT_EQ(messages[0].owner, ui::Owner::None);
      // Only the unreachable HTTP row has this title, and only its box is expected to be topmost
      // and task modal.
      bool errorRow = std::string(c.title) == "无法获取指定印章";
      EXPECT_EQ(messages[0].topmost, errorRow);
      EXPECT_EQ(messages[0].taskModal, errorRow);
    }
    if (c.loaded) {
      EXPECT_EQ(context.sealId, c.sealId);
      // The data must start at the marker itself. In the raw HTTP row the 15 bytes of "garbage
      // before " in front of the seal have to be gone.
      EXPECT_EQ(Text(context.sealData).substr(0, 4), "LAES");
      EXPECT_EQ(context.decoded.picture.width, 24);
      EXPECT_EQ(context.sealTime, 1700000000);
      EXPECT_EQ(context.keySerial, "0A1B");
      EXPECT_EQ(context.fromServer, c.source.starts_with("SEAL_SID:"));
      // 0x10 set: the seal data is not signed here.
      EXPECT_TRUE(s.signedDigests.empty());
    } else {
      EXPECT_TRUE(context.signature.empty());
    }
  }
}

// With no source, no server and a token that fails, the load reaches the picker. No path is
// queued, so it is cancelled and Load returns false, but the request is still recorded.
TEST(PlacementSources, PickerAsksWithItsTitleAndFilters) {
  Scripted s;
  SealLoadContext context;
  EXPECT_FALSE(s.Load(context, ""));
  ASSERT_EQ(s.decode.ui.fileRequests.size(), 1u);
  const ui::OpenFileRequest& r = s.decode.ui.fileRequests[0];
  EXPECT_EQ(r.title, Gbk("打开印章文件"));
  ASSERT_EQ(r.filters.size(), 2u);
  EXPECT_EQ(r.filters[0].first, Gbk("图章文件(*.sel)"));
  EXPECT_EQ(r.filters[0].second, "*.sel");
  EXPECT_EQ(r.filters[1].first, "All Files");
  EXPECT_EQ(r.filters[1].second, "*.*");
  EXPECT_EQ(r.maxPathBytes, 260u);
  EXPECT_TRUE(r.mustExist);
}

// A context that already holds an id (first pass) or seal data (second pass) is turned down before
// the signer is read, hence the zero identityReads.
TEST(PlacementSources, ContextHoldingSealOrIdIsRefusedSilently) {
  for (int i = 0; i < 2; ++i) {
    Scripted s;
    SealLoadContext context;
    if (i == 0) context.sealId = "X";
    else context.sealData = {'L'};
    EXPECT_FALSE(s.Load(context, ""));
    EXPECT_TRUE(s.decode.ui.shown.empty());
    EXPECT_EQ(s.identityReads, 0);
  }
}

struct ListCase {
  const char* label;
  std::string reply;  // empty: no reply
  // Tells a missing reply from an empty one. Both rows have an empty reply string, because a
  // string built from "\0" stops at the zero, so the text alone cannot separate them.
  bool noReply;
  bool loaded;
  std::vector<const char*> messages;  // UTF-8 texts in order
  // Ids expected to be requested through curSeal, in order. It stays empty when the list yields no
  // choice.
  std::vector<std::string> fetched;
  bool dialog;
};

TEST(PlacementSources, ServerListChoosesTheSeal) {
  const std::vector<uint8_t> seal = SingleSeal("DATA-ID");
  // Must be declared before cases and outlive it, since the rows keep the pointer from its
  // c_str().
  const std::string kDefault = "与服务器交互失败，确认印章服务器已经启动。";
  const std::vector<ListCase> cases = {
      {"one entry", "\r\nDataBegin::0::L1\r\n甲::DataEnd", false, true, {}, {"L1"}, false},
      {"one entry ending with the separator", "DataBegin::0::L1\r\n甲V*+::DataEnd", false, true,
       {}, {"L1"}, false},
      {"two entries, dialog cancelled", "DataBegin::0::L1\r\n甲V*+L2\r\n乙V*+::DataEnd", false,
       false, {"读取远程印章列表出错,您可能没有盖章权限，请联系管理员!"}, {}, true},
      {"no line end", "DataBegin::0::L1 甲V*+::DataEnd", false, false,
       {"读取远程印章列表出错,您可能没有盖章权限，请联系管理员!"}, {}, false},
      {"refused with message", "DataBegin::5::不许::DataEnd", false, false, {"不许"}, {}, false},
      {"refused without message", "nothing", false, false, {kDefault.c_str()}, {}, false},
      {"empty reply", "\0", false, false, {"你没有权限盖章", kDefault.c_str()}, {}, false},
      {"no end marker", "DataBegin::0::L1\r\n甲V*+", false, false, {"未发现您有权限的印章。"}, {},
       false},
      {"no reply", "", true, false, {}, {}, false},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.label);
    Scripted s;
    s.env.serverAddress = "http://server/";
    s.env.options |= option::kServerMode | option::kSignHtmlDigest;
    // An arbitrary recognisable value, compared below with the owner window of the list dialog.
    s.env.ownerWindow = 0x4711;
    s.serverSeals["L1"] = seal;
    if (!c.noReply) {
      std::string reply = std::string(c.label) == "empty reply" ? std::string() : Gbk(c.reply.c_str());
      // An empty reply is built directly with outcome kEmpty instead of going through the parser.
      s.listReply = reply.empty() ? server::ServerReply{server::ReplyOutcome::kEmpty, {}, {}, {}}
                                  : Reply(reply);
    }
    SealLoadContext context = SealLoadContext::ForUser("user");
    EXPECT_EQ(s.Load(context, ""), c.loaded);
    // Whole lists are compared, so both the number and the order of messages count. The empty
    // reply row, for example, needs the permission text first and the default text second.
    std::vector<std::string> texts;
    for (const auto& m : s.Messages()) texts.push_back(m.text);
    std::vector<std::string> expected;
    for (const char* t : c.messages) expected.push_back(Gbk(t));
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(s.curSealIds, c.fetched);
    // A single entry is taken without asking; the dialog appears only in the row with two entries.
    EXPECT_EQ(s.decode.ui.DialogCount() > 0, c.dialog);
    // The list dialog is modal for the control's window; the boxes have no owner.
    for (const auto& shown : s.decode.ui.shown) {
      if (shown.kind == "dialog") {
        EXPECT_EQ(shown.ownerWindow, 0x4711);
      } else {
        EXPECT_EQ(shown.owner, ui::Owner::None);
      }
    }
    if (c.loaded) {
      // The server's id is kept; the id inside the seal data does not replace it.
      EXPECT_EQ(context.sealId, "L1");
      EXPECT_TRUE(context.fromServer);
    }
  }
}

// No list reply is set, as in the silent "no reply" row above. With fall-back and token seal both
// switched off, the same situation gives two messages, the list error and then the one saying no
// seal was found.
TEST(PlacementSources, ListErrorWithoutFallBackThenNoSeal) {
  Scripted s;
  s.env.serverAddress = "http://server/";
  s.env.options |= option::kServerMode | option::kNoFallBack | option::kNoTokenSeal;
  SealLoadContext context = SealLoadContext::ForUser("user");
  EXPECT_FALSE(s.Load(context, ""));
  std::vector<std::string> texts;
  for (const auto& m : s.Messages()) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{Gbk("读取远程印章列表出错,您可能没有盖章权限，请联系管理员!"),
                                             Gbk("未发现印章信息,请核实!")}));
  // Proves that the picker was not opened as a last resort.
  EXPECT_TRUE(s.decode.ui.fileRequests.empty());
}

struct SignerCase {
  const char* label;
  std::function<void(Scripted&)> setup;
  bool ok;
  const char* text;  // nullptr: no message
  const char* title;
  // Stands for three properties at once: error icon, topmost and task modal. When false, the box
  // has no icon and neither flag.
  bool errorBox;
};

// The signer, identity and certificate steps show the same text for kNoSigner, so the title is
// what identifies the step that failed.
TEST(PlacementSigner, PrepareSignerStepsAndTheirMessages) {
  const std::vector<SignerCase> cases = {
      {"ready", {}, true, nullptr, nullptr, false},
      {"no token or store", [](Scripted& s) { s.detectCode = rc::kNoSigner; }, false,
       "没有插入智能卡", "获取证书过程错误", true},
      {"user cancelled", [](Scripted& s) { s.detectCode = rc::kCancelled; }, false, nullptr,
       nullptr, false},
      {"identity", [](Scripted& s) { s.identityCode = rc::kNoSigner; }, false, "没有插入智能卡",
       "获取证书信息错误", true},
      {"certificate", [](Scripted& s) { s.certificateCode = rc::kNoSigner; }, false,
       "没有插入智能卡", "获取证书数据错误", true},
      {"empty serial", [](Scripted& s) { s.serial.clear(); }, false,
       "获取证书失败，请确认您有操作权限!", "错误", false},
      {"key check passes",
       [](Scripted& s) {
         s.env.serverAddress = "http://server/";
         s.env.options |= option::kServerMode;
         s.keyReply = Reply("DataBegin::0::ok::DataEnd");
       },
       true, nullptr, nullptr, false},
      {"unreachable server counts as success",
       [](Scripted& s) {
         // keyReply stays unset, so the check gets the default reply, and PrepareSigner must still
         // succeed.
         s.env.serverAddress = "http://server/";
         s.env.options |= option::kServerMode;
       },
       true, nullptr, nullptr, false},
      {"key refused with message",
       [](Scripted& s) {
         s.env.serverAddress = "http://server/";
         s.env.options |= option::kServerMode;
         // The reply is converted to the ANSI code page first, and the server's own text must then
         // appear unchanged in the message.
         s.keyReply = Reply(Gbk("DataBegin::3::无此证书::DataEnd"));
       },
       false, "无此证书", "获取证书信息", false},
      {"key refused without message",
       [](Scripted& s) {
         s.env.serverAddress = "http://server/";
         s.env.options |= option::kServerMode;
         // Without the DataBegin marker there is no server text to show, so the built-in message
         // is expected.
         s.keyReply = Reply("refused");
       },
       false, "获取服务器用户证书失败，请核实。", "获取证书信息", false},
      {"empty key reply",
       [](Scripted& s) {
         s.env.serverAddress = "http://server/";
         s.env.options |= option::kServerMode;
         s.keyReply = server::ServerReply{server::ReplyOutcome::kEmpty, {}, {}, {}};
       },
       false, "获取服务器用户证书失败", "提示", false},
  };
  for (const SignerCase& c : cases) {
    SCOPED_TRACE(c.label);
    Scripted s;
    if (c.setup) c.setup(s);
    SealLoadContext context = SealLoadContext::ForUser("user");
    EXPECT_EQ(PrepareSigner(context, s.env), c.ok);
    auto messages = s.Messages();
    if (c.text == nullptr) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, Gbk(c.text));
      EXPECT_EQ(messages[0].title, Gbk(c.title));
      EXPECT_EQ(messages[0].icon, c.errorBox ? ui::Icon::Error : ui::Icon::None);
      EXPECT_EQ(messages[0].topmost, c.errorBox);
      EXPECT_EQ(messages[0].taskModal, c.errorBox);
    }
    if (c.ok) {
      EXPECT_EQ(context.keySerial, "0A1B");
      EXPECT_EQ(context.ownerName, "Owner");
      EXPECT_EQ(context.keyDn, "CN=Owner");
      // The scripted certificate is five bytes long; the size shows it was copied into the
      // context.
      EXPECT_EQ(context.certificate.size(), 5u);
    }
  }
}

// Two ways to be ready without a signer. A certificate user supplies both serial and owner name,
// and kNoSigningAtPlacement makes the context's user name serve as the serial.
TEST(PlacementSigner, CertificateUserAndNoSigningBit) {
  {
    Scripted s;
    s.env.certUser = "certuser";
    s.env.pfxPathSet = true;
    s.env.serverAddress = "http://server/";
    s.env.options |= option::kServerMode;
    SealLoadContext context;
    EXPECT_TRUE(PrepareSigner(context, s.env));
    EXPECT_EQ(context.keySerial, "certuser");
    EXPECT_EQ(context.ownerName, "certuser");
    EXPECT_EQ(s.keyChecks, 0);  // a certificate user needs no key check
  }
  {
    Scripted s;
    s.env.options |= option::kNoSigningAtPlacement;
    // Detection would fail if it mattered, so success below shows that the option bit makes the
    // signer unnecessary.
    s.detectCode = rc::kNoSigner;
    SealLoadContext context = SealLoadContext::ForUser("me");
    EXPECT_TRUE(PrepareSigner(context, s.env));
    EXPECT_EQ(s.identityReads, 0);
    EXPECT_TRUE(context.certificate.empty());
    EXPECT_EQ(context.keySerial, "me");
  }
}

TEST(PlacementSigner, SealDataSignedWithItsTimeWhenDigestSigningIsOff) {
  const std::vector<uint8_t> seal = SingleSeal("ID");
  Scripted s;
  s.files["/a.sel"] = seal;
  SealLoadContext context;
  ASSERT_TRUE(s.Load(context, "/a.sel"));
  // Neither kSignHtmlDigest nor kNoSigningAtPlacement is set, so loading the seal also signs it,
  // exactly once.
  ASSERT_EQ(s.signedDigests.size(), 1u);
  std::vector<uint8_t> content = seal;
  // The seal time follows the seal bytes as four bytes, lowest first: 1700000000 is 0x6553F100, so
  // 00 F1 53 65 is appended. Another order or width would change the digest.
  for (int i = 0; i < 4; ++i) content.push_back(static_cast<uint8_t>(1700000000u >> (8 * i)));
  crypto::Sha1Value expected = crypto::Sha1Digest(content);
  EXPECT_EQ(s.signedDigests[0], std::vector<uint8_t>(expected.begin(), expected.end()));
  EXPECT_TRUE(context.signatureSigned);
  EXPECT_EQ(context.signature.size(), 100u);

  // With 0x8 nothing is signed and no certificate is read.
  Scripted off;
  off.env.options |= option::kNoSigningAtPlacement;
  off.files["/a.sel"] = seal;
  SealLoadContext c2;
  // Leaving out the signature does not stop the load; the seal itself is still acquired.
  ASSERT_TRUE(off.Load(c2, "/a.sel"));
  EXPECT_TRUE(off.signedDigests.empty());
  EXPECT_TRUE(c2.signature.empty());
  EXPECT_TRUE(c2.certificate.empty());
}

// Pins the accepted signature length at both ends: 0 and 65536 bytes fail, 65535 is accepted.
// After a failure the context must hold no signature and must not be marked as signed.
TEST(PlacementSigner, OversizedOrEmptySignatureFails) {
  for (size_t bytes : {size_t{0}, size_t{65536}}) {
    Scripted s;
    s.signatureBytes = bytes;
    SealLoadContext context;
    EXPECT_FALSE(SignSealPlacement(context, std::vector<uint8_t>{1, 2, 3}, s.env));
    EXPECT_FALSE(context.signatureSigned);
    EXPECT_TRUE(context.signature.empty());
  }
  Scripted s;
  s.signatureBytes = 65535;
  SealLoadContext context;
  EXPECT_TRUE(SignSealPlacement(context, std::vector<uint8_t>{1}, s.env));
}

}  // namespace
}  // namespace velumar::sources::placement
