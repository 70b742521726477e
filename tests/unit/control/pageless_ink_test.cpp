// An instance whose site has no page document writes with the mouse on its
// own surface: the surface follows SetObjectRects, strokes are taken at
// pressure 0 with the pen settings of the module, the draw handler shows
// them, and a resize keeps what was written.
#include <gtest/gtest.h>

#include "control/pageless_ink.h"
#include "control/render/canvas.h"
#include "control/render/draw.h"
#include "control_fixture.h"
#include "handwriting/ink.h"
#include "platform/ui/ui.h"

namespace velumar::testing {
namespace {

class PagelessInk : public ControlFixture {
 protected:
  std::shared_ptr<control::WebObject> Loose(intptr_t window = 0x1000) {
    struct NoPage : control::ClientSite {
      explicit NoPage(intptr_t w) : window(w) {}
      dom::Document* document() override { return nullptr; }
      dom::Element* element() override { return nullptr; }
      intptr_t containerWindow() override { return window; }
      intptr_t window;
    };
    auto object = control::WebObject::Create(process);
    object->SetClientSite(std::make_shared<NoPage>(window));
    keep.push_back(object);
    return object;
  }
  std::vector<std::shared_ptr<control::WebObject>> keep;
};

TEST_F(PagelessInk, WritesWithTheMouseOnItsOwnSurface) {
  process.module.handwriting.penWidth = 6;
  process.module.handwriting.penWriteSet = 7;
  process.module.handwriting.userColor = 0x00AA00;
  auto o = Loose();
  control::WebObjectImpl& i = o->impl();
  ASSERT_TRUE(control::WritesWithoutPage(i));
  control::PagelessPen(i, control::PenEvent::Down, 5, 5);  // no surface yet: nothing
  EXPECT_EQ(i.canvas, nullptr);

  int repaints = 0;
  process.repaint = [&](uint32_t h) { repaints += h == i.handle(); };
  o->SetObjectRects({100, 50, 180, 110});
  ASSERT_NE(i.canvas, nullptr);
  EXPECT_EQ(i.canvas->surface().width(), 80);
  EXPECT_EQ(i.canvas->surface().height(), 60);

  control::PagelessPen(i, control::PenEvent::Move, 1, 1);  // no stroke runs: ignored
  control::PagelessPen(i, control::PenEvent::Down, 10, 10);
  for (int k = 1; k <= 8; ++k) control::PagelessPen(i, control::PenEvent::Move, 10 + 6 * k, 12 + k);
  control::PagelessPen(i, control::PenEvent::Up, 0, 0);
  control::PagelessPen(i, control::PenEvent::Move, 70, 50);  // after the release: ignored
  const auto& strokes = i.canvas->ink.strokes();
  ASSERT_EQ(strokes.size(), 1u);
  ASSERT_EQ(strokes[0].points.size(), 9u);
  EXPECT_EQ(strokes[0].colour, 0x00AA00u);
  EXPECT_EQ(strokes[0].points[0].width, 1);  // pressure 0: the first point is thin
  EXPECT_EQ(strokes[0].points[1].width, 6);
  EXPECT_GT(repaints, 1);  // the live pieces asked for repaints

  // The draw handler shows the surface (white-transparent, stretched to the bounds).
  std::optional<gdi::Surface> drawn = control::render::RenderInstance(*o, 80, 60);
  ASSERT_TRUE(drawn);
  const gdi::Surface& live = i.canvas->surface();
  EXPECT_EQ(std::vector<uint8_t>(drawn->bits().begin(), drawn->bits().end()),
            std::vector<uint8_t>(live.bits().begin(), live.bits().end()));
  EXPECT_NE(live.Pixel(34, 16), gdi::kWhite);

  // A resize keeps the ink and draws it whole again.
  o->SetObjectRects({0, 0, 120, 90});
  ASSERT_NE(i.canvas, nullptr);
  EXPECT_EQ(i.canvas->surface().width(), 120);
  ASSERT_EQ(i.canvas->ink.strokes().size(), 1u);
  gdi::Surface want = *gdi::Surface::Create(120, 90, gdi::kWhite);
  handwriting::InkStore plain = i.canvas->ink;  // the same strokes, drawn from 0 at zoom 100
  plain.SetOwner(nullptr);
  handwriting::PixelBuffer b = handwriting::PixelBuffer::Of(want);
  plain.RenderInk(b, 0, 0, 100);
  const gdi::Surface& now = i.canvas->surface();
  EXPECT_EQ(std::vector<uint8_t>(now.bits().begin(), now.bits().end()),
            std::vector<uint8_t>(want.bits().begin(), want.bits().end()));

  o->SetObjectRects({0, 0, 0, 90});  // no width: no surface
  EXPECT_EQ(i.canvas, nullptr);
}

TEST_F(PagelessInk, PointerMessagesReachItsInk) {
  auto o = Loose();
  o->SetObjectRects({0, 0, 64, 48});
  o->OnWindowMessage(ui::kWmLButtonDown, ui::kMkLButton, ui::PointParam(4, 5));
  o->OnWindowMessage(ui::kWmMouseMove, ui::kMkLButton, ui::PointParam(20, 30));
  o->OnWindowMessage(ui::kWmLButtonUp, 0, ui::PointParam(40, 40));
  o->OnWindowMessage(ui::kWmMouseMove, 0, ui::PointParam(50, 10));  // no button: no stroke
  const control::WebObjectImpl& i = o->impl();
  ASSERT_NE(i.canvas, nullptr);
  ASSERT_EQ(i.canvas->ink.strokes().size(), 1u);
  EXPECT_EQ(i.canvas->ink.strokes()[0].points,
            (std::vector<handwriting::InkPoint>{{4, 5, 1}, {20, 30, 5}}));
  EXPECT_NE(i.canvas->surface().Pixel(12, 17), gdi::kWhite);  // drawn at the release
}

TEST_F(PagelessInk, InstancesWithAPageOrWithoutWindowDoNotWrite) {
  auto windowless = Loose(0);
  EXPECT_FALSE(control::WritesWithoutPage(windowless->impl()));
  windowless->SetObjectRects({0, 0, 40, 40});
  control::PagelessPen(windowless->impl(), control::PenEvent::Down, 5, 5);
  ASSERT_NE(windowless->impl().canvas, nullptr);
  EXPECT_TRUE(windowless->impl().canvas->ink.strokes().empty());

  LoadPage(ObjectHtml("DVelumarSeal"));
  control::WebObjectImpl& m = master().impl();
  EXPECT_FALSE(control::WritesWithoutPage(m));
  master().SetObjectRects({0, 0, 40, 40});
  EXPECT_EQ(m.canvas, nullptr);  // a master keeps no handwriting surface
}

}  // namespace
}  // namespace velumar::testing
