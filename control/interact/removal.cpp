// Removing a seal: forced (DelSeal) or asked for from the seal's menu, with
// the numbering rule, the removal password, the user check, the events and
// the server log.
#include <algorithm>

#include "control/interact/interact.h"
#include "control/seal_passwords.h"
#include "control/server_link.h"
#include "control/signing.h"
#include "control/web_object_impl.h"
#include "crypto/signing/signer.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"

namespace velumar::control {

namespace {

// The highest sequence number among the master's live seals.
int32_t HighestSequence(WebObjectImpl& master) {
  int32_t highest = 0;
  for (const SealEntry& entry : master.seals) {
    if (!master.IsLive(entry)) continue;
    highest = std::max(highest, master.HolderOf(entry)->impl().sequenceNo);
  }
  return highest;
}

enum class UserCheck { Passed, Refused, Mismatch };

// Who may remove the seal: the certificate user, else the owner of the
// seal's certificate, else the current user (after a server login when the
// deployment asks for one).
UserCheck CheckUser(WebObjectImpl& h, WebObjectImpl* master) {
  Process& p = h.process();
  if (master != nullptr && !master->certUser.empty()) {
    if (h.currentUser == master->certUser) return UserCheck::Passed;
    interact::Notify(h, "不是指定用户，不能删除印章！", "错误提示", ui::Icon::Information);
    return UserCheck::Mismatch;
  }
  if (!h.record.certificate.empty()) {
    int32_t own = Signer(p).IsOwnCertificate(h.record.certificate);
    if (own == rc::kOk) return UserCheck::Passed;
    interact::Notify(h, own == rc::kUnknownError ? "身份不匹配,请核实!" : "未发现有效证书,请核实!",
                     "警告", ui::Icon::Warning);
    return UserCheck::Refused;
  }
  const uint32_t login = option::kLoginBeforeRemovalCheck | option::kServerMode;
  if (master != nullptr && master->currentUser != h.currentUser && (p.options() & login) == login &&
      !p.serverAddress.empty()) {
    master->LoginToServer();
  }
  if (master != nullptr && master->currentUser == h.currentUser) return UserCheck::Passed;
  interact::Notify(h, "不是指定用户，不能删除印章！", "错误提示", ui::Icon::Information);
  return UserCheck::Mismatch;
}

}  // namespace

void WebObjectImpl::Remove(bool forced, bool askPassword) {
  if (deleted) return;
  if (forced) {
    ForcedRemoval();
    SendRemovalLog(*this, true);
    return;
  }
  if (document() == nullptr || holderElement == nullptr) return;
  // Page script runs in the dialogs and events below: keep both instances.
  std::shared_ptr<WebObject> self = self_.shared_from_this();
  std::shared_ptr<WebObject> masterObject = Master();
  WebObjectImpl* master = masterObject ? &masterObject->impl() : nullptr;
  {
    if (sequenceNo != 0 && master != nullptr && sequenceNo < HighestSequence(*master)) {
      interact::Notify(*this, "页面内存在其他后续印章,无法完成删除!", "错误提示",
                       ui::Icon::Warning);
      SendRemovalLog(*this, false);
      return;
    }
    if (record.deletePwdSet && askPassword) {
      sources::RemovalPassword check = CheckRemovalPassword(*this);
      if (interact::HolderGone(*this)) return;
      if (check != sources::RemovalPassword::Allowed) {
        if (check == sources::RemovalPassword::Wrong)
          interact::Notify(*this, "密码错误，不能删除印章！", "错误提示", ui::Icon::Information);
        SendRemovalLog(*this, false);
        return;
      }
    }
    Fire(Event::BeforeDelSeal, sealName);
    // A handler that removed or hid the seal ended this removal.
    if (interact::HolderGone(*this)) return;
    switch (CheckUser(*this, master)) {
      case UserCheck::Passed:
        break;
      case UserCheck::Refused:
        if (!interact::HolderGone(*this)) SendRemovalLog(*this, false);
        return;
      case UserCheck::Mismatch:
        return;
    }
    if (interact::HolderGone(*this)) return;
  }
  ForcedRemoval();
  SendRemovalLog(*this, true);
}

}  // namespace velumar::control
