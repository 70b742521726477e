/*
 * Checks how an identity text is made from the network adapters: which adapter is chosen, how its
 * six address bytes are formatted and when the result is remembered. Selection and formatting are
 * tested on hand-made adapters. MachineIdentity runs over a fake source whose list changes between
 * calls and whose counter shows when it was read again. The last test uses the host's real
 * adapters, so it checks consistency and format rather than a fixed value.
 */
#include "crypto/machine_identity.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/builtin_settings.h"
#include "support/builtin_scope.h"

namespace velumar::crypto {
namespace {

using net::Adapter;

Adapter Eth(const std::string& name, unsigned index, std::vector<uint8_t> address) {
  Adapter a;
  a.name = name;
  a.index = index;
  a.address = std::move(address);
  return a;
}

Adapter Flagged(Adapter a, bool loopback, bool noArp) {
  a.loopback = loopback;
  a.noArp = noArp;
  return a;
}

const std::vector<uint8_t> kMacA = {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56};
const std::vector<uint8_t> kMacB = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xFF};

TEST(MachineIdentityTest, FormatsSixBytesInGroups) {
  const uint8_t a[6] = {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56};
  // Bytes below 0x10 keep their leading zero and letters come out uppercase, so 0x0f gives 0F.
  const uint8_t b[6] = {0xFF, 0x01, 0xab, 0xcd, 0x00, 0x0f};
  EXPECT_EQ("00E0-4C12-3456", FormatMachineIdentity(a));
  EXPECT_EQ("FF01-ABCD-000F", FormatMachineIdentity(b));
}

// A suitable adapter has neither flag set and a six-byte address that is not all zero. The lowest
// index wins, so index 3 beats an earlier entry with index 5, and equal indexes keep list order. A
// nonempty interface name limits the choice to that adapter, with no fallback when it is missing
// or unsuitable.
TEST(MachineIdentityTest, PicksFirstSuitableAdapter) {
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::string interfaceName;
    std::string expected;
  } cases[] = {
      {"none", {}, "", ""},
      {"one", {Eth("eth0", 2, kMacA)}, "", "00E0-4C12-3456"},
      {"loopback skipped",
       {Flagged(Eth("lo", 1, kMacB), true, false), Eth("eth0", 2, kMacA)},
       "",
       "00E0-4C12-3456"},
      {"noarp skipped",
       {Flagged(Eth("tun0", 1, kMacB), false, true), Eth("eth0", 2, kMacA)},
       "",
       "00E0-4C12-3456"},
      {"zero address skipped",
       {Eth("dummy0", 1, {0, 0, 0, 0, 0, 0}), Eth("eth0", 2, kMacA)},
       "",
       "00E0-4C12-3456"},
      {"other lengths skipped",
       {Eth("ib0", 1, std::vector<uint8_t>(20, 0x11)), Eth("x", 2, {1, 2, 3, 4, 5}),
        Eth("eth0", 3, kMacA)},
       "",
       "00E0-4C12-3456"},
      {"index order, not list order",
       {Eth("eth1", 5, kMacB), Eth("eth0", 3, kMacA)},
       "",
       "00E0-4C12-3456"},
      {"equal index keeps list order",
       {Eth("a", 3, kMacB), Eth("b", 3, kMacA)},
       "",
       "0A0B-0C0D-0EFF"},
      {"named interface",
       {Eth("eth0", 2, kMacA), Eth("wlan0", 3, kMacB)},
       "wlan0",
       "0A0B-0C0D-0EFF"},
      {"named interface missing", {Eth("eth0", 2, kMacA)}, "wlan0", ""},
      {"named interface unsuitable", {Flagged(Eth("lo", 1, kMacB), true, false)}, "lo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, IdentityFromAdapters(c.adapters, c.interfaceName));
  }
}

class FakeAdapters : public net::AdapterSource {
 public:
  std::optional<std::vector<Adapter>> List() const override {
    ++calls;
    return list;
  }
  // Starts without a value, which stands for a list that could not be read, as opposed to an empty
  // one.
  std::optional<std::vector<Adapter>> list;
  // Mutable because List is const but still has to count.
  mutable int calls = 0;
};

TEST(MachineIdentityTest, RemembersFoundIdentity) {
  FakeAdapters source;
  source.list = std::vector<Adapter>{Eth("eth1", 3, kMacB), Eth("eth0", 2, kMacA)};
  MachineIdentity identity(source);
  EXPECT_EQ("00E0-4C12-3456", identity.Text());
  // This list alone would give kMacB's text, so an unchanged answer and a count of 1 show that the
  // source was not asked again.
  source.list = std::vector<Adapter>{Eth("eth1", 1, kMacB)};
  EXPECT_EQ("00E0-4C12-3456", identity.Text());
  EXPECT_EQ(1, source.calls);
}

TEST(MachineIdentityTest, EmptyResultOrFailureIsNotRemembered) {
  FakeAdapters source;  // the list cannot be read
  MachineIdentity identity(source);
  EXPECT_EQ("", identity.Text());
  source.list = std::vector<Adapter>{Flagged(Eth("lo", 1, kMacB), true, false)};
  EXPECT_EQ("", identity.Text());
  source.list->push_back(Eth("eth0", 2, kMacA));
  EXPECT_EQ("00E0-4C12-3456", identity.Text());
  // One read each for the failure, the loopback-only list and the success.
  EXPECT_EQ(3, source.calls);
}

TEST(MachineIdentityTest, InterfaceNameComesFromSettings) {
  testing::BuiltinScope builtin;
  builtin->machineIdentityInterface = "wlan0";
  FakeAdapters source;
  source.list = std::vector<Adapter>{Eth("eth0", 2, kMacA), Eth("wlan0", 3, kMacB)};
  MachineIdentity fromSetting(source);
  // An explicit empty name overrides the setting and means no particular interface, so eth0 wins
  // by its lower index. Leaving the argument out takes wlan0 from the setting.
  MachineIdentity explicitNone(source, std::string());
  const std::string a = fromSetting.Text();
  const std::string b = explicitNone.Text();
  EXPECT_EQ("0A0B-0C0D-0EFF", a);
  EXPECT_EQ("00E0-4C12-3456", b);
}

// The real list: loopback is marked and never chosen; whatever is chosen has
// the identity format.
TEST(MachineIdentityTest, SystemAdapters) {
  const auto list = net::SystemAdapters().List();
  ASSERT_TRUE(list.has_value());
  for (const Adapter& a : *list) {
    if (a.name == "lo") {
      EXPECT_TRUE(a.loopback);
      EXPECT_EQ(std::vector<uint8_t>(6, 0), a.address);
    }
  }
  MachineIdentity identity;
  const std::string text = identity.Text();
  // The adapters are listed separately for each side, so this expects them not to change in
  // between.
  EXPECT_EQ(IdentityFromAdapters(*list, settings::Builtin().machineIdentityInterface), text);
  // An empty text is valid on a host without a suitable adapter.
  if (!text.empty()) {
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}")));
  }
}

}  // namespace
}  // namespace velumar::crypto
