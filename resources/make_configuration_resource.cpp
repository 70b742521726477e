// Build step: enciphers the built-in plain configuration text (ASCII) into a
// C++ source file that defines BuiltinConfigurationResource(), and writes the
// same stored bytes to a file that tests compare with velumar-config's output.
//   make_configuration_resource PLAIN.txt OUT.cpp OUT.bin
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "sources/config/config_cipher.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PLAIN.txt OUT.cpp OUT.bin\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char c : plain) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') {
      std::fprintf(stderr, "%s: the built-in configuration must be plain ASCII\n", argv[0]);
      return 1;
    }
  }
  std::vector<uint8_t> stored = velumar::sources::EncipherConfiguration(plain);

  std::ostringstream cpp;
  cpp << "// Generated from resources/configuration.txt at build time; do not edit.\n"
         "#include \"sources/config/config_source.h\"\n\n"
         "namespace velumar::sources {\n";
  if (stored.empty()) {
    cpp << "std::span<const uint8_t> BuiltinConfigurationResource() { return {}; }\n";
  } else {
    cpp << "namespace {\nconst uint8_t kStoredConfiguration[] = {";
    for (size_t i = 0; i < stored.size(); ++i) {
      cpp << (i % 12 == 0 ? "\n   " : "") << " 0x" << std::hex << static_cast<int>(stored[i])
          << ",";
    }
    cpp << "\n};\n}  // namespace\n"
           "std::span<const uint8_t> BuiltinConfigurationResource() {\n"
           "  return kStoredConfiguration;\n}\n";
  }
  cpp << "}  // namespace velumar::sources\n";

  std::ofstream outCpp(argv[2], std::ios::binary | std::ios::trunc);
  outCpp << cpp.str();
  std::ofstream outBin(argv[3], std::ios::binary | std::ios::trunc);
  outBin.write(reinterpret_cast<const char*>(stored.data()),
               static_cast<std::streamsize>(stored.size()));
  if (!outCpp || !outBin) {
    std::fprintf(stderr, "%s: cannot write the outputs\n", argv[0]);
    return 1;
  }
  return 0;
}
