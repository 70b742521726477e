// The seal's context menu: which items its mask and state offer, and what
// each command does.
#include <string>

#include "control/interact/interact.h"
#include "control/page/holders.h"
#include "control/seal_info.h"
#include "control/seal_passwords.h"
#include "control/signing.h"
#include "control/web_object_impl.h"
#include "platform/fs/files.h"
#include "platform/option_bits.h"
#include "sources/config/about_box.h"

namespace velumar::control::interact {

namespace {

// Menu-mask bits.
constexpr uint32_t kMaskRemove = 0x1;
constexpr uint32_t kMaskInfo = 0x4;
constexpr uint32_t kMaskIdentity = 0x8;
constexpr uint32_t kMaskDocumentCheck = 0x10;
constexpr uint32_t kMaskSignatureCheck = 0x20;
constexpr uint32_t kMaskAreaLock = 0x40;
constexpr uint32_t kMaskDocumentLock = 0x80;
constexpr uint32_t kMaskPositionLock = 0x100;
constexpr uint32_t kMaskAbout = 0x8000;

// Command ids.
constexpr int kRemove = 32769;
constexpr int kInfo = 32772;
constexpr int kIdentity = 32773;
constexpr int kSignatureCheck = 32774;
constexpr int kDocumentCheck = 32775;
constexpr int kAbout = 32776;
constexpr int kDocumentLock = 32777;
constexpr int kDocumentUnlock = 32778;
constexpr int kPositionLock = 32779;
constexpr int kAreaLock = 32780;
constexpr int kAreaUnlock = 32781;
constexpr int kPositionUnlock = 32782;

// Tries the system viewer on a temporary file when the option asks for it, and falls back to the
// control's own dialog when the file cannot be written or the viewer does not open.
void ShowIdentity(WebObjectImpl& h) {
  Process& p = h.process();
  if ((p.options() & option::kSystemCertificateViewer) != 0) {
    std::optional<std::string> file = fs::WriteNewTempFile(p.files, "cer", h.record.certificate);
    if (file) {
      bool opened = p.ui().OpenWithViewer(*file);
      // Runs before the result is looked at, so the file is deleted on the fallback path too.
      fs::DeleteFileInAllowedFolder(p.files, *file);
      if (opened) return;
    }
  }
  // A copy: the dialog's modal loop may run page script that changes the record.
  std::vector<uint8_t> certificate = h.record.certificate;
  // Weak, so the dialog's callback does not itself keep the object alive; once it is gone the
  // check answers -1 instead of touching it.
  std::weak_ptr<WebObject> weak = h.self().shared_from_this();
  ShowSealCertificate(p, certificate, [weak] {
    auto holder = weak.lock();
    return holder ? holder->impl().CheckSeal() : int32_t{-1};
  });
}

// Locks (32777, 32780) or unlocks (32778, 32781) an instance's fields after
// its protection password allows it.
void Lock(WebObjectImpl& instance, bool lock) {
  if (lock) {
    // The flag is tested again afterwards: if SetProtectPassword leaves it unset, the fields stay
    // as they are, because locking needs a password on record.
    if (!instance.record.protectPwdSet) SetProtectPassword(instance);
    if (instance.record.protectPwdSet) page::LockFields(instance, true);
  } else if (CheckProtectPassword(instance)) {
    page::LockFields(instance, false);
  }
}

}  // namespace

void Notify(WebObjectImpl& h, const char* utf8Text, const char* utf8Title, ui::Icon icon) {
  Process& p = h.process();
  p.ui().ShowMessage(
      {p.ansi().FromUtf8(utf8Text), p.ansi().FromUtf8(utf8Title), icon, ui::Buttons::Ok});
}

// Builds the list from menuMask bit by bit: a mask of 0x14 gives the seal information and the
// document check, a mask of 0 an empty list. One bit covers both directions of a lock, and the
// current state picks which of the two commands is shown.
std::vector<ui::MenuItem> SealMenuItems(WebObjectImpl& h) {
  std::vector<ui::MenuItem> items;
  const uint32_t mask = h.menuMask;
  auto add = [&](int command, const char* utf8Text) {
    items.push_back({command, h.process().ansi().FromUtf8(utf8Text), false, false});
  };
  auto master = h.Master();
  // These two decide which lock pair can appear: the area pair when the seal itself can lock, the
  // document pair when only its master can, so the two are never shown together.
  const bool sealCanLock = page::CanLock(h);
  const bool masterCanLock = master && page::CanLock(master->impl());
  if ((mask & kMaskRemove) != 0) add(kRemove, "删除印章(&D)");
  if ((mask & kMaskInfo) != 0) add(kInfo, "签章信息(&S)");
  if ((mask & kMaskIdentity) != 0 && !h.record.certificate.empty()) add(kIdentity, "身份信息(&U)");
  if ((mask & kMaskDocumentCheck) != 0) add(kDocumentCheck, "文档验证(&V)");
  if ((mask & kMaskSignatureCheck) != 0 && !h.record.signature.empty())
    add(kSignatureCheck, "签名验证(&V)");
  // masterCanLock is false without a master, so master can be dereferenced inside.
  if (!sealCanLock && masterCanLock && (mask & kMaskDocumentLock) != 0) {
    if (master->impl().locked)
      add(kDocumentUnlock, "文档解锁(&U)");
    else
      add(kDocumentLock, "文档锁定(&U)");
  }
  if (sealCanLock && (mask & kMaskAreaLock) != 0) {
    if (h.locked)
      add(kAreaUnlock, "区域解锁(&U)");
    else
      add(kAreaLock, "区域锁定(&U)");
  }
  if ((mask & kMaskPositionLock) != 0) {
    if (h.positionLocked)
      add(kPositionUnlock, "位置解锁(&V)");
    else
      add(kPositionLock, "锁定位置(&V)");
  }
  if ((mask & kMaskAbout) != 0) add(kAbout, "关于我们(&A)");
  return items;
}

// Expects one of the command ids SealMenuItems hands out; other values do nothing.
void RunSealCommand(WebObjectImpl& h, int command) {
  // Page script runs in the events and dialogs below; keep both alive.
  std::shared_ptr<WebObject> self = h.self().shared_from_this();
  std::shared_ptr<WebObject> master = h.Master();
  switch (command) {
    case kRemove:
      h.Remove(/*forced=*/false, /*askPassword=*/true);
      break;
    case kInfo:
      ShowSealInformation(h);
      break;
    case kIdentity:
      ShowIdentity(h);
      break;
    case kDocumentCheck:
      // Zero is the only passing result; every other value is shown as a failure.
      if (h.CheckDocument() != 0)
        Notify(h, "页面数据验证未通过，指定域数据可能被修改", "验证失败", ui::Icon::Warning);
      else
        Notify(h, "页面数据验证通过，指定域数据未修改", "验证成功", ui::Icon::Information);
      break;
    case kSignatureCheck:
      if (h.CheckSeal() != 0)
        Notify(h, "签名验证失败，本印章非该用户所签", "校验失败", ui::Icon::Information);
      else
        Notify(h, "签名验证通过，确认本印章是该用户所签", "校验成功", ui::Icon::Information);
      break;
    case kAbout:
      sources::ShowAboutBox(h.process().ui(), h.process().configuration);
      break;
    case kDocumentLock:
    case kDocumentUnlock:
      // Both cases share this line and the command gives the direction: 32777 locks the master's
      // fields, 32778 unlocks them. Without a master nothing happens.
      if (master) Lock(master->impl(), command == kDocumentLock);
      break;
    case kAreaLock:
    case kAreaUnlock:
      // The same choice, applied to the seal's own instance instead of the master's.
      Lock(h, command == kAreaLock);
      break;
    case kPositionLock:
      h.positionLocked = LockPositionWithPassword(h);
      h.Fire(Event::SealLockPosition, h.sealName);
      break;
    case kPositionUnlock:
      // If the check does not pass, the seal stays locked and no event is fired. Both flags are
      // cleared before the event, so a page handler already finds the seal unlocked.
      if (CheckPositionUnlock(h)) {
        h.positionLocked = false;
        h.record.posLockPwdSet = false;
        h.Fire(Event::SealUnLockPosition, h.sealName);
      }
      break;
    default:
      break;
  }
}

}  // namespace velumar::control::interact
