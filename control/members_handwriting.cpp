// HandWrite and HandWritePop: the full-screen pad and the pop-up dialog, and
// the signed canvas seal made from what the user wrote.
#include <memory>
#include <optional>
#include <string>

#include "control/page/html_page.h"
#include "control/placement.h"
#include "control/server_link.h"
#include "control/signing.h"
#include "control/web_object_impl.h"
#include "handwriting/pad_geometry.h"
#include "handwriting/sign_pad.h"
#include "platform/option_bits.h"
#include "platform/return_codes.h"
#include "platform/settings_store.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

namespace {

constexpr int32_t kMaxWindowWidth = 3200;
constexpr int32_t kMaxWindowHeight = 2400;
constexpr int32_t kPenWidthAbove = 28;  // a pen width is taken when 0 < width < 28
constexpr int32_t kPageModeLow = 25;
constexpr int32_t kPageModeHigh = 400;

enum class Method { HandWrite, HandWritePop };

// The process has one handwriting window open at a time: a call from an
// event handler while one is open gets S_FALSE.
class OpenWindow {
 public:
  explicit OpenWindow(bool& flag) : flag_(flag) { flag_ = true; }
  ~OpenWindow() { flag_ = false; }
  OpenWindow(const OpenWindow&) = delete;
  OpenWindow& operator=(const OpenWindow&) = delete;

 private:
  bool& flag_;
};

void TakePenParameters(sources::HandwritingSettings& s, int32_t penWidth, int32_t penColor) {
  if (penWidth > 0 && penWidth < kPenWidthAbove) s.penWidth = penWidth;
  if (penColor != -1)  // -1 keeps the colour
    s.userColor = static_cast<uint32_t>(penColor) & 0xFFFFFF;
}

handwriting::PadServices ServicesOf(Process& process, settings::SettingsStore* store) {
  handwriting::PadServices s;
  s.ui = &process.ui();
  s.settings = &process.module.handwriting;
  s.store = store;
  s.tablet = process.tablet.get();
  s.ansi = &process.ansi();
  s.colours = handwriting::BandColoursOf(process.configuration.colours);
  return s;
}

// The written ink as a canvas seal of display size `shown`, signed as Part
// of the placement, then placed on the page with the handwriting events.
struct Written {
  handwriting::PadResult result;
  gdi::Point shown;               // display size
  std::optional<gdi::Point> at;   // HandWrite: the position in page coordinates
};

// The page's scroll offset (body level).
gdi::Point ScrollOffset(WebObjectImpl& master) {
  const auto [x, y] = page::HtmlPage(master).ScrollOffset();
  return {x, y};
}

HRESULT CompleteSeal(WebObjectImpl& master, Method method, Written written,
                     sources::placement::SealLoadContext& context,
                     sources::placement::PlacementEnvironment& env, const std::string& name,
                     std::string& result) {
  Process& process = master.process();
  const char* source = method == Method::HandWrite ? "HandWrite" : "HandWritePop";
  handwriting::InkStore& ink = *written.result.ink;
  // Step 1: the ink becomes the seal's canvas: its data part has the display
  // size, the ink keeps its natural rectangle and is fitted in.
  context.isPicture = true;
  context.isCanvas = true;
  context.canvasWidth = static_cast<uint16_t>(written.shown.x);
  context.canvasHeight = static_cast<uint16_t>(written.shown.y);
  context.inkData = ink.Serialize(true);
  context.sealTime = process.Now();
  context.sealId.clear();
  if (!master.certUser.empty()) context.ownerName = master.certUser;
  const uint32_t options = process.options();
  const bool noSigning = (options & option::kNoSigningAtPlacement) != 0;
  const bool signDigest = (options & option::kSignHtmlDigest) != 0;
  // Step 2: with neither bit, the ink and the seal time are signed.
  if (!noSigning && !signDigest) {
    if (!sources::placement::SignSealPlacement(context, context.inkData, env)) {
      SendPlacementLog(master, context.keySerial, context.keyDn, source, false);
      return S_OK;
    }
  }
  const std::string keySerial = context.keySerial, keyDn = context.keyDn;
  std::string created;
  PlacementHooks hooks;
  hooks.beforeInsert = [&](const std::string& sealName) {
    created = sealName;
    master.Fire(Event::BeforeCreateSeal, sealName);
  };
  if (method == Method::HandWrite) {
    // The pad's seal lands where it was written; a pending position is
    // consumed without being applied.
    master.hasPendingPos = false;
    master.anchorId.clear();
  }
  hooks.place = [&](WebObjectImpl& holder) {
    if (written.at) holder.Move(written.at->x, written.at->y, 0, 0, 3);
  };
  if (method == Method::HandWrite && !noSigning && signDigest) {
    // The page-data digest is signed raw; a failure is told with its number.
    hooks.sign = [&process](WebObjectImpl& holder) {
      std::vector<uint8_t> signature;
      const int32_t code = Signer(process).SignDataRaw(holder.record.htmlDigest, signature);
      if (code != 0 || signature.empty() || signature.size() > 0xFFFF) {
        ui::MessageBoxRequest box;
        box.text = process.ansi().FromUtf8("签名过程出错,错误号:") +
                   std::to_string(code != 0 ? code : rc::kUnknownError);
        box.title = process.ansi().FromUtf8("错误");
        box.icon = ui::Icon::Warning;
        process.ui().ShowMessage(box);
        return false;
      }
      holder.record.signature = std::move(signature);
      holder.record.signatureIsPkcs7 = false;
      holder.record.digestSigned = true;
      return true;
    };
  } else if (noSigning || !signDigest) {
    // Nothing more is signed once the ink was (or with signing turned off).
    hooks.sign = [](WebObjectImpl&) { return true; };
  }
  PlacementOutcome placed = PlaceLoadedSeal(master, context, name, hooks);
  SendPlacementLog(master, keySerial, keyDn, source, placed.live);
  if (!placed.live) return S_OK;
  result = placed.name;
  master.Fire(Event::AfterCreateSeal, placed.name);
  if (method == Method::HandWrite) master.Fire(Event::SaveHandWriteData, placed.name);
  return S_OK;
}

// The preconditions of both methods, in order: no window open, a container
// window, the signer (which tells its own failures).
bool Prepare(WebObjectImpl& master, PlacementSetup& setup,
             sources::placement::SealLoadContext& context) {
  if (master.process().handwritingOpen || master.containerWindow == 0) return false;
  FillPlacementEnvironment(master, setup);
  context = sources::placement::SealLoadContext::ForUser(master.currentUser);
  return sources::placement::PrepareSigner(context, setup.env);
}

}  // namespace

