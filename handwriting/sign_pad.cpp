/*
 * Runs the two handwriting windows, the pad over a screen background and the popup with ruled
 * paper, on a shared base that handles pen strokes, erasing and toolbar commands. Drawing has two
 * stages: RedrawCanvas rebuilds the canvas buffer from background and ink, then RepaintAll or a
 * partial copy brings it into picture_, with the toolbar on top and the changed area gathered in
 * dirty_. Mouse and pen input both end in PenDown, PenMove and PenUp, which share penDown_. Accept
 * moves the ink into result_ before Close, and after that further input is dropped.
 */
#include "handwriting/sign_pad.h"

#include <algorithm>
#include <string>

#include "handwriting/pad_dialogs.h"
#include "platform/gdi/device_context.h"

namespace velumar::handwriting {

namespace {

constexpr int32_t kEraserPenWidth = 4;
constexpr int32_t kArrowStep = 10;
constexpr int32_t kRuleSpacing = 24;
constexpr gdi::ColorRef kRuleColour = 0xDCDCDC;
// The page mode in percent at which ink is rendered unscaled.
constexpr int32_t kPreviewIdentity = 100;
constexpr const char* kPaletteSection = "TOOLBAR_POS";

// Rectangles that do not meet give an inverted result, so callers test empty() before using it.
gdi::Rect Intersect(const gdi::Rect& a, const gdi::Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

gdi::Rect Union(const gdi::Rect& a, const gdi::Rect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

gdi::Rect Offset(const gdi::Rect& r, gdi::Point by) {
  return {r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y};
}

// Anything but a left press or release becomes a move; callers pass just those three kinds.
MouseMessage ToMessage(ui::MouseKind kind) {
  return kind == ui::MouseKind::LeftDown ? MouseMessage::ButtonDown
         : kind == ui::MouseKind::LeftUp ? MouseMessage::ButtonUp
                                         : MouseMessage::Move;
}

}  // namespace

std::optional<int32_t> StoredPalettePosition(settings::SettingsStore& store, const char* key) {
  std::string bytes = sources::ReadSetting(store, kPaletteSection, key, 64);
  // The stored bytes may carry a terminator and leftovers after it, so the text is cut at the
  // first zero byte. Without one, find gives npos and the whole string is parsed.
  std::optional<int64_t> v = LeadingDecimal(bytes.substr(0, bytes.find('\0')));
  // Checked before the narrowing cast, so an out-of-range number counts as no stored position
  // instead of wrapping to a wrong one.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// ---- PadWindow ----

PadWindow::PadWindow(const PadServices& services, WindowKind kind)
    : services_(services), kind_(kind), canvas_(*services.settings) {}

PadWindow::~PadWindow() = default;

// A frame starts a tablet session, null ends it. frame_ is set first because ClientToScreen and
// WindowAt, which this window offers the session, read it.
void PadWindow::Attach(ui::HandwritingFrame* frame) {
  frame_ = frame;
  if (frame != nullptr) {
    session_ = std::make_unique<TabletSession>(services_.tablet, *this);
  } else {
    session_.reset();
  }
}

void PadWindow::MarkDirty(const gdi::Rect& r) {
  const gdi::Rect c = Intersect(r, {0, 0, picture_.width(), picture_.height()});
  if (c.empty()) return;
  // One bounding rectangle is kept, not a list: {0, 0, 10, 10} and {90, 90, 100, 100} become {0,
  // 0, 100, 100}. It grows until it is reset.
  dirty_ = dirty_ ? Union(*dirty_, c) : c;
}

void PadWindow::Close() {
  // Set before the frame is told to close, so input that arrives during the closing is already
  // turned away by Pen, Mouse and Key.
  closed_ = true;
  penDown_ = false;
  if (frame_ != nullptr) frame_->Close();
}

void PadWindow::SetPenCursor() {
  services_.ui->SetCursor(canvas_.eraser ? ui::kEraserCursor : ui::kPenCursor);
}

// Says that there is no handwriting. Accept returns after it without closing, so the user can go
// on writing.
void PadWindow::NoData() {
  ui::MessageBoxRequest box;
  box.text = ansi().FromUtf8("没有手写数据");
  box.title = ansi().FromUtf8("错误");
  box.owner = ui::Owner::Dialog;
  services_.ui->ShowMessage(box);
}

gdi::Point PadWindow::ClientToScreen(gdi::Point client) {
  const gdi::Rect r = frame_ != nullptr ? frame_->ClientRect() : gdi::Rect{};
  return {r.left + client.x, r.top + client.y};
}

// Tells what lies under a screen point. The toolbar part is reported as a window with its own
// handle and local coordinates, although it is painted into this window's picture. Over a foreign
// window, or without a frame, the default result is returned.
TabletWindow::Under PadWindow::WindowAt(gdi::Point screen) {
  Under out;
  if (frame_ == nullptr) return out;
  const ui::HandwritingFrame::Under u = frame_->WindowAt(screen);
  if (u.self) {
    if (std::optional<gdi::Point> at = ChromeAt(u.client)) {
      out.is = Under::Is::Ours;
      out.window = chromeHandle();
      out.client = *at;
    } else {
      out.is = Under::Is::Self;
      out.window = handle();
      out.client = u.client;
    }
  } else if (!u.foreign) {
    out.is = Under::Is::Ours;
    out.window = u.window;
    out.client = u.client;
  }
  return out;
}

void PadWindow::SendMouse(intptr_t window, MouseMessage message, bool buttonHeld,
                          gdi::Point client) {
  const ui::MouseKind kind = message == MouseMessage::ButtonDown ? ui::MouseKind::LeftDown
                             : message == MouseMessage::ButtonUp ? ui::MouseKind::LeftUp
                                                                 : ui::MouseKind::Move;
  const uint32_t buttons = buttonHeld ? static_cast<uint32_t>(ui::kMkLButton) : 0;
  // The toolbar's handle stands for an area of this window, so its input goes straight to
  // ChromeMouse; real windows get a message.
  if (window == chromeHandle()) {
    ChromeMouse(kind, client, buttons);
    return;
  }
  const uint32_t msg = message == MouseMessage::ButtonDown ? ui::kWmLButtonDown
                       : message == MouseMessage::ButtonUp ? ui::kWmLButtonUp
                                                           : ui::kWmMouseMove;
  services_.ui->SendWindowMessage(window, msg, buttons, ui::PointParam(client.x, client.y));
}

void PadWindow::Pen(ui::HandwritingTarget target, ui::PenKind kind, int32_t x, int32_t y,
                    int32_t pressure, bool touching) {
  if (closed_) return;
  const gdi::Point p{x, y};
  // In the popup a running stroke keeps the pen even over the band, so crossing the toolbar does
  // not break it. With the pen up, points on the band go to the base class instead.
  const bool onCanvas = kind_ == WindowKind::Pad ? target == ui::HandwritingTarget::Pad
                                                 : target == ui::HandwritingTarget::Popup &&
                                                       (penDown_ || !ChromeAt(p));
  if (!onCanvas) {
    ui::HandwritingWindow::Pen(target, kind, x, y, pressure, touching);
    return;
  }
  // The popup counts a touching pen as at least pressure 1, as its packets do.
  int32_t level = std::clamp(pressure, 0, 1024);
  if (kind_ == WindowKind::Dialog && touching && level == 0) level = 1;
  switch (kind) {
    case ui::PenKind::Down:
      // A second press during a stroke is ignored, so the stroke goes on unbroken.
      if (touching && !penDown_) PenDown(p, level);
      return;
    case ui::PenKind::Move:
      SetPenCursor();
      if (penDown_ && touching) PenMove(p, level);
      return;
    case ui::PenKind::Up:
      PenUp(p);
      return;
  }
}

void PadWindow::MoveCursor(gdi::Point screen) { services_.ui->MovePointer(screen.x, screen.y); }

void PadWindow::PenDown(gdi::Point client, int32_t pressure) {
  const gdi::Point c = ToCanvas(client);
  // A press outside the writing area leaves penDown_ false, and the moves and the release that
  // follow then do nothing.
  if (!InArea(c)) return;
  // Writing ends the zoom preview. The ink has to be back at full scale before the new stroke, or
  // its points would not match what is on screen.
  if (canvas_.preview) {
    canvas_.preview = false;
    RedrawCanvas();
    RepaintAll();
  }
  if (canvas_.eraser) {
    // The eraser line is kept in client coordinates because it is drawn on picture_; PenUp
    // converts it for the ink.
    eraseFrom_ = eraseTo_ = client;
  } else {
    canvas_.Ink().PenDown(c.x, c.y, pressure);
  }
  penDown_ = true;
}

void PadWindow::PenMove(gdi::Point client, int32_t pressure) {
  if (!penDown_) return;
  if (canvas_.eraser) {
    // The line is drawn inverting, so drawing it again takes it away. The old line must go before
    // eraseTo_ changes; on the first move both ends are equal and there is none yet.
    if (!(eraseTo_ == eraseFrom_)) DrawEraserLine();
    eraseTo_ = client;
    DrawEraserLine();
    return;
  }
  const gdi::Point c = ToCanvas(client);
  // Points outside the area are skipped without ending the stroke, which goes on when the pointer
  // returns.
  if (!InArea(c) || canvas_.ink() == nullptr) return;
  canvas_.ink()->PenMove(c.x, c.y, pressure);
}

void PadWindow::PenUp(gdi::Point) {
  if (!penDown_) return;
  penDown_ = false;
  if (canvas_.eraser) {
    if (!(eraseTo_ == eraseFrom_)) DrawEraserLine();
    // Erasing happens on release, along the straight line from the press to the last move; the
    // path between them does not count. The release point is not used either.
    if (InkStore* ink = canvas_.ink()) ink->EraseAlong(ToCanvas(eraseFrom_), ToCanvas(eraseTo_));
    // Erased ink uncovers background that the buffer no longer holds, so the whole canvas is
    // rebuilt.
    RedrawCanvas();
    RepaintAll();
    return;
  }
  // The ink ends its stroke at its last point (a release outside the
  // writing area is thereby clamped into it).
  if (InkStore* ink = canvas_.ink()) ink->PenUp();
}

void PadWindow::DrawEraserLine() {
  gdi::DeviceContext dc(picture_);
  // With NotXorPen the same line drawn twice restores the pixels, so no copy of the picture under
  // it is needed.
  dc.Line(eraseFrom_, eraseTo_, kEraserPenWidth, gdi::kBlack, gdi::Rop2::NotXorPen);
  // Widened by the full pen width on each side, so the thick line's borders and ends are inside
  // the dirty area.
  const gdi::Rect line{std::min(eraseFrom_.x, eraseTo_.x) - kEraserPenWidth,
                       std::min(eraseFrom_.y, eraseTo_.y) - kEraserPenWidth,
                       std::max(eraseFrom_.x, eraseTo_.x) + kEraserPenWidth,
                       std::max(eraseFrom_.y, eraseTo_.y) + kEraserPenWidth};
  MarkDirty(line);
  // The palette and the band are windows of their own: the line stays under them.
  RestoreChrome(line);
}

void PadWindow::ZoomMenu() {
  const gdi::Point at = ZoomMenuAt();
  // The qualified name is needed because this member hides the free function that builds the
  // items.
  const int chosen =
      services_.ui->TrackPopupMenu(handwriting::ZoomMenu(services_.settings->pageMode), at.x,
                                   at.y - 2);
  // Results outside the four zoom ids are ignored, so a menu left without a choice changes
  // nothing.
  if (chosen >= command::kZoom25 && chosen <= command::kZoom100) OnToolbarCommand(chosen);
}

// Carries out a command from either window's toolbar or from the zoom menu. Colour, width,
// sensitivity and page mode are also written to the shared settings, while the eraser state stays
// in the canvas. Undo, accept, cancel and the menu's position differ by window and go to
// overridden methods.
void PadWindow::OnToolbarCommand(int32_t id) {
  sources::HandwritingSettings& settings = *services_.settings;
  switch (id) {
    case command::kUndo:
      FirstButton();
      return;
    case command::kRedo:
      if (InkStore* ink = canvas_.ink(); ink != nullptr && ink->CanRedo()) {
        ink->Redo();
        RedrawCanvas();
        RepaintAll();
      }
      return;
    case command::kColour:
      if (std::optional<gdi::ColorRef> c = services_.ui->ChooseColour(canvas_.colour, handle())) {
        canvas_.colour = *c & 0xFFFFFF;
        settings.userColor = canvas_.colour;
      }
      return;
    case command::kPenWidth:
      if (std::optional<int32_t> w =
              RunPenWidthDialog(*services_.ui, ansi(), handle(), canvas_.penWidth))
        canvas_.penWidth = *w;
      // Written after a cancelled dialog too; it then stores the value already in use.
      settings.penWidth = canvas_.penWidth;
      return;
    case command::kSensitivity:
      if (std::optional<int32_t> level =
              RunSensitivityDialog(*services_.ui, ansi(), handle(), canvas_.level))
        canvas_.level = *level;
      settings.penWriteSet = canvas_.level;
      return;
    case command::kZoomMenu:
      ZoomMenu();
      return;
    case command::kEraser:
      canvas_.eraser = !canvas_.eraser;
      // The eraser changes the look of its button, not the ink, so the canvas is left alone.
      RedrawStrip();
      return;
    case command::kAccept:
      Accept();
      return;
    case command::kCancel:
      Cancel();
      return;
    default:
      break;
  }
  if (id >= command::kZoom25 && id <= command::kZoom100) {
    // The inverse of the menu's numbering: 58002 gives 50. A choice turns on the preview, which
    // lasts until the next stroke begins.
    settings.pageMode = 25 * (id - command::kZoom25 + 1);
    canvas_.preview = true;
    RedrawCanvas();
    RepaintAll();
  }
}

// ---- SignPad ----

SignPad::SignPad(const PadServices& services, const gdi::Rect& pad, const gdi::Rect& container,
                 gdi::Point virtualSize, std::optional<gdi::Surface> background)
    : PadWindow(services, WindowKind::Pad), pad_(pad) {
  // Both rectangles come in screen coordinates; the writing area is kept relative to the pad. A
  // pad at x = 100 and a container at 150 give an area starting at 50.
  area_ = Offset(container, {-pad.left, -pad.top});
  canvas_.monitor = pad;
  canvas_.virtualSize = virtualSize;
  view_ = ViewTransform::Centred(virtualSize);
  const auto w = static_cast<int32_t>(pad.width()), h = static_cast<int32_t>(pad.height());
  // Each early return in this constructor leaves ready_ false.
  if (!canvas_.CreateBuffer(w, h)) return;
  std::optional<gdi::Surface> picture = gdi::Surface::Create(w, h, gdi::kWhite);
  if (!picture) return;
  picture_ = std::move(*picture);
  // Without a capture of the screen the pad's background is white.
  if (background && background->width() == w && background->height() == h) {
    background_ = std::move(*background);
  } else if (std::optional<gdi::Surface> white = gdi::Surface::Create(w, h, gdi::kWhite)) {
    background_ = std::move(*white);
  } else {
    return;
  }
  std::optional<int32_t> x, y;
  if (services_.store != nullptr) {
    x = StoredPalettePosition(*services_.store, "xx");
    y = StoredPalettePosition(*services_.store, "yy");
  }
  // Placed before the first RepaintAll, which draws the palette at this position.
  palette_ = PlacePalette(x, y, pad);
  // The callback holds this, so the object must stay at its address while the canvas can call it.
  canvas_.onRefresh = [this](const gdi::Rect& r) { Refresh(r); };
  RedrawCanvas();
  RepaintAll();
  // The first picture is a starting state, not a change; from here dirty_ records later drawing.
  dirty_.reset();
  ready_ = true;
}

ui::HandwritingWindowSpec SignPad::Spec() const {
  ui::HandwritingWindowSpec spec;
  spec.kind = ui::HandwritingKind::Pad;
  spec.client = pad_;
  spec.canvasWidth = canvas_.width();
  spec.canvasHeight = canvas_.height();
  return spec;
}

void SignPad::Attach(ui::HandwritingFrame* frame) {
  // The palette keeps its position for the next pad when the pad goes.
  if (frame == nullptr && frame_ != nullptr) SavePalettePosition();
  PadWindow::Attach(frame);
}

void SignPad::SavePalettePosition() {
  if (services_.store == nullptr) return;
  // Stored as a screen position, the pad's corner plus the palette's offset in it. The sum is
  // taken in 64 bits, so it cannot overflow.
  sources::WriteDecimalSetting(*services_.store, kPaletteSection, "xx",
                               int64_t{pad_.left} + palette_.left);
  sources::WriteDecimalSetting(*services_.store, kPaletteSection, "yy",
                               int64_t{pad_.top} + palette_.top);
}

void SignPad::RedrawCanvas() {
  gdi::DeviceContext dc(canvas_.buffer);
  // Starting from the background removes all earlier ink, so the ink can be drawn again from the
  // store in full.
  dc.BitBlt({0, 0, canvas_.width(), canvas_.height()}, background_.view(), 0, 0,
            gdi::Rop::SrcCopy);
  InkStore* ink = canvas_.ink();
  if (ink == nullptr) return;
  PixelBuffer buffer = PixelBuffer::Of(canvas_.buffer);
  const int32_t pageMode = services_.settings->pageMode;
  if (canvas_.preview && pageMode != kPreviewIdentity) {
    // A preview needs the rectangle the result would have. If there is none, the code falls
    // through and draws the ink at full size.
    if (std::optional<AreaRect> r = PadResultRect(area_, canvas_.VisibleBounds(), true)) {
      ink->RenderInk(buffer, r->left, r->top, pageMode);
      return;
    }
  }
  ink->RenderInk(buffer, 0, 0, kPreviewIdentity);
}

// Rebuilds one part of the picture from the canvas. Both corners of r are mapped to the canvas and
// cut to its limits, and the cut corners are mapped back to view points v0 and v1. Inside those
// the canvas is copied, around them the workspace colour is filled.
void SignPad::Paint(const gdi::Rect& update) {
  const gdi::Rect r = Intersect(update, {0, 0, picture_.width(), picture_.height()});
  if (r.empty()) return;
  gdi::DeviceContext dc(picture_);
  // The canvas ends at its buffer (and at the virtual screen): what lies
  // beyond is COLOR_APPWORKSPACE.
  const int32_t limitX = std::min(canvas_.width(), canvas_.virtualSize.x);
  const int32_t limitY = std::min(canvas_.height(), canvas_.virtualSize.y);
  gdi::Point c0 = view_.ToCanvas({r.left, r.top});
  gdi::Point c1 = view_.ToCanvas({r.right, r.bottom});
  gdi::Point v0{r.left, r.top}, v1{r.right, r.bottom};
  // The view begins left of the canvas here. If r starts at view x = 0 and canvas x = 0 appears at
  // view x = 30, c0.x goes from -30 to 0 and v0.x to 30, so columns 0..29 are workspace.
  if (c0.x < 0) {
    c0.x = 0;
    // Mapping back rounds and may leave r by a little; the clamp keeps the copy inside the area
    // being painted.
    v0.x = std::clamp(view_.ToView(c0).x, r.left, r.right);
  }
  if (c0.y < 0) {
    c0.y = 0;
    v0.y = std::clamp(view_.ToView(c0).y, r.top, r.bottom);
  }
  if (c1.x > limitX) {
    c1.x = limitX;
    // Clamped from v0.x rather than r.left, so the target cannot turn inside out.
    v1.x = std::clamp(view_.ToView(c1).x, v0.x, r.right);
  }
  if (c1.y > limitY) {
    c1.y = limitY;
    v1.y = std::clamp(view_.ToView(c1).y, v0.y, r.bottom);
  }
  // No part of the canvas falls into r.
  if (c0.x >= c1.x || c0.y >= c1.y || v0.x >= v1.x || v0.y >= v1.y) {
    dc.FillRect(r, kAppWorkspace);
  } else {
    // Four strips, left, top, right and bottom, surround the canvas part without overlapping, so
    // no pixel is filled twice.
    dc.FillRect({r.left, r.top, v0.x, r.bottom}, kAppWorkspace);
    dc.FillRect({v0.x, r.top, r.right, v0.y}, kAppWorkspace);
    dc.FillRect({v1.x, v0.y, r.right, r.bottom}, kAppWorkspace);
    dc.FillRect({v0.x, v1.y, v1.x, r.bottom}, kAppWorkspace);
    const gdi::Rect dst{v0.x, v0.y, v1.x, v1.y};
    const gdi::Rect src{c0.x, c0.y, c1.x, c1.y};
    // At identity zoom pixels map one to one and need no filtering; other zooms are smoothed by
    // halftone.
    if (view_.zoom == kZoomIdentity)
      dc.StretchBlt(dst, canvas_.buffer.view(), src, gdi::Rop::SrcCopy);
    else
      dc.StretchBltHalftone(dst, canvas_.buffer.view(), src);
  }
  MarkDirty(r);
  // Comes last, as the fills and the copy may have painted over the palette.
  RestoreChrome(r);
}

// Copies a changed part of the canvas to the view, for the canvas's refresh callback. It fills
// nothing around it, as Paint does, because a change inside the canvas leaves the surroundings as
// they are.
void SignPad::Refresh(const gdi::Rect& changed) {
  const gdi::Rect c = Intersect(changed, {0, 0, canvas_.width(), canvas_.height()});
  if (c.empty()) return;
  const gdi::Point v0 = view_.ToView({c.left, c.top});
  const gdi::Point v1 = view_.ToView({c.right, c.bottom});
  const gdi::Rect dst{v0.x, v0.y, v1.x, v1.y};
  // Zoomed out, a tiny change can round to no view pixels at all.
  if (dst.empty()) return;
  gdi::DeviceContext dc(picture_);
  if (view_.zoom == kZoomIdentity)
    dc.StretchBlt(dst, canvas_.buffer.view(), c, gdi::Rop::SrcCopy);
  else
    dc.StretchBltHalftone(dst, canvas_.buffer.view(), c);
  MarkDirty(dst);
  RestoreChrome(dst);
}

void SignPad::RestoreChrome(const gdi::Rect& r) {
  // Touching a corner is enough to redraw the whole palette, which is simpler than redrawing a
  // part.
  if (Intersect(r, palette_).empty()) return;
  DrawPalette(picture_, {palette_.left, palette_.top}, services_.colours, canvas_.eraser,
              ansi());
  MarkDirty(palette_);
}

std::optional<gdi::Point> SignPad::ChromeAt(gdi::Point p) const {
  if (p.x < palette_.left || p.x >= palette_.right || p.y < palette_.top ||
      p.y >= palette_.bottom)
    return std::nullopt;
  return gdi::Point{p.x - palette_.left, p.y - palette_.top};
}

void SignPad::MovePalette(gdi::Point topLeft) {
  // The inner max keeps the upper limit from going below 0 when the picture is smaller than the
  // palette; std::clamp requires ordered bounds.
  const int32_t x = std::clamp(topLeft.x, 0, std::max(0, picture_.width() - kPaletteWidth));
  const int32_t y = std::clamp(topLeft.y, 0, std::max(0, picture_.height() - kPaletteHeight));
  const gdi::Rect old = palette_;
  // Changed before Paint(old), so the repaint uncovers the canvas at the old place instead of
  // drawing the palette there again.
  palette_ = {x, y, x + kPaletteWidth, y + kPaletteHeight};
  if (old == palette_) return;
  Paint(old);
  // Paint restores the palette only if the old place touches the new one; after a long move this
  // call is what draws it.
  RestoreChrome(palette_);
}

void SignPad::ChromeMouse(ui::MouseKind kind, gdi::Point at, uint32_t buttons) {
  // Drags are measured on screen because at is relative to the palette, which moves during the
  // drag and would spoil the difference. A drag from (500, 300) to (520, 310) moves a palette at
  // (100, 50) to (120, 60).
  const gdi::Point onScreen = ClientToScreen({palette_.left + at.x, palette_.top + at.y});
  // The buttons begin below the caption, so the strip's y is negative over the caption and matches
  // no cell.
  const gdi::Point strip{at.x, at.y - kPaletteCaptionHeight};
  switch (kind) {
    case ui::MouseKind::LeftDown:
      if (at.y < kPaletteCaptionHeight) {
        // The caption moves the palette.
        dragFrom_ = onScreen;
        dragStart_ = {palette_.left, palette_.top};
      } else {
        clicks_.Press(strip);
      }
      return;
    case ui::MouseKind::Move:
      if (dragFrom_ && (buttons & ui::kMkLButton) != 0)
        MovePalette({dragStart_.x + onScreen.x - dragFrom_->x,
                     dragStart_.y + onScreen.y - dragFrom_->y});
      return;
    case ui::MouseKind::LeftUp:
      // A release that ends a drag is not a click, even if it lands on a button.
      if (dragFrom_) {
        dragFrom_.reset();
        return;
      }
      if (std::optional<int32_t> id = clicks_.Release(strip)) OnToolbarCommand(*id);
      return;
    default:
      return;
  }
}

void SignPad::Mouse(ui::HandwritingTarget target, ui::MouseKind kind, int32_t x, int32_t y,
                    uint32_t buttons, int32_t wheel) {
  if (closed_) return;
  if (target == ui::HandwritingTarget::Palette) {
    ChromeMouse(kind, {x, y}, buttons);
    return;
  }
  if (target != ui::HandwritingTarget::Pad) return;
  const gdi::Point p{x, y};
  switch (kind) {
    case ui::MouseKind::LeftDown:
      // The tablet session is asked first, so that a pen and the mouse messages that go with it do
      // not both write.
      if (session_ && session_->IgnoreMouse(ToMessage(kind))) return;
      PenDown(p, 0);
      return;
    case ui::MouseKind::Move:
      if (session_ && session_->IgnoreMouse(ToMessage(kind))) return;
      SetPenCursor();
      PenMove(p, 0);
      return;
    case ui::MouseKind::LeftUp:
      // The answer is not used: the session sees the release, and PenUp runs either way, so a
      // mouse stroke cannot stay open. Without a stroke PenUp does nothing.
      if (session_) session_->IgnoreMouse(ToMessage(kind));
      PenUp(p);
      return;
    case ui::MouseKind::RightUp:
      // A right click brings back the centred starting view.
      view_ = ViewTransform::Centred(canvas_.virtualSize);
      RepaintAll();
      return;
    case ui::MouseKind::Wheel:
      if (view_.Wheel(p, wheel)) RepaintAll();
      return;
    case ui::MouseKind::RightDown:
      return;
  }
}

void SignPad::Key(int key) {
  if (closed_) return;
  switch (key) {
    case ui::kVkReturn:
      Accept();
      return;
    case ui::kVkEscape:
      Cancel();
      return;
    case ui::kVkLeft:
      // Moving the centre left shifts the picture right on screen. The step is in canvas pixels
      // and has no limit here.
      view_.canvasCentre.x -= kArrowStep;
      break;
    case ui::kVkUp:
      view_.canvasCentre.y -= kArrowStep;
      break;
    case ui::kVkRight:
      view_.canvasCentre.x += kArrowStep;
      break;
    case ui::kVkDown:
      view_.canvasCentre.y += kArrowStep;
      break;
    default:
      return;
  }
  RepaintAll();
}

void SignPad::Accept() {
  InkStore* ink = canvas_.ink();
  std::optional<AreaRect> r =
      ink != nullptr ? PadResultRect(area_, canvas_.VisibleBounds(), true) : std::nullopt;
  if (ink == nullptr || !r) {
    NoData();
    return;
  }
  // The target rectangle, Normalize and TakeInk must come in this order, since TakeInk hands the
  // ink away and the canvas has none afterwards.
  ink->SetTargetRect({r->left, r->top, r->right, r->bottom});
  ink->Normalize();
  gdi::Rect out = *r;
  const int32_t pageMode = services_.settings->pageMode;
  // An active preview changes the size at which the result is placed, not the ink itself. At 50 %
  // the rectangle keeps its top-left and halves its sides.
  if (canvas_.preview && pageMode != kPreviewIdentity) out = ScaleAboutTopLeft(out, pageMode);
  // The offset turns the pad's coordinates back into screen coordinates.
  result_ = PadResult{canvas_.TakeInk(), Offset(out, {pad_.left, pad_.top})};
  Close();
}

void SignPad::Cancel() {
  // Dropped without setting result_, which tells a cancel from an accept.
  canvas_.DeleteInk();
  Close();
}

void SignPad::FirstButton() {
  InkStore* ink = canvas_.ink();
  if (ink == nullptr) return;
  ink->Undo();
  RedrawCanvas();
  RepaintAll();
}

gdi::Point SignPad::ZoomMenuAt() {
  const gdi::Rect cell = CellOf(command::kZoomMenu);
  // The button's bottom edge on screen: a pad at (0, 0) and a palette at (100, 50) give (100 +
  // 190, 50 + 20 + 38) = (290, 108).
  return {pad_.left + palette_.left + cell.left,
          pad_.top + palette_.top + kPaletteCaptionHeight + cell.bottom};
}

// ---- SignPadDialog ----

SignPadDialog::SignPadDialog(const PadServices& services, int32_t width, int32_t height,
                             const ui::ScreenLayout& screen, gdi::Point storedPosition)
    : PadWindow(services, WindowKind::Dialog) {
  placement_ = PlacePopup(width, height, screen.monitors, screen.primary, screen.virtualScreen,
                          storedPosition);
  canvas_.monitor = placement_.monitor;
  canvas_.virtualSize = {static_cast<int32_t>(screen.virtualScreen.width()),
                         static_cast<int32_t>(screen.virtualScreen.height())};
  // The canvas has its own size from the placement, while the picture below takes the client area,
  // which also holds the band.
  if (!canvas_.CreateBuffer(placement_.canvasWidth, placement_.canvasHeight)) return;
  std::optional<gdi::Surface> picture =
      gdi::Surface::Create(static_cast<int32_t>(placement_.client.width()),
                           static_cast<int32_t>(placement_.client.height()), gdi::kWhite);
  if (!picture) return;
  picture_ = std::move(*picture);
  canvas_.onRefresh = [this](const gdi::Rect& r) { CopyCanvas(r); };
  RedrawCanvas();
  RepaintAll();
  dirty_.reset();
  ready_ = true;
}

ui::HandwritingWindowSpec SignPadDialog::Spec() const {
  ui::HandwritingWindowSpec spec;
  spec.kind = ui::HandwritingKind::Popup;
  spec.client = placement_.client;
  spec.title = ansi().FromUtf8("手写签批窗口");
  spec.icon = 202;
  spec.resizable = placement_.resizable;
  spec.canvasWidth = canvas_.width();
  spec.canvasHeight = canvas_.height();
  return spec;
}

void SignPadDialog::RedrawCanvas() {
  canvas_.buffer.Fill(gdi::kWhite);
  gdi::DeviceContext dc(canvas_.buffer);
  // Rules at y = 0, 24, 48 and so on are drawn before the ink, which goes over them.
  for (int32_t y = 0; y < canvas_.height(); y += kRuleSpacing)
    dc.FillRect({0, y, canvas_.width(), y + 1}, kRuleColour);
  InkStore* ink = canvas_.ink();
  if (ink == nullptr) return;
  PixelBuffer buffer = PixelBuffer::Of(canvas_.buffer);
  ink->RenderInk(buffer, 0, 0,
                 canvas_.preview ? services_.settings->pageMode : kPreviewIdentity);
}

void SignPadDialog::DrawBand() {
  const gdi::Rect band{0, 0, picture_.width(), kBandHeight};
  // The gradient spans the window's full width, though the buttons fill just its first 342
  // columns. It goes first because it would cover the images.
  PaintGradient(picture_, band, services_.colours);
  DrawStripButtons(picture_, {0, 0}, canvas_.eraser);
  MarkDirty(band);
}

void SignPadDialog::CopyCanvas(const gdi::Rect& changed) {
  // Cut twice: to what the buffer holds, then to what is visible below the band. A window smaller
  // than the canvas shows its top-left part, as the popup has no zoomed view.
  gdi::Rect c = Intersect(changed, {0, 0, canvas_.width(), canvas_.height()});
  c = Intersect(c, {0, 0, picture_.width(), picture_.height() - kBandHeight});
  if (c.empty()) return;
  gdi::DeviceContext dc(picture_);
  const gdi::Rect dst = Offset(c, {0, kBandHeight});
  dc.BitBlt(dst, canvas_.buffer.view(), c.left, c.top, gdi::Rop::SrcCopy);
  MarkDirty(dst);
}

// Parts of the client beyond the canvas are not touched and keep the white the picture was created
// with.
void SignPadDialog::RepaintAll() {
  DrawBand();
  CopyCanvas({0, 0, canvas_.width(), canvas_.height()});
}

void SignPadDialog::RestoreChrome(const gdi::Rect& r) {
  // Anything starting above the band's lower edge may have crossed it, such as an eraser line.
  if (r.top < kBandHeight) DrawBand();
}

std::optional<gdi::Point> SignPadDialog::ChromeAt(gdi::Point p) const {
  if (p.y < 0 || p.y >= kBandHeight || p.x < 0 || p.x >= picture_.width()) return std::nullopt;
  return p;
}

void SignPadDialog::ChromeMouse(ui::MouseKind kind, gdi::Point at, uint32_t) {
  if (kind == ui::MouseKind::LeftDown) {
    clicks_.Press(at);
  } else if (kind == ui::MouseKind::LeftUp) {
    if (std::optional<int32_t> id = clicks_.Release(at)) OnToolbarCommand(*id);
  }
}

void SignPadDialog::Mouse(ui::HandwritingTarget target, ui::MouseKind kind, int32_t x, int32_t y,
                          uint32_t buttons, int32_t) {
  if (closed_ || target != ui::HandwritingTarget::Popup) return;
  const gdi::Point p{x, y};
  // The band is a window of its own: a press there, its moves and its
  // release are the toolbar's; so are moves over it with no press running.
  if (kind == ui::MouseKind::LeftDown) pressOnBand_ = !penDown_ && ChromeAt(p).has_value();
  const bool held = (buttons & ui::kMkLButton) != 0;
  // A press that began on the band keeps its held moves and its release there, wherever they land.
  // Dragging from a button onto the paper and letting go therefore gives neither a command nor a
  // stroke.
  const bool toBand = pressOnBand_ ? (kind != ui::MouseKind::Move || held || ChromeAt(p))
                                   : (!penDown_ && kind == ui::MouseKind::Move && ChromeAt(p));
  if (toBand) {
    if (kind == ui::MouseKind::LeftUp) pressOnBand_ = false;
    ChromeMouse(kind, p, buttons);
    return;
  }
  switch (kind) {
    case ui::MouseKind::LeftDown:
      // A stroke already running, for instance from the pen, is not restarted by a mouse press.
      if (penDown_ || (session_ && session_->IgnoreMouse(ToMessage(kind)))) return;
      PenDown(p, 0);
      return;
    case ui::MouseKind::Move:
      if (session_ && session_->IgnoreMouse(ToMessage(kind))) return;
      // A held move without a stroke starts one, so a press made outside the writing area begins
      // writing once the pointer enters it. The exact comparison leaves out moves with another
      // button or a modifier key down.
      if (!penDown_ && buttons == ui::kMkLButton) {
        PenDown(p, 0);
        return;
      }
      SetPenCursor();
      PenMove(p, 0);
      return;
    case ui::MouseKind::LeftUp:
      // Here an ignored release leaves the stroke running, unlike in the pad.
      if (session_ && session_->IgnoreMouse(ToMessage(kind))) return;
      PenUp(p);
      return;
    default:
      return;
  }
}

void SignPadDialog::Key(int key) {
  if (closed_) return;
  if (key == ui::kVkReturn) Accept();
  if (key == ui::kVkEscape) Cancel();
}

void SignPadDialog::Resized(int32_t width, int32_t height) {
  const auto mw = static_cast<int32_t>(placement_.monitor.width());
  const auto mh = static_cast<int32_t>(placement_.monitor.height());
  // One side too large is enough; min leaves the other as it is. The picture is not rebuilt for
  // the oversized request.
  if (width > mw || height > mh) {
    // Larger than the monitor: the window shrinks to it.
    if (frame_ != nullptr) frame_->ResizeClient(std::min(width, mw), std::min(height, mh));
    return;
  }
  std::optional<gdi::Surface> picture = gdi::Surface::Create(width, height, gdi::kWhite);
  // On failure the old picture stays in use. The canvas and its ink keep their size in either
  // case.
  if (!picture) return;
  picture_ = std::move(*picture);
  RepaintAll();
}

void SignPadDialog::Accept() {
  InkStore* ink = canvas_.ink();
  std::optional<AreaRect> r =
      ink != nullptr
          ? DialogResultRect(canvas_.width(), canvas_.height(), canvas_.VisibleBounds(), true)
          : std::nullopt;
  if (ink == nullptr || !r) {
    NoData();
    return;
  }
  ink->SetTargetRect({r->left, r->top, r->right, r->bottom});
  ink->Normalize();
  result_ = PadResult{canvas_.TakeInk(), *r};
  Close();
}

void SignPadDialog::Cancel() {
  canvas_.DeleteInk();
  Close();
}

void SignPadDialog::FirstButton() {
  // The popup's first button discards the whole ink.
  canvas_.DeleteInk();
  RedrawCanvas();
  RepaintAll();
}

gdi::Point SignPadDialog::ZoomMenuAt() {
  const gdi::Rect cell = CellOf(command::kZoomMenu);
  // The band sits at the client's origin, so strip coordinates serve directly as client
  // coordinates.
  return ClientToScreen({cell.left, cell.bottom});
}

}  // namespace velumar::handwriting
