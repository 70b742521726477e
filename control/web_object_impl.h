// The state of one control instance and its IWebObject members. Every member
// takes its text arguments already converted to ANSI and returns its HRESULT;
// text results are ANSI and converted back by the dispatch layer. Which
// instances a member serves (the master only, for most) is a rule of its
// entry in the dispatch table, applied before the member runs, so members do
// not check their role. Members are defined in the members_*.cpp file of
// their subject; members whose subject is not built yet answer from
// members_pending.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/entry_index.h"
#include "control/process.h"
#include "control/seal_record.h"
#include "control/web_object.h"
#include "platform/com/events.h"
#include "platform/gdi/surface.h"
#include "platform/ui/ui.h"

namespace velumar::control {

namespace render {
class Canvas;
}
namespace interact {
class MarkupTip;
}

using com::HRESULT;

// The most bytes kept of a seal name, an anchor id or a user name.
inline constexpr size_t kNameBytes = 63;

// One node of the master's seal list. Never removed while the page lives.
struct SealEntry {
  uint32_t holder = 0;          // handle of the holder instance; 0 until shown
  std::string name;             // at most 63 bytes
  std::string elementId;        // id of the holder <div>; unique among all entries
  std::string anchorId;         // id of the element the seal is positioned in; empty: body
  std::vector<uint8_t> record;  // store-data record while the seal has no holder
  bool hasPendingPos = false;
  int32_t pendingX = 0;
  int32_t pendingY = 0;
  uint64_t serial = 0;  // given by AddEntry, one per entry of a master
};

struct FieldState {
  std::string name;
  int state = 0;  // 0 not yet seen, 1 lockable, 2 locked by the page itself
};

// Events of _IWebObjectEvents.
enum class Event : int32_t {
  BeforeCreateSeal = 1,
  AfterCreateSeal = 2,
  DelSeal = 3,
  SealMoved = 4,
  SealMoveStart = 5,
  SealLockPosition = 6,
  SealUnLockPosition = 7,
  SaveHandWriteData = 8,
  ShowComplete = 9,
  BeforeDelSeal = 10,
};

class WebObjectImpl {
 public:
  WebObjectImpl(Process& process, WebObject& self);
  ~WebObjectImpl();

  Process& process() { return process_; }
  WebObject& self() { return self_; }
  uint32_t handle() const { return handle_; }
  void SetHandle(uint32_t h) { handle_ = h; }
  com::ConnectionPoint& events() { return events_; }

  // Roles.
  bool IsMaster() const { return master_ != 0 && master_ == handle_; }
  // The master instance (itself for a master), or null when it has none or it is gone.
  std::shared_ptr<WebObject> Master() const;
  uint32_t masterHandle() const { return master_; }
  void SetMaster(uint32_t h) { master_ = h; }
  bool isHolder() const { return isHolder_; }
  void MarkHolder() { isHolder_ = true; }
  // `s` cut to at most `maxBytes` bytes without splitting a character of the
  // process's code page.
  std::string CutAnsi(const std::string& s, size_t maxBytes) const {
    return text::CutAnsi(s, maxBytes, process_.ansi().codePage());
  }
  // Fires an event from the master's connection point (this instance's own
  // when it has no master).
  void Fire(Event event, const std::string& name);

  // IOleObject::SetClientSite.
  void SetClientSite(std::shared_ptr<ClientSite> site);
  ClientSite* site() const { return site_.get(); }
  dom::Document* document() const { return site_ ? site_->document() : nullptr; }

  // The first live entry with that name (holder present and not deleted), or null.
  SealEntry* FindLiveEntry(const std::string& name);
  // The holder instance of an entry, resolved through the registry; null when none.
  std::shared_ptr<WebObject> HolderOf(const SealEntry& entry) const;
  bool IsLive(const SealEntry& entry) const;
  // Appends an entry to the seal list.
  SealEntry& AddEntry(SealEntry entry);
  // Whether a live or unshown entry has exactly this name.
  bool NameInUse(const std::string& name);
  // Makes `holder` the holder of `entry`: the holder learns its master and
  // its names, the entry keeps the holder's handle.
  void AdoptHolder(SealEntry& entry, WebObject& holder, dom::Element* holderDiv);