HRESULT WebObjectImpl::HandWrite(int32_t penWidth, int32_t penColor, const std::string& name,
                                 std::string& result) {
  result.clear();
  PlacementSetup setup;
  sources::placement::SealLoadContext context;
  if (!Prepare(*this, setup, context)) return S_FALSE;
  ui::UiServices& ui = process_.ui();
  TakePenParameters(process_.module.handwriting, penWidth, penColor);

  // The pad covers the monitor holding the browser window's centre.
  const ui::ScreenLayout screen = ui.Screen();
  std::optional<gdi::Rect> container = ui.ContainerRect(containerWindow);
  if (!container) return S_FALSE;
  const gdi::Point centre{static_cast<int32_t>((int64_t{container->left} + container->right) / 2),
                          static_cast<int32_t>((int64_t{container->top} + container->bottom) / 2)};
  gdi::Rect primary = screen.primary < screen.monitors.size() ? screen.monitors[screen.primary]
                                                               : gdi::Rect{0, 0, 1280, 1024};
  const gdi::Rect pad = handwriting::MonitorAt(screen.monitors, centre).value_or(primary);
  std::unique_ptr<settings::SettingsStore> store = settings::OpenUserSettingsStore();
  handwriting::SignPad window(ServicesOf(process_, store.get()), pad, *container,
                              {static_cast<int32_t>(screen.virtualScreen.width()),
                               static_cast<int32_t>(screen.virtualScreen.height())},
                              ui.CaptureScreen(pad));
  if (!window.ready()) return S_FALSE;
  {
    OpenWindow open(process_.handwritingOpen);
    if (!ui.RunHandwritingWindow(window.Spec(), window)) return S_FALSE;
  }
  std::optional<handwriting::PadResult> written = window.TakeResult();
  if (!written || !written->ink) return S_FALSE;
  // The rectangle in the container's client coordinates, then the page's.
  const gdi::Rect r = written->rect;
  const gdi::Point scroll = ScrollOffset(*this);
  Written w{std::move(*written),
            {static_cast<int32_t>(r.width()), static_cast<int32_t>(r.height())},
            gdi::Point{r.left - container->left + scroll.x, r.top - container->top + scroll.y}};
  if (w.shown.x <= 0 || w.shown.y <= 0) return S_FALSE;
  return CompleteSeal(*this, Method::HandWrite, std::move(w), context, setup.env, name, result);
}

HRESULT WebObjectImpl::HandWritePop(int32_t penWidth, int32_t penColor, int32_t pageMode,
                                    int32_t winWidth, int32_t winHeight, const std::string& name,
                                    std::string& result) {
  result.clear();
  PlacementSetup setup;
  sources::placement::SealLoadContext context;
  if (!Prepare(*this, setup, context)) return S_FALSE;
  ui::UiServices& ui = process_.ui();
  sources::HandwritingSettings& settings = process_.module.handwriting;
  TakePenParameters(settings, penWidth, penColor);
  if (pageMode >= kPageModeLow && pageMode <= kPageModeHigh) settings.pageMode = pageMode;
  const int32_t width = winWidth > 0 ? std::min(winWidth, kMaxWindowWidth) : 0;
  const int32_t height = winHeight > 0 ? std::min(winHeight, kMaxWindowHeight) : 0;
  // The position MovePopWnd stored is used once.
  const gdi::Point stored{process_.popupRect.x, process_.popupRect.y};
  process_.popupRect = {};
  handwriting::SignPadDialog window(ServicesOf(process_, nullptr), width, height, ui.Screen(),
                                    stored);
  if (!window.ready()) return S_FALSE;
  {
    OpenWindow open(process_.handwritingOpen);
    if (!ui.RunHandwritingWindow(window.Spec(), window)) return S_FALSE;
  }
  std::optional<handwriting::PadResult> written = window.TakeResult();
  if (!written || !written->ink) return S_FALSE;
  const auto w = static_cast<int32_t>(written->rect.width());
  const auto h = static_cast<int32_t>(written->rect.height());
  if (w <= 0 || h <= 0) return S_FALSE;
  int32_t predefW = predefWidth, predefH = predefHeight;
  if (std::shared_ptr<WebObject> master = Master()) {
    predefW = master->impl().predefWidth;
    predefH = master->impl().predefHeight;
  }
  Written out{std::move(*written),
              handwriting::PopupDisplaySize(w, h, predefW, predefH, settings.pageMode),
              std::nullopt};
  if (out.shown.x <= 0 || out.shown.y <= 0) return S_FALSE;
  return CompleteSeal(*this, Method::HandWritePop, std::move(out), context, setup.env, name,
                      result);
}

}  // namespace velumar::control
