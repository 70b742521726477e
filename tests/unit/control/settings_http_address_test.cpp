// The first control of a process reads the deployment configuration; page
// script sees the server address it gives through HttpAddress.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "control_fixture.h"
#include "platform/settings_store.h"
#include "sources/config/config_cipher.h"
#include "sources/config/config_reader.h"

namespace velumar::testing {
namespace {

// One deployment: the elements placed in the configuration body and the registry value, if any,
// with the address script should see.
struct AddressCase {
  const char* name;
  std::string elements;
  // Without a value the registry is not written at all, which differs from writing an empty text.
  std::optional<std::string> registry;
  std::string expected;
};

class HttpAddressFromDeployment : public ControlFixture,
                                  public ::testing::WithParamInterface<AddressCase> {
 protected:
  // Both variables must point into the test's folder before a control exists, because the first
  // one reads the configuration. The page is therefore loaded in the test body, after the files
  // are written.
  void SetUp() override {
    char pattern[] = "/tmp/velumar-address-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("VELUMAR_CONFIG", (root_ + "/configuration").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELUMAR_CONFIG");
    ::unsetenv("XDG_CONFIG_HOME");
    // Removes the configuration file and the settings together, so no case sees another's registry
    // value.
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

TEST_P(HttpAddressFromDeployment, ShowsTheConfiguredAddress) {
  const AddressCase& c = GetParam();
  // The reader expects an enciphered file, so the plain text is put through the matching encipher
  // step first.
  std::vector<uint8_t> stored =
      sources::EncipherConfiguration("<BODY>\r\n<I>3</I>\r\n" + c.elements + "\r\n</BODY>");
  std::ofstream(root_ + "/configuration", std::ios::binary)
      .write(reinterpret_cast<const char*>(stored.data()),
             static_cast<std::streamsize>(stored.size()));
  if (c.registry) {
    ASSERT_TRUE(settings::OpenUserSettingsStore()->WriteRegistryValue(
        settings::Hive::CurrentUser, sources::kServerRegistryKey, sources::kServerRegistryValue,
        *c.registry + std::string(1, '\0')));
  }
  // Creating the control is what reads the configuration.
  LoadPage(ObjectHtml("DVelumarSeal"));
  CallResult address = Call(master(), "HttpAddress");
  EXPECT_EQ(address.hr, com::S_OK);
  EXPECT_EQ(address.text(), c.expected);
  // Shows that an empty address comes from the rules and not from a configuration that failed to
  // read.
  EXPECT_TRUE(process.configuration.valid);
}

// The same registry address is used with F at 100 and ignored at 0. An ftp address is dropped,
// HTTPS in capitals is kept as written, and an address in A wins over the registry. The names
// become part of the test names, so they are plain letters.
INSTANTIATE_TEST_SUITE_P(
    Config, HttpAddressFromDeployment,
    ::testing::Values(AddressCase{"ServerModeTakesRegistry", "<F>100</F>", "http://127.0.0.1:9/",
                                  "http://127.0.0.1:9/"},
                      AddressCase{"NoServerMode", "<F>0</F>", "http://127.0.0.1:9/", ""},
                      AddressCase{"OtherScheme", "<F>100</F>", "ftp://x", ""},
                      AddressCase{"SchemeInAnyCase", "<F>100</F>", "HTTPS://x", "HTTPS://x"},
                      AddressCase{"ConfiguredWins", "<F>100</F><A>http://configured/</A>",
                                  "http://127.0.0.1:9/", "http://configured/"}),
    [](const ::testing::TestParamInfo<AddressCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velumar::testing