  // ---- IWebObject members, by DISPID ----
  HRESULT WebSInfoOne(int32_t& result);          // 1
  HRESULT PutHttpAddress(const std::string& v);  // 2
  HRESULT GetHttpAddress(std::string& result);
  HRESULT PutRemoteID(const std::string& v);  // 3
  HRESULT GetRemoteID(std::string& result);
  HRESULT PutTipColour(int32_t dispid, int32_t v);  // 4-8
  HRESULT GetTipColour(int32_t dispid, int32_t& result);
  HRESULT PutAdditionalInfo(const std::string& v);  // 9
  HRESULT GetAdditionalInfo(std::string& result);
  HRESULT ShowWebSeals(int32_t& result);                                                   // 10
  HRESULT SetStoreData(const std::string& data, int32_t& result);                          // 11
  HRESULT GetStoreData(std::string& result);                                               // 12
  HRESULT SetSignData(const std::string& data);                                            // 13
  HRESULT GetLastLog(std::string& result);                                                 // 14
  HRESULT SetPosition(int32_t x, int32_t y, const std::string& tag);                       // 15
  HRESULT AddSeal(const std::string& path, const std::string& name, std::string& result);  // 16
  HRESULT HandWrite(int32_t penWidth, int32_t penColor, const std::string& name,
                    std::string& result);                                        // 17
  HRESULT FindSeal(const std::string& name, int32_t mode, std::string& result);  // 18
  HRESULT DelSeal(const std::string& name, int32_t& result);                     // 19
  HRESULT VerifyDoc(const std::string& name, int32_t& result);                   // 20
  HRESULT VerifySeal(const std::string& name, int32_t& result);                  // 21
  HRESULT LockSeal(const std::string& name, int32_t locked, int32_t& result);    // 22
  HRESULT GetRetCodeStr(int32_t code, std::string& result);                      // 23
  HRESULT HandWritePop(int32_t penWidth, int32_t penColor, int32_t pageMode, int32_t winWidth,
                       int32_t winHeight, const std::string& name, std::string& result);  // 24
  HRESULT SetSealSignData(const std::string& name, const std::string& data,
                          int32_t& result);                            // 25
  HRESULT LockSealPosition(const std::string& name, int32_t& result);  // 26
  // The comment may be a PFX password or PFX data: the caller keeps it in
  // storage that is wiped.
  HRESULT SetSealComment(const std::string& name, int32_t command, int32_t index,
                         std::string_view comment, std::string& result);                 // 27
  HRESULT SetCurrUser(const std::string& user);                                          // 28
  HRESULT SetCurrTime(const std::string& time, int32_t& result);                         // 29
  HRESULT SetMenuItem(const std::string& name, int32_t index, int32_t& result);          // 30
  HRESULT GetSealBP(const std::string& name, const std::string& path, int32_t& result);  // 31
  HRESULT DelLocalFile(const std::string& path);                                         // 32
  HRESULT GetTempFileName(std::string& result);                                          // 33
  HRESULT GetSealGeometry(int32_t dispid, const std::string& name, int32_t& result);     // 34-37
  HRESULT MoveSealPosition(const std::string& name, int32_t x, int32_t y, const std::string& tag,
                           int32_t& result);                                        // 38
  HRESULT GetSealZoom(const std::string& name, int32_t& result);                    // 39
  HRESULT SetSealZoom(const std::string& name, int32_t zoom);                       // 40
  HRESULT GetSealInfo(const std::string& name, int32_t type, std::string& result);  // 41
  HRESULT DrawHDC(const std::string& name, int32_t hdc, int32_t left, int32_t top, int32_t w,
                  int32_t h, int32_t& result);                                        // 42
  HRESULT SetDocAutoVerify(const std::string& name, int32_t value, int32_t& result);  // 43
  HRESULT Login();                                                                    // 44
  HRESULT GetStoreDataEx(const std::string& names, std::string& result);              // 45
  HRESULT ReNameSeal(const std::string& oldName, const std::string& newName,
                     int32_t& result);                               // 46
  HRESULT SetCurrentForm(const std::string& form, int32_t& result);  // 47
  HRESULT GetCurrentFormName(std::string& result);                   // 48
  HRESULT SetWatermarkString(const std::string& name, const std::string& value,
                             int32_t& result);                               // 49
  HRESULT GetPosition(const std::string& name, std::string& result);         // 50
  HRESULT ShowSeal(const std::string& name, int32_t show, int32_t& result);  // 51
  HRESULT MovePopWnd(int32_t x, int32_t y, int32_t w, int32_t h);            // 52
  HRESULT GetSealBmpString(const std::string& name, const std::string& type,
                           std::string& result);                                        // 53
  HRESULT GetHashFromFile(const std::string& path, int32_t type, std::string& result);  // 54
  HRESULT GetCertInfo(int32_t certType, int32_t form, const std::string& value,
                      std::string& result);  // 55
  HRESULT GetSealBmpToFile(const std::string& name, const std::string& type,
                           const std::string& path, int32_t& result);  // 56
  HRESULT SetCurrCertUser(const std::string& user);                    // 57
  HRESULT AdjustFlag(const std::string& name, int32_t type, int32_t value,
                     int32_t& result);  // 58
  HRESULT SetDocID(const std::string& docId, const std::string& provider, const std::string& title,
                   const std::string& content, int32_t update, int32_t& result);    // 59
  HRESULT GetSealData(const std::string& name, int32_t type, std::string& result);  // 60
  HRESULT VerifySpecData(const std::string& source, const std::string& sign,
                         const std::string& certPath, int32_t& result);  // 61
  HRESULT CardLogin(std::string_view pin, int32_t& result);              // 62
  HRESULT CertSignData(const std::string& data, std::string_view pin, int32_t ex,
                       std::string& result);                                        // 63
  HRESULT SetPredefHWRect(int32_t w, int32_t h, int32_t& result);                   // 64
  HRESULT ShowDialog(int32_t type, const std::string& title, std::string& result);  // 65
  HRESULT GetCurrUser(std::string& result);                                         // 66

