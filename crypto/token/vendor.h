// The four vendor file interfaces behind the detection table's vendor rows:
// presence probes with the device identity, and the seal reads. Libraries
// are found by the token resolver and loaded after the check helper
// resolved their names in a child.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/token/module_map.h"
#include "platform/vendor_tokens.h"

namespace velumar::crypto::token {

struct VendorIdentity {
  std::string idText;
  // Set when the interface gives the numbers itself (ePass1000).
  std::optional<std::pair<uint32_t, uint32_t>> numbers;  // A, B
};

class VendorInterfaces {
 public:
  // Loads a library name with an interface's names; nothing when absent.
  using Loader = std::function<std::optional<vendor::Library>(
      const std::string& name, const std::vector<const char*>& names)>;

  // Loads ESFE, HaiTai, M&W and ePass1000, once. HaiTai: the configured
  // driver, else the first module map `provider` library that exports
  // HSGetSerial (its name becomes the provider), else "HTCSPApi_JSCA.dll",
  // else "HTCSPApi.dll".
  void Load(const Loader& load, const std::string& haiTaiDriver, const std::string& haiTaiProvider,
            const ModuleMap& map,
            const std::function<std::optional<std::string>(const std::string&)>& resolveLibrary);
  bool loaded() const { return loaded_; }

  // rc::kOk with the identity, or the probe's code.
  int32_t ProbeEsfe(VendorIdentity& id);
  int32_t ProbeHaiTai(VendorIdentity& id);
  int32_t ProbeMw(VendorIdentity& id);
  int32_t ProbeEpass(VendorIdentity& id);
  int32_t ReadEsfeSeal(std::vector<uint8_t>& out);
  int32_t ReadHaiTaiSeal(std::vector<uint8_t>& out);
  int32_t ReadMwSeal(std::vector<uint8_t>& out);

  // Which ESFE library served (the provider name depends on it).
  bool esfeIsFirst() const { return esfeFirst_; }
  // HaiTai: 2 driver from the configuration or the map, 1 "HTCSPApi_JSCA.dll", 0 "HTCSPApi.dll".
  int haiTaiVariant() const { return haiTaiVariant_; }
  const std::string& haiTaiProvider() const { return haiTaiProvider_; }
  // The interfaces that loaded: interface name and library path.
  std::vector<std::pair<std::string, std::string>> Libraries() const;

 private:
  bool loaded_ = false;
  std::optional<vendor::Library> esfe_, haiTai_, mw_, epass_;
  bool esfeFirst_ = false;
  int haiTaiVariant_ = 0;
  std::string haiTaiProvider_;
};

}  // namespace velumar::crypto::token
