// The members that are mostly seal-server traffic: the server login of
// SetCurrUser and SetDocID.
#include "control/server_link.h"
#include "control/signing.h"
#include "control/store/text_record.h"
#include "control/web_object_impl.h"
#include "sources/dialogs/password_dialog.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

namespace {

constexpr size_t kDocContentBytes = 4096;
constexpr size_t kDocTitleBytes = 256;

}  // namespace

HRESULT WebObjectImpl::LoginToServer() {
  Process& process = process_;
  const text::AnsiCodec& ansi = process.ansi();
  // The dialog stays open until the server confirms a user or the user
  // cancels: a refused login is tried again, also when an earlier user is set.
  sources::LoginDialog(process.ui(), ansi, ansi.FromUtf8("请输入用户名密码"), "",
                       [this, &process](const sources::LoginAnswer& answer) {
                         process.additionalInfo = answer.password;
                         process.additionalInfoIsPassword = true;
                         return CheckUserWithServer(answer.user) == S_OK;
                       });
  return S_OK;
}

HRESULT WebObjectImpl::CheckUserWithServer(const std::string& user) {
  if (!InServerMode(process_)) return S_FALSE;
  std::string name = CutAnsi(user, kNameBytes);
  // The user goes into the records of the seals it places: a name they
  // cannot carry is not sent.
  if (!store::IsTextRecordValue(name)) return S_FALSE;
  sources::server::ServerReply reply = sources::server::Login(ServerContextOf(process_), user);
  if (reply.succeeded()) {
    currentUser = name;
    return S_OK;
  }
  const text::AnsiCodec& ansi = process_.ansi();
  ui::MessageBoxRequest box;
  box.buttons = ui::Buttons::Ok;
  switch (reply.outcome) {
    case sources::server::ReplyOutcome::kNoReply:
      box = {ansi.FromUtf8("服务器用户校验失败"), ansi.FromUtf8("服务器用户校验"),
             ui::Icon::Topmost, ui::Buttons::Ok};
      break;
    case sources::server::ReplyOutcome::kRefused:
      box = {reply.MessageOr(ansi.FromUtf8("服务器用户校验失败，请核实。")),
             ansi.FromUtf8("服务器用户校验"), ui::Icon::Topmost, ui::Buttons::Ok};
      break;
    case sources::server::ReplyOutcome::kEmpty:
    case sources::server::ReplyOutcome::kSuccess:
      box = {ansi.FromUtf8("服务器用户校验失败"), ansi.FromUtf8("提示"), ui::Icon::None,
             ui::Buttons::Ok};
      break;
  }
  process_.ui().ShowMessage(box);
  return S_FALSE;
}

HRESULT WebObjectImpl::SetDocID(const std::string& id, const std::string&, const std::string& title,
                                const std::string& content, int32_t update, int32_t& result) {
  result = rc::kUnknownError;
  if (!IsMaster() || process_.serverAddress.empty()) return S_OK;
  if (!docId.empty()) {
    result = rc::kDocumentNotPermitted;
    return S_OK;
  }
  if (update != 0 && (content.size() > kDocContentBytes || title.size() > kDocTitleBytes)) {
    result = rc::kOutOfMemory;
    return S_OK;
  }
  docId = id;
  if (docId.empty()) {
    result = rc::kNoDocumentId;
    return S_OK;
  }
  if (update == 0) {
    result = rc::kOk;
    return S_OK;
  }
  crypto::SignerIdentity identity;
  Signer(process_).ReadSignerIdentity(identity);
  sources::server::DocumentRequest request;
  request.docId = docId;
  request.title = title;
  request.content = content;
  request.keySerial = identity.serialText;
  request.keyDn = identity.subjectDn;
  result = sources::server::DocumentResult(
      sources::server::RegisterDocument(ServerContextOf(process_), request));
  return S_OK;
}

}  // namespace velumar::control