  // ---- per-instance state ----
  std::vector<SealEntry> seals;           // M
  EntryIndex entryIndex;                  // M: the entries by name and element id
  std::string sealName;                   // H
  std::string elementId;                  // H
  std::string anchorId;                   // H; M: anchor for the next placement
  dom::Element* holderElement = nullptr;  // H
  int32_t posX = 0, posY = 0;
  int32_t imageWidth = 0, imageHeight = 0;
  int32_t zoom = 100;
  uint8_t visible = 1;
  bool deleted = false;
  bool positionLocked = false;
  bool moved = false;
  bool pageRole = false;
  std::string currentUser;  // at most 63 bytes
  std::string certUser;     // at most 63 bytes
  std::string remoteId;
  std::string docId;
  std::string formName;
  dom::Element* currentForm = nullptr;  // M: the form SetCurrentForm selected
  std::string watermark;
  std::string lastLog;
  std::vector<uint8_t> signData;
  std::vector<FieldState> fieldList;
  bool hasLockableFields = false;
  bool locked = false;  // the last lock applied to the fields locked them
  std::vector<std::string> pendingFieldList;
  bool hasFieldList = false;
  bool hasPendingPos = false;
  int32_t pendingX = 0, pendingY = 0;
  uint32_t menuMask = 0xFFFF;
  int32_t autoVerify = 1;
  bool docVerified = true;
  int32_t sequenceNo = 0;
  std::vector<std::string> comments;
  int32_t predefWidth = 0, predefHeight = 0;
  intptr_t containerWindow = 0;
  SealRecord record;           // H
  int32_t captionColour = -1;  // H: colour of the date caption; -1 until computed
  // The handwriting surface: a canvas seal's ink drawn on white, or what an
  // instance without page document writes on; none otherwise.
  std::unique_ptr<render::Canvas> canvas;

  // Moves and sizes a holder's <div>: mask 1 x, 2 y, 4 width, 8 height, 0x10
  // x and y relative to the visible window. `extraRoom` adds the caption room
  // that option::kCaptionRoomBeside and option::kCaptionStripBelow ask for.
  void Move(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t mask, bool extraRoom = true);
  // The PFX commands of SetSealComment ("SET_PFX_PIN", "SET_PFX_DATA",
  // "SET_PFX_PATH"): the member's HRESULT, or nothing when `name` is none.
  std::optional<HRESULT> PfxCommand(const std::string& name, std::string_view comment,
                                    std::string& result);
  // Removes a seal without asking: hides the holder, marks it deleted and
  // fires NotifyDelSeal.
  void ForcedRemoval();
  // The document check and the seal check of one holder (0 when it passes).
  int32_t CheckDocument();
  int32_t CheckSeal();

  // The pointer messages of the instance (control/interact/mouse.cpp).
  void OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // A holder's drag: the flags, the press point and the start and current
  // rectangles in screen coordinates.
  struct DragState {
    bool dragging = false;
    bool resizing = false;
    bool captured = false;
    gdi::Point press;
    gdi::Rect start;
    gdi::Rect current;
  };
  DragState drag;  // H
  // M: the screen drawing context of the drag that runs (one at a time).
  std::unique_ptr<ui::ScreenContext> dragScreen;
  // The removal of a holder's seal: forced (DelSeal) or asked for by the
  // user, with its checks, events and server log (control/interact/removal.cpp).
  void Remove(bool forced, bool askPassword);

  // Repaints this instance (holders) or the master's window; the rendering
  // layer fills it in.
  void Invalidate();

  // The server login of SetCurrUser: the login dialog ("LOGIN_TO_SERVER") and
  // the user check of a "CHECK:" name. S_OK once the server confirmed the user.
  HRESULT LoginToServer();
  HRESULT CheckUserWithServer(const std::string& user);

  // The holder's tooltip (control/interact/tooltip.h); none when option
  // kNoTooltips is set or its window could not be made.
  std::unique_ptr<interact::MarkupTip> tooltip;

 private:
  Process& process_;
  WebObject& self_;
  uint32_t handle_ = 0;
  uint32_t master_ = 0;
  uint64_t entrySerial_ = 0;
  bool isHolder_ = false;
  std::shared_ptr<ClientSite> site_;
  com::ConnectionPoint events_;
};

}  // namespace velumar::control
