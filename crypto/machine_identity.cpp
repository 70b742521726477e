/*
 * Picks one network adapter and prints its six address bytes as the identity text. Text() asks the
 * adapter source only while it holds no text, and IdentityFromAdapters filters the list it gets.
 * The source is held by reference and must outlive the object.
 */
#include "crypto/machine_identity.h"

#include <algorithm>
#include <cstdio>

#include "platform/builtin_settings.h"

namespace velumar::crypto {

std::string FormatMachineIdentity(std::span<const uint8_t, 6> a) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X-%02X%02X-%02X%02X", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return text;
}

std::string IdentityFromAdapters(const std::vector<net::Adapter>& adapters,
                                 const std::string& interfaceName) {
  std::vector<const net::Adapter*> suitable;
  for (const net::Adapter& a : adapters) {
    // The size test also makes the fixed six-byte span built from the chosen address valid.
    if (a.loopback || a.noArp || a.address.size() != 6) continue;
    if (std::all_of(a.address.begin(), a.address.end(), [](uint8_t b) { return b == 0; })) continue;
    if (!interfaceName.empty() && a.name != interfaceName) continue;
    suitable.push_back(&a);
  }
  if (suitable.empty()) return {};
  // The smallest interface index wins, whatever order the list came in. The pointers refer into
  // `adapters`, and the emptiness test above is needed because the result is dereferenced at once.
  const net::Adapter* first = *std::min_element(
      suitable.begin(), suitable.end(),
      [](const net::Adapter* x, const net::Adapter* y) { return x->index < y->index; });
  return FormatMachineIdentity(std::span<const uint8_t, 6>(first->address.data(), 6));
}

MachineIdentity::MachineIdentity() : MachineIdentity(net::SystemAdapters()) {}

MachineIdentity::MachineIdentity(const net::AdapterSource& source,
                                 std::optional<std::string> interfaceName)
    : source_(source), interfaceName_(std::move(interfaceName)) {}

const std::string& MachineIdentity::Text() {
  if (!text_.empty()) return text_;
  std::optional<std::vector<net::Adapter>> adapters = source_.List();
  if (!adapters) return text_;
  const std::string& name =
      interfaceName_ ? *interfaceName_ : settings::Builtin().machineIdentityInterface;
  text_ = IdentityFromAdapters(*adapters, name);
  return text_;
}

}  // namespace velumar::crypto
