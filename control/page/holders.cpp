/*
 * Prepares seal holders in the page, keeps the lock state of master and holders in step, and does
 * delayed work on the page after seals appear. Preparation has two halves: NameHolder finds the
 * place in the page, and ApplyConfiguredPasswords must wait for the record, whose password flags
 * it tests. The delayed work shares its state through the process, which keeps a timer id and the
 * master's handle. The handle is resolved when the timer fires, so a master that has gone by then
 * ends the callback quietly.
 */
#include "control/page/holders.h"

#include <cstdio>
#include <exception>

#include "control/interact/tooltip.h"
#include "control/page/html_page.h"
#include "control/seal_passwords.h"
#include "control/server_link.h"
#include "control/store/text_record.h"
#include "control/web_object_impl.h"
#include "crypto/machine_identity.h"
#include "platform/option_bits.h"

namespace velumar::control::page {

void NameHolder(WebObjectImpl& holder) {
  holder.pageRole = true;
  HtmlPage page(holder);
  // An element that is already set is kept. If none is found either, position and size stay as
  // they were.
  if (holder.holderElement == nullptr) holder.holderElement = page.FindHolderDiv(holder.elementId);
  if (holder.holderElement != nullptr) {
    Geometry g = HtmlPage::GetGeometry(*holder.holderElement);
    holder.posX = g.x;
    holder.posY = g.y;
    holder.imageWidth = g.width;
    holder.imageHeight = g.height;
  }
  if (holder.containerWindow == 0 && holder.site() != nullptr) {
    holder.containerWindow = holder.site()->containerWindow();
  }
  interact::CreateTooltip(holder);
  // With an empty field list the page is not read and the flag is false.
  holder.hasLockableFields = !holder.fieldList.empty() && page.ReadFieldStates();
}

void ApplyConfiguredPasswords(WebObjectImpl& holder) {
  Process& process = holder.process();
  uint32_t options = process.options();
  // Each step runs only for a seal without that password and with one
  // configured, so the procedures take their configured branch and never ask:
  // protection is set silently; the position lock first checks the seal's
  // certificate, and a seal that is not the user's gets the warning and stays
  // unlocked.
  if ((options & option::kConfiguredProtection) != 0 &&
      !process.configuration.protectionPassword.empty() && !holder.record.protectPwdSet) {
    SetProtectPassword(holder);
  }
  if ((options & option::kConfiguredPositionLock) != 0 &&
      !process.configuration.positionLockPassword.empty() && !holder.record.posLockPwdSet) {
    LockPositionWithPassword(holder);
  }
}

bool CanLock(const WebObjectImpl& instance) {
  for (const FieldState& f : instance.fieldList) {
    if (f.state == 1) return true;
  }
  return false;
}

bool LockFields(WebObjectImpl& instance, bool lock) {
  HtmlPage page(instance);
  if (page.document() == nullptr) return false;
  // An instance with nothing to lock reports success and stays unchanged. After that the page
  // comes first: if it refuses, the locked flag keeps its old value.
  if (!CanLock(instance)) return true;
  if (!page.SetFieldsLocked(lock)) return false;
  instance.locked = lock;
  if (instance.IsMaster()) {
    for (const SealEntry& entry : instance.seals) {
      auto holder = instance.HolderOf(entry);
      // Only the flag is copied to the holders; no page call is made for each of them.
      if (holder && CanLock(holder->impl())) holder->impl().locked = instance.locked;
    }
  } else if (!lock) {
    // One unlocked holder ends the master's locked state, while locking a holder leaves the master
    // as it is.
    if (auto master = instance.Master()) master->impl().locked = false;
  }
  return true;
}

int32_t RequestPageSeals(WebObjectImpl& master) {
  sources::server::PageSealsRequest request;
  request.remoteId = master.remoteId;
  request.keySerial = master.record.keySerial;
  request.ownerName = master.record.ownerName;
  sources::server::PageSealsReply reply =
      sources::server::RequestPageSeals(ServerContextOf(master.process()), request);
  if (reply.code != 0) return reply.code;
  // The reply is base64 page data; anything else (a text record, a further
  // address to fetch) is not taken from the server.
  if (!store::IsTextRecord(reply.text) && reply.text.find(':') == std::string::npos) {
    // Rejected page data still ends in 0: the return value speaks for the request alone.
    int32_t ignored = 0;
    master.SetStoreData(reply.text, ignored);
  }
  return 0;
}

namespace {

void FireOverlayClick(Process& process) {
  uint32_t masterHandle = process.overlayTimer.master;
  // Cleared first, so that after an early return the timer can be armed again.
  process.overlayTimer = {};
  auto master = process.instances().Resolve(masterHandle);
  if (!master) return;
  intptr_t container = master->impl().containerWindow;
  if (container == 0) return;
  ui::UiServices& ui = process.ui();
  // The child windows are listed anew after each click, since a click may remove the overlay and
  // leave an old handle stale. The loop ends when no overlay is left or after 16 clicks.
  for (int i = 0; i < kMaxOverlayClicks; ++i) {
    intptr_t overlay = 0;
    for (const ui::ChildWindow& w : ui.ChildWindows(container)) {
      if (w.className == kOverlayClass) {
        overlay = w.handle;
        break;
      }
    }
    if (overlay == 0) return;
    ui.SendWindowMessage(overlay, ui::kWmLButtonDown, ui::kMkLButton, 0);
    ui.SendWindowMessage(overlay, ui::kWmLButtonUp, 0, 0);
  }
}

void FireDocumentRecheck(Process& process) {
  uint32_t masterHandle = process.recheckTimer.master;
  process.recheckTimer = {};
  auto master = process.instances().Resolve(masterHandle);
  if (!master) return;
  WebObjectImpl& m = master->impl();
  // By index: a check may repaint, and page script may add entries meanwhile.
  for (size_t i = 0; i < m.seals.size(); ++i) {
    if (!m.IsLive(m.seals[i])) continue;
    // The returned code is not needed, as CheckDocument itself stores the outcome and repaints.
    // The shared pointer keeps the holder alive during the check.
    if (auto holder = m.HolderOf(m.seals[i])) holder->impl().CheckDocument();
  }
}

// Timer callbacks run outside the scripting boundary: nothing escapes them.
template <typename F>
void Guarded(const char* what, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velumar: %s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "velumar: %s failed\n", what);
  }
}

}  // namespace

void ArmOverlayClick(WebObjectImpl& master) {
  Process& process = master.process();
  if (!master.IsMaster() || master.containerWindow == 0 || process.overlayTimer.id != 0) return;
  Process* p = &process;
  // Stored before the timer starts, so the handle is in place when the callback reads it.
  process.overlayTimer.master = master.handle();
  process.overlayTimer.id = process.ui().SetTimer(
      kOverlayClickMilliseconds, [p] { Guarded("overlay click", [p] { FireOverlayClick(*p); }); });
}

void ArmDocumentRecheck(WebObjectImpl& master) {
  Process& process = master.process();
  // No window is required here, unlike for the overlay clicks, which search the container's
  // children.
  if (!master.IsMaster() || process.recheckTimer.id != 0) return;
  Process* p = &process;
  process.recheckTimer.master = master.handle();
  process.recheckTimer.id = process.ui().SetTimer(kDocumentRecheckMilliseconds, [p] {
    Guarded("document re-check", [p] { FireDocumentRecheck(*p); });
  });
}

}  // namespace velumar::control::page
