// The module state belongs to the process state: start-up reads the user's
// handwriting settings into it, the first control looks up the token
// libraries once, and the end of the process state, after its controls,
// writes the settings back and releases the libraries. A second process
// state starts clean.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/process.h"
#include "control/web_object.h"
#include "platform/clock/clock.h"
#include "platform/settings_store.h"
#include "sources/module.h"
#include "sources/settings.h"
#include "support/fake_ui.h"

namespace velumar::testing {
namespace {

TEST(ProcessModule, LivesAndEndsWithTheProcessState) {
  // The test process has a settings folder of its own (support/test_home.cpp).
  std::unique_ptr<settings::SettingsStore> store = settings::OpenUserSettingsStore();
  sources::HandwritingSettings before;
  before.penWidth = 7;
  ASSERT_TRUE(sources::WriteHandwritingSettings(*store, before));

  FakeUi ui;
  clock::ManualClock clock;
  std::vector<std::string> calls;
  {
    control::Process process(ui, clock);
    process.module.libraries.loadTablet = [&] { calls.push_back("load tablet"); };
    process.module.libraries.loadTokens = [&](const sources::Configuration&) {
      calls.push_back("load tokens");
    };
    process.module.libraries.releaseTablet = [&] { calls.push_back("release tablet"); };
    process.module.libraries.releaseTokens = [&] { calls.push_back("release tokens"); };
    ASSERT_TRUE(sources::StartModule(process.module));
    EXPECT_EQ(process.module.handwriting.penWidth, 7);
    process.module.handwriting.penWidth = 12;

    std::shared_ptr<control::WebObject> first = control::WebObject::Create(process);
    std::shared_ptr<control::WebObject> second = control::WebObject::Create(process);
    EXPECT_EQ(calls, (std::vector<std::string>{"load tablet", "load tokens"}));
    // Nothing is written while the process state lives.
    EXPECT_EQ(sources::ReadHandwritingSettings(*store).penWidth, 7);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"load tablet", "load tokens", "release tablet",
                                             "release tokens"}));
  EXPECT_EQ(sources::ReadHandwritingSettings(*store).penWidth, 12);

  // A fresh process state has not started and writes nothing when it ends.
  before.penWidth = 3;
  ASSERT_TRUE(sources::WriteHandwritingSettings(*store, before));
  {
    control::Process process(ui, clock);
    EXPECT_FALSE(process.module.started());
    EXPECT_EQ(process.module.handwriting.penWidth, sources::HandwritingSettings{}.penWidth);
    process.module.handwriting.penWidth = 40;
  }
  EXPECT_EQ(sources::ReadHandwritingSettings(*store).penWidth, 3);
}

}  // namespace
}  // namespace velumar::testing
