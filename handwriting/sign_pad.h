// The two handwriting windows: the full-screen pad (SignPad), which covers
// one monitor with a picture of the screen and a floating tool palette
// (PadToolPalette) and takes ink where the browser window lies, and the
// pop-up dialog (SignPadDialog), a toolbar band (PadToolbar) over a ruled
// white canvas. Both are ui::HandwritingWindow objects that the platform
// shows with RunHandwritingWindow, and TabletWindow objects for the tablet.
//
// Both draw their whole client into Picture(): the pad its view of the
// canvas (zoomed and panned; outside the canvas COLOR_APPWORKSPACE) with the
// palette in place, the popup its band (rows 0..39) over the canvas.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "handwriting/ink_canvas.h"
#include "handwriting/pad_geometry.h"
#include "handwriting/pad_toolbar.h"
#include "handwriting/tablet_input.h"
#include "platform/settings_store.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/settings.h"

namespace velumar::handwriting {

// What a handwriting window uses of its surroundings.
struct PadServices {
  ui::UiServices* ui = nullptr;
  // The module's handwriting settings: read at creation, written by the
  // toolbar's dialogs and the zoom menu.
  sources::HandwritingSettings* settings = nullptr;
  // Where the palette's position is kept ("TOOLBAR_POS"); null: the default
  // position, nothing written.
  settings::SettingsStore* store = nullptr;
  TabletLink* tablet = nullptr;  // null: no tablet
  const text::AnsiCodec* ansi = nullptr;
  BandColours colours;
};

// What an accepted window hands back: the ink, normalised, its target
// rectangle (0, 0, w, h) the written rectangle's size; and the rectangle:
// the pad's in screen coordinates (scaled when a zoom preview was shown),
// the popup's in canvas coordinates.
struct PadResult {
  std::unique_ptr<InkStore> ink;
  gdi::Rect rect;
};

// What both windows share: the canvas, the pen's path through it, the
// eraser line, the toolbar commands and the tablet session.
class PadWindow : public ui::HandwritingWindow, public TabletWindow {
 public:
  PadWindow(const PadServices& services, WindowKind kind);
  ~PadWindow() override;
  PadWindow(const PadWindow&) = delete;
  PadWindow& operator=(const PadWindow&) = delete;

  // ui::HandwritingWindow
  void Attach(ui::HandwritingFrame* frame) override;
  const gdi::Surface& Picture() override { return picture_; }
  std::optional<gdi::Rect> TakeDirty() override { return std::exchange(dirty_, std::nullopt); }
  int TabletDescriptor() const override { return session_ ? session_->descriptor() : -1; }
  void TabletReady() override {
    if (session_) session_->Poll();
  }
  // The desktop's stylus: on the canvas the pen's own path with its
  // pressure (as a tablet's packets take it), on the palette or the band the
  // left button.
  void Pen(ui::HandwritingTarget target, ui::PenKind kind, int32_t x, int32_t y, int32_t pressure,
           bool touching) override;

  // TabletWindow
  WindowKind kind() const override { return kind_; }
  void PenDown(gdi::Point client, int32_t pressure) override;
  void PenMove(gdi::Point client, int32_t pressure) override;
  void PenUp(gdi::Point client) override;
  bool penIsDown() const override { return penDown_; }
  gdi::Point ClientToScreen(gdi::Point client) override;
  gdi::Rect Monitor() override { return canvas_.monitor; }
  gdi::Point VirtualScreenSize() override { return canvas_.virtualSize; }
  gdi::Point ClientSize() override { return {picture_.width(), picture_.height()}; }
  Under WindowAt(gdi::Point screen) override;
  void SendMouse(intptr_t window, MouseMessage message, bool buttonHeld,
                 gdi::Point client) override;
  void MoveCursor(gdi::Point screen) override;

  // A toolbar or menu command.
  void OnToolbarCommand(int32_t id);
  // The accepted ink; none after a cancel or while the window is open.
  std::optional<PadResult> TakeResult() { return std::exchange(result_, std::nullopt); }
  bool closed() const { return closed_; }
  InkCanvas& canvas() { return canvas_; }
  const gdi::Surface& picture() const { return picture_; }

 protected:
  // Client point to canvas point (without the writing-area check).
  virtual gdi::Point ToCanvas(gdi::Point client) const = 0;
  virtual bool InArea(gdi::Point canvas) const = 0;
  // Fills the pixel buffer again and draws the ink into it.
  virtual void RedrawCanvas() = 0;
  // Draws the whole picture again from the pixel buffer.
  virtual void RepaintAll() = 0;
  // Draws the palette or the band again over the client rectangle `r`.
  virtual void RestoreChrome(const gdi::Rect& r) = 0;
  // The window's own part that is "another window of ours" (the palette, the
  // band) at a client point: the point in its coordinates, or none.
  virtual std::optional<gdi::Point> ChromeAt(gdi::Point client) const = 0;
  // A pointer event on the palette or the band, in its coordinates.
  virtual void ChromeMouse(ui::MouseKind kind, gdi::Point at, uint32_t buttons) = 0;
  virtual void Accept() = 0;
  virtual void Cancel() = 0;
  virtual void FirstButton() = 0;
  // The zoom cell's bottom-left corner on screen.
  virtual gdi::Point ZoomMenuAt() = 0;

  void Close();
  void MarkDirty(const gdi::Rect& r);
  void SetPenCursor();
  // The strip's picture changed (the eraser toggled).
  virtual void RedrawStrip() = 0;
  // The "没有手写数据" message, the window staying open.
  void NoData();
  const text::AnsiCodec& ansi() const { return *services_.ansi; }
  intptr_t handle() const { return frame_ ? frame_->handle() : 0; }
  // The handle under which the palette or band is "ours".
  intptr_t chromeHandle() const { return -handle(); }

