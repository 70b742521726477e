// velumar-p11-check: loads a PKCS#11 module in its own process so that a
// module which crashes or hangs never takes the caller with it. The control
// runs it once per module before it loads the module itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pkcs11.h"

namespace {

constexpr const char kUsage[] =
    "usage: velumar-p11-check check MODULE.so\n"
    "       velumar-p11-check vendor LIBRARY.so NAME...\n"
    "       velumar-p11-check registered\n"
    "\n"
    "check       loads the module by absolute path: C_GetFunctionList, C_Initialize,\n"
    "            the slot list, each token's information, C_Finalize. Exit 0 when it\n"
    "            passed; otherwise one line on stdout says why.\n"
    "vendor      opens a vendor file-interface library and resolves the names.\n"
    "registered  lists p11-kit's registered modules that carry \"x-velumar-name\",\n"
    "            one \"NAME<TAB>PATH\" line each.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) {
    std::string why;
    int rc = velumar::p11::RunModuleCheck(argv[2], why);
    if (rc != 0) std::printf("%s: %s\n", argv[2], why.c_str());
    std::fflush(stdout);
    return rc;
  }
  if (argc >= 4 && std::strcmp(argv[1], "vendor") == 0) {
    std::string why;
    std::vector<std::string> names(argv + 3, argv + argc);
    int rc = velumar::p11::RunVendorCheck(argv[2], names, why);
    if (rc != 0) std::printf("%s: %s\n", argv[2], why.c_str());
    std::fflush(stdout);
    return rc;
  }
  if (argc == 2 && std::strcmp(argv[1], "registered") == 0) {
    for (const velumar::p11::RegisteredModule& m : velumar::p11::ListRegisteredModules())
      std::printf("%s\t%s\n", m.name.c_str(), m.path.c_str());
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
