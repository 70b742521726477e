/*
 * Turns a loaded seal into a holder control on the page. PlaceLoadedSeal names the seal, inserts
 * its holder, moves the loaded data into the new control's record, applies the master's pending
 * values, takes the page digest, signs, and lists the entry last. FillPlacementEnvironment
 * supplies the services that loading needs. The hand-over moves buffers out of the load context,
 * so one context serves one placement.
 */
#include "control/placement.h"

#include <algorithm>

#include "control/page/holders.h"
#include "control/page/html_page.h"
#include "control/render/canvas.h"
#include "control/server_link.h"
#include "control/signing.h"
#include "control/store/html_digest.h"
#include "control/store/record_seams.h"
#include "control/store/seal_name.h"
#include "platform/builtin_settings.h"
#include "platform/fs/files.h"
#include "platform/option_bits.h"

namespace velumar::control {

using sources::placement::SealLoadContext;

namespace {

// The largest signature a seal record can carry (its length is 16 bits).
constexpr size_t kMaxSignatureBytes = 0xFFFF;

// Hides a half-made holder and marks it removed, without events, checks or log.
void RemoveQuietly(WebObjectImpl& holder) {
  holder.deleted = true;
  if (holder.holderElement != nullptr) {
    page::HtmlPage::SetVisibility(*holder.holderElement, false);
  }
  holder.Invalidate();
}

// The signature, the signer's identity and the times into the record.
void HandOverIdentity(SealRecord& r, SealLoadContext& c) {
  r.signatureIsPkcs7 = c.signatureSigned;
  r.signature = std::move(c.signature);
  r.sealId = c.sealId;
  r.certificate = std::move(c.certificate);
  r.keySerial = c.keySerial;
  // Copied and not moved, because both hand-over functions read the owner name again after this
  // call.
  r.ownerName = c.ownerName;
  r.keyDn = c.keyDn;
  r.sealTime = c.sealTime;
  r.placeTime = c.sealTime;
}

// A handwriting canvas into the holder's record: its size and ink, drawn
// once; false when no canvas can be made.
bool HandOverCanvas(WebObjectImpl& h, SealLoadContext& c) {
  SealRecord& r = h.record;
  r.isImageSeal = r.isCanvasImage = true;
  r.canvasWidth = c.canvasWidth;
  r.canvasHeight = c.canvasHeight;
  r.inkData = std::move(c.inkData);
  HandOverIdentity(r, c);
  // The canvas is made from the record, so size and ink have to be stored there first.
  h.canvas = render::CanvasOfRecord(h.process(), r);
  if (!h.canvas || r.inkData.empty()) return false;
  h.Move(h.posX, h.posY, r.canvasWidth, r.canvasHeight, 15);
  if (h.currentUser.empty()) h.currentUser = h.CutAnsi(c.ownerName, kNameBytes);
  return true;
}

// The loaded seal into the holder's record; false when it is unusable.
bool HandOver(WebObjectImpl& h, SealLoadContext& c) {
  if (c.isCanvas) return HandOverCanvas(h, c);
  SealRecord& r = h.record;
  r.isImageSeal = c.isPicture;
  r.isCanvasImage = c.isPicture && c.isCanvas;
  r.sealData = std::move(c.sealData);
  bool hasPicture = !c.decoded.picture.bytes.empty();
  // Width and height are chosen separately, and a display size of 0 falls back to the picture's
  // own. A display size of 0 by 80 with a picture of 120 by 100 gives 120 by 80.
  uint16_t width = c.decoded.displayWidth != 0 ? c.decoded.displayWidth : c.decoded.picture.width;
  uint16_t height =
      c.decoded.displayHeight != 0 ? c.decoded.displayHeight : c.decoded.picture.height;
  if (hasPicture) r.picture = store::KeepPicture(c.decoded);
  HandOverIdentity(r, c);
  r.sealPwdSet = c.keyCache.valid || c.keyCache.asked;
  if (r.sealPwdSet) r.sealPwdDigest = c.keyCache.key;
  // Every seal needs a picture here. One that is not a picture seal needs its seal data as well.
  if (!hasPicture || (!r.isImageSeal && r.sealData.empty())) return false;
  h.Move(h.posX, h.posY, width, height, 15);
  // A user name taken over from the master stays; the signer's name, cut to length, only fills an
  // empty one.
  if (h.currentUser.empty()) h.currentUser = h.CutAnsi(c.ownerName, kNameBytes);
  return true;
}

// Step 10's default: a PKCS#7 message over the page-data digest.
bool SignDigest(WebObjectImpl& h) {
  crypto::SignerSession& session = Signer(h.process());
  crypto::PreparedSigner prepared;
  size_t length = session.PreparePkcs7Signer(prepared);
  if (length == 0) return false;
  std::vector<uint8_t> signature =
      session.EncodePkcs7Signature(h.record.htmlDigest, length, prepared);
  // Checked before the record is touched, so a failed signing leaves its signature fields as they
  // were.
  if (signature.empty() || signature.size() > kMaxSignatureBytes) return false;
  h.record.signature = std::move(signature);
  h.record.signatureIsPkcs7 = true;
  h.record.digestSigned = true;
  return true;
}

}  // namespace

// The environment points into setup itself, and its callbacks hold references to the process.
// Setup must therefore stay at its address, and the process must live, for as long as the
// environment is used.
void FillPlacementEnvironment(WebObjectImpl& master, PlacementSetup& setup) {
  Process& process = master.process();
  sources::placement::PlacementEnvironment& env = setup.env;
  setup.decodeServices.ui = &process.ui();
  setup.decodeServices.ownerWindow = master.containerWindow;
  setup.decodeServices.now = [] { return clock::WallClockNow(); };
  setup.decodeServices.isOwnCertificate = [&process](std::span<const uint8_t> der) {
    return IsOwnCertificate(process, der);
  };
  setup.decodeServices.pictureBudget = &process.pictureBudget();
  env.decodeServices = &setup.decodeServices;
  env.options = process.options();
  env.serverAddress = process.serverAddress;
  env.certUser = master.certUser;
  env.pfxPathSet = !process.pfx.path.empty();
  env.ui = &process.ui();
  env.ownerWindow = master.containerWindow;
  env.ansi = &process.ansi();
  env.now = [&process] { return process.Now(); };
  env.signer = sources::placement::PlacementSigner::Of(Signer(process));
  // A copy for the callback below, which then does not depend on the master still being there when
  // it runs.
  std::string certUser = master.certUser;
  env.fetchSignerPfx = [&process, certUser] { FetchSignerPfx(process, certUser); };
  env.checkKey = [&process](const std::string& serial, const std::string& dn) {
    return sources::server::CheckKey(ServerContextOf(process), serial, dn);
  };
  env.sealList = [&process](const std::string& serial, const std::string& dn) {
    return sources::server::GetSealList(ServerContextOf(process), serial, dn).reply;
  };
  env.curSeal = [&process](const sources::server::CurSealRequest& request) {
    return FetchServerSeal(process, request);
  };
  env.httpGet = [](const std::string& url, sources::HttpReply& reply) {
    return sources::HttpFetch(url, false, {}, reply);
  };
  // One size cap serves both file readers. They differ in that the reader for page-named paths
  // also gets the process's file settings.
  size_t cap = settings::Builtin().sealFileMaxBytes;
  env.readNamedFile = [&process, cap](const std::string& path) {
    return fs::ReadPageNamedFile(process.files, process.ansi().ToUtf8(path), cap);
  };
  env.readPickedFile = [&process, cap](const std::string& path) {
    return fs::ReadRegularFile(process.ansi().ToUtf8(path), cap);
  };
}

// Failures end in two ways. A seal whose hand-over fails is hidden but still listed, with live
// false. A missing holder or a failed signing returns the outcome as it was at the start, and
// nothing is listed.
PlacementOutcome PlaceLoadedSeal(WebObjectImpl& master, SealLoadContext& context,
                                 const std::string& requestedName, const PlacementHooks& hooks) {
  Process& process = master.process();
  PlacementOutcome out;
  // Step 2: the names.
  SealEntry entry;
  store::SealNames names = store::MakeSealName(master, requestedName);
  entry.name = names.name;
  entry.elementId = names.elementId;
  // Step 4: the pending anchor.
  if (master.hasPendingPos) {
    // The anchor counts only together with a pending position. That flag stays set here because
    // step 8 still needs it.
    entry.anchorId = master.anchorId;
    master.anchorId.clear();
  }
  // Step 5: the holder in the page.
  if (hooks.beforeInsert) hooks.beforeInsert(entry.name);
  page::HtmlPage page(master);
  std::optional<page::InsertedHolder> inserted;
  {
    // The creation mark covers just the insertion and ends with this block.
    page::CreatingHolder creating(process);
    inserted = page.InsertHolder(entry.elementId, entry.anchorId);
  }
  if (!inserted || inserted->div == nullptr) return out;
  std::shared_ptr<WebObject> holder =
      process.instances().Resolve(page::ControlIdentity(inserted->object));
  // The object must have produced a control of its own; the master cannot become its own holder.
  if (!holder || holder.get() == &master.self()) return out;
  WebObjectImpl& h = holder->impl();
  // Step 6: the holder learns its master and names.
  master.AdoptHolder(entry, *holder, inserted->div);
  // Stays hidden until step 11, so a seal that fails on the way does not appear.
  h.visible = 0;
  page::NameHolder(h);
  // Comes before the hand-over, which puts the signer's name in when the user is still empty.
  if (!master.currentUser.empty()) h.currentUser = master.currentUser;
  // Step 7: the hand-over.
  bool handedOver = HandOver(h, context);
  bool live = handedOver;
  if (!handedOver) {
    RemoveQuietly(h);
  } else {
    page::ApplyConfiguredPasswords(h);
    if (hooks.place) hooks.place(h);
    // Step 8: the pending values.
    uint32_t options = process.options();
    if ((options & option::kNumberSeals) != 0) {
      // The new seal is not in the list yet, so only the earlier ones count. Live numbers 1, 4 and
      // 2 give 5, and no live seal gives 1.
      int32_t highest = 0;
      for (const SealEntry& e : master.seals) {
        if (auto other = master.HolderOf(e); other && master.IsLive(e)) {
          highest = std::max(highest, other->impl().sequenceNo);
        }
      }
      h.sequenceNo = highest + 1;
    }
    // Each pending value serves one seal and is cleared once handed on. After a failed hand-over
    // these values stay with the master for the next placement.
    if (master.hasPendingPos) {
      h.Move(master.pendingX, master.pendingY, 0, 0, 3);
      master.hasPendingPos = false;
    }
    if (!master.signData.empty()) {
      h.signData = std::move(master.signData);
      // A moved-from string has no promised content, so it is emptied explicitly; otherwise the
      // next seal might pick up leftovers.
      master.signData.clear();
    }
    if (master.hasFieldList) {
      h.fieldList.clear();
      // Names start in state 0. ReadFieldStates below raises those it finds on the page to 1 or 2,
      // so the list must be filled before that call.
      for (const std::string& name : master.pendingFieldList) h.fieldList.push_back({name, 0});
      master.pendingFieldList.clear();
      master.hasFieldList = false;
      h.hasLockableFields = page::HtmlPage(h).ReadFieldStates();
    }
    // Step 9: the page-data digest.
    store::HtmlDigest(h, h.record.htmlDigest);
    // Step 10: signing.
    bool signNow = (options & option::kSignHtmlDigest) != 0 &&
                   (options & option::kNoSigningAtPlacement) == 0;
    // A signing hook takes the place of SignDigest whatever the option bits say. With neither, the
    // seal is placed without signing here. The digest is taken before this point because
    // SignDigest signs the value stored in the record.
    bool signedOk = true;
    if (hooks.sign) {
      signedOk = hooks.sign(h);
    } else if (signNow) {
      signedOk = SignDigest(h);
    }
    if (!signedOk) {
      RemoveQuietly(h);
      return out;
    }
    if (context.fromServer && (options & option::kStoreByReference) != 0) {
      h.record.storeByReference = true;
    }
  }
  // Step 11: the entry joins the list and the seal appears.
  out.name = entry.name;
  out.live = live;
  // Moves the entry away, so its name was copied into the outcome first.
  master.AddEntry(std::move(entry));
  if (live) {
    h.visible = 1;
    page::ArmOverlayClick(master);
    h.Invalidate();
  }
  return out;
}

}  // namespace velumar::control