  PadServices services_;
  WindowKind kind_;
  InkCanvas canvas_;
  gdi::Surface picture_;
  ui::HandwritingFrame* frame_ = nullptr;
  std::unique_ptr<TabletSession> session_;
  std::optional<gdi::Rect> dirty_;
  bool penDown_ = false;
  // The eraser's line while the pen is down, in client points.
  gdi::Point eraseFrom_, eraseTo_;
  std::optional<PadResult> result_;
  bool closed_ = false;
  StripClicks clicks_;

 private:
  void DrawEraserLine();
  void ZoomMenu();
};

// The full-screen pad: its client is the monitor `pad` (screen
// coordinates); `container` is the browser window's client on screen, the
// writing area; `background` the screen's pixels under the pad (none: white).
class SignPad final : public PadWindow {
 public:
  SignPad(const PadServices& services, const gdi::Rect& pad, const gdi::Rect& container,
          gdi::Point virtualSize, std::optional<gdi::Surface> background);
  // False when the pixel buffer or the picture could not be made.
  bool ready() const { return ready_; }
  ui::HandwritingWindowSpec Spec() const;

  void Attach(ui::HandwritingFrame* frame) override;
  std::optional<gdi::Rect> PaletteRect() const override { return palette_; }
  void Mouse(ui::HandwritingTarget target, ui::MouseKind kind, int32_t x, int32_t y,
             uint32_t buttons, int32_t wheel) override;
  void Key(int key) override;
  void Resized(int32_t, int32_t) override {}
  void Closed() override { Cancel(); }

  const ViewTransform& view() const { return view_; }
  // Sets the view (zoom and centres) and paints it.
  void SetView(const ViewTransform& view) {
    view_ = view;
    RepaintAll();
  }
  const gdi::Rect& writingArea() const { return area_; }

 protected:
  gdi::Point ToCanvas(gdi::Point client) const override { return view_.ToCanvas(client); }
  bool InArea(gdi::Point c) const override {
    return !(c.x < area_.left || c.x > area_.right || c.y < area_.top || c.y >= area_.bottom);
  }
  void RedrawCanvas() override;
  void RepaintAll() override { Paint({0, 0, picture_.width(), picture_.height()}); }
  void RestoreChrome(const gdi::Rect& r) override;
  std::optional<gdi::Point> ChromeAt(gdi::Point client) const override;
  void ChromeMouse(ui::MouseKind kind, gdi::Point at, uint32_t buttons) override;
  void Accept() override;
  void Cancel() override;
  void FirstButton() override;
  gdi::Point ZoomMenuAt() override;
  void RedrawStrip() override { RestoreChrome(palette_); }

 private:
  // Paints the view rectangle `r` from the canvas.
  void Paint(const gdi::Rect& r);
  // The ink's refresh: that canvas rectangle stretched onto the view.
  void Refresh(const gdi::Rect& canvasRect);
  void MovePalette(gdi::Point topLeft);
  void SavePalettePosition();

  gdi::Rect pad_;
  gdi::Rect area_;
  ViewTransform view_;
  gdi::Surface background_;
  gdi::Rect palette_;
  std::optional<gdi::Point> dragFrom_;  // palette drag: the pointer on screen at the press
  gdi::Point dragStart_;                // the palette's top-left at the press
  bool ready_ = false;
};

// The pop-up dialog: the requested size (0: the default), the screen, the
// position MovePopWnd stored.
class SignPadDialog final : public PadWindow {
 public:
  SignPadDialog(const PadServices& services, int32_t width, int32_t height,
                const ui::ScreenLayout& screen, gdi::Point storedPosition);
  bool ready() const { return ready_; }
  ui::HandwritingWindowSpec Spec() const;

  std::optional<gdi::Rect> PaletteRect() const override { return std::nullopt; }
  void Mouse(ui::HandwritingTarget target, ui::MouseKind kind, int32_t x, int32_t y,
             uint32_t buttons, int32_t wheel) override;
  void Key(int key) override;
  void Resized(int32_t width, int32_t height) override;
  void Closed() override { Cancel(); }

  const PopupPlacement& placement() const { return placement_; }

 protected:
  gdi::Point ToCanvas(gdi::Point client) const override { return {client.x, client.y - kBandHeight}; }
  bool InArea(gdi::Point c) const override {
    return c.x >= 0 && c.x <= picture_.width() && c.y >= 0 &&
           c.y <= picture_.height() - kBandHeight;
  }
  void RedrawCanvas() override;
  void RepaintAll() override;
  void RestoreChrome(const gdi::Rect& r) override;
  std::optional<gdi::Point> ChromeAt(gdi::Point client) const override;
  void ChromeMouse(ui::MouseKind kind, gdi::Point at, uint32_t buttons) override;
  void Accept() override;
  void Cancel() override;
  void FirstButton() override;
  gdi::Point ZoomMenuAt() override;
  void RedrawStrip() override { DrawBand(); }

 private:
  void DrawBand();
  // Copies a canvas rectangle into the picture below the band.
  void CopyCanvas(const gdi::Rect& canvasRect);

  PopupPlacement placement_;
  bool pressOnBand_ = false;
  bool ready_ = false;
};

// Reads the palette position kept in "TOOLBAR_POS"; none for a missing or
// non-numeric value.
std::optional<int32_t> StoredPalettePosition(settings::SettingsStore& store, const char* key);

}  // namespace velumar::handwriting
