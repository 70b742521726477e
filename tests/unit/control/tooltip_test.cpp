// The holder's tooltip: made at siting unless the option word turns
// tooltips off or its window cannot be made; armed once per stay over the
// seal with the show delay.
#include <gtest/gtest.h>

#include "control/interact/interact.h"
#include "control/interact/tooltip.h"
#include "control/web_object_impl.h"
#include "platform/option_bits.h"
#include "unit/control/control_fixture.h"

namespace velumar::testing {
namespace {

using control::WebObject;
using control::interact::MarkupTip;

class TooltipTest : public ControlFixture {
 protected:
  void SetUp() override {
    ui.makesTipWindows = true;
    LoadPage(ObjectHtml("DVelumarSeal"));
  }
};

TEST_F(TooltipTest, EveryInstanceGetsOneOwnedByItsContainerWindow) {
  WebObject& holder = AddHolder("s");
  ASSERT_TRUE(master().impl().tooltip);
  ASSERT_TRUE(holder.impl().tooltip);
  // Siting and naming do not make a second one.
  EXPECT_EQ(ui.tipOwners.size(), 2u);
  EXPECT_EQ(ui.tipOwners[1], holder.impl().containerWindow);
}

TEST_F(TooltipTest, NoneWithTheOptionOrWithoutAWindow) {
  process.options() |= option::kNoTooltips;
  WebObject& off = AddHolder("off");
  EXPECT_FALSE(off.impl().tooltip);
  process.options() &= ~option::kNoTooltips;
  ui.makesTipWindows = false;
  WebObject& failed = AddHolder("failed");
  EXPECT_FALSE(failed.impl().tooltip);
  // Pointer cues reach no tooltip and arm nothing.
  const size_t timers = ui.timers.size();
  control::interact::TooltipHook(failed.impl(), control::interact::TooltipCue::Hover);
  EXPECT_EQ(ui.timers.size(), timers);
}

TEST_F(TooltipTest, ArmedOncePerStayWithTheShowDelay) {
  WebObject& holder = AddHolder("s");
  holder.impl().Move(10, 20, 50, 40, 15, false);
  MarkupTip& tip = *holder.impl().tooltip;
  const size_t before = ui.timers.size();
  control::interact::TooltipHook(holder.impl(), control::interact::TooltipCue::Hover);
  control::interact::TooltipHook(holder.impl(), control::interact::TooltipCue::Hover);
  ASSERT_EQ(ui.timers.size(), before + 1);
  EXPECT_EQ(ui.timers.rbegin()->second.ms, MarkupTip::kShowDelayMs);
  EXPECT_TRUE(tip.armed());
  control::interact::TooltipHook(holder.impl(), control::interact::TooltipCue::Hide);
  EXPECT_FALSE(tip.armed());
  EXPECT_EQ(ui.timers.size(), before);  // the show timer was killed
  // The pointer is not over the seal when the delay ends: back to idle, nothing shown.
  control::interact::TooltipHook(holder.impl(), control::interact::TooltipCue::Hover);
  auto timer = ui.timers.rbegin()->second.callback;
  ui.timers.erase(ui.timers.rbegin()->first);
  timer();
  EXPECT_FALSE(tip.armed());
  EXPECT_FALSE(tip.shown());
  EXPECT_TRUE(ui.idleTimers.empty());
}

}  // namespace
}  // namespace velumar::testing
