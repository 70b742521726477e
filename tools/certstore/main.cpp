// velumar-certstore: the user's "MY" certificate store for users and
// administrators. Imports PFX files, lists and removes certificates.
// Passwords come from a file or the terminal, never from the command line,
// and are never printed.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crypto/certstore/cert_names.h"
#include "crypto/certstore/my_store.h"
#include "platform/crypto.h"
#include "platform/return_codes.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "tools/common/input_file.h"
#include "tools/common/secret_input.h"

namespace {

using namespace velumar;

constexpr size_t kMaxPfxBytes = 1u << 20;

const char kUsage[] =
    "usage: velumar-certstore COMMAND [ARGS]\n"
    "\n"
    "The user's certificate store ($XDG_DATA_HOME/velumar/my, else\n"
    "~/.local/share/velumar/my) from which the seal control signs.\n"
    "\n"
    "commands:\n"
    "  import FILE.pfx [--password-file F]   import the PFX file's keys and certificates\n"
    "  list                                  list the certificates\n"
    "  remove SERIAL                         remove the certificate with that serial text\n"
    "  --help                                this text\n";

const char kImportUsage[] =
    "usage: velumar-certstore import FILE.pfx [--password-file F]\n"
    "\n"
    "Imports every key of the PFX file with its certificate. The password is the\n"
    "first line of F, or is asked on the terminal (not echoed). An empty password\n"
    "opens files that have none.\n";

const char kListUsage[] =
    "usage: velumar-certstore list\n"
    "\n"
    "One line per certificate: subject, serial text, validity (UTC), key spec.\n";

const char kRemoveUsage[] =
    "usage: velumar-certstore remove SERIAL\n"
    "\n"
    "Removes the certificate whose serial text (as list prints it) is SERIAL, with\n"
    "its key when no other certificate uses it.\n";

// Takes seconds since 1970 and formats them as UTC, whatever the machine's time zone: 0 gives
// "1970-01-01 00:00:00".
std::string Utc(int64_t seconds) {
  std::tm tm{};
  time_t t = static_cast<time_t>(seconds);
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Reads an input file of at most `max` bytes; a failure is reported on stderr.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, size_t max) {
  std::string error;
  std::optional<std::vector<uint8_t>> bytes = tools::ReadInputFile(path, max, error);
  if (!bytes) std::cerr << "velumar-certstore: " << error << "\n";
  return bytes;
}

// Spreads four 32-bit random values over a braced 8-4-4-4-12 hex pattern. v[1] and v[2] are split
// into upper and lower halves, so v[1] = 0x12345678 fills the second and third groups with
// 1234-5678. The 38 characters and the terminator fit in text. Uniqueness rests on the random
// values alone.
std::string NewContainerName() {
  std::random_device rd;
  char text[40];
  unsigned v[4] = {rd(), rd(), rd(), rd()};
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%04X%08X}", v[0], v[1] >> 16,
                v[1] & 0xFFFF, v[2] >> 16, v[2] & 0xFFFF, v[3]);
  return text;
}

// Returns 2 for wrong arguments, 1 for other failures, else 0. Keys go into the store one at a
// time, and a later failure here does not take back those already added.
int Import(const std::vector<std::string>& args, crypto::MyStore& store) {
  std::string file;
  std::string passwordFile;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::cout << kImportUsage;
      return 0;
    }
    // The option counts only when a value follows it. As the last argument it fails this test, and
    // its leading dash keeps it from passing as the PFX file, so it ends in the usage error.
    if (args[i] == "--password-file" && i + 1 < args.size()) {
      passwordFile = args[++i];
    } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
      file = args[i];
    } else {
      std::cerr << "velumar-certstore import: unexpected argument (passwords are never given "
                   "on the command line)\n"
                << kImportUsage;
      return 2;
    }
  }
  if (file.empty()) {
    std::cerr << kImportUsage;
    return 2;
  }
  auto pfx = ReadFile(file, kMaxPfxBytes);
  // ReadFile has already printed the reason when it returns nothing, so that case gives two
  // messages. The test for nothing must stay first, because the second operand dereferences pfx.
  if (!pfx || !pki::IsPkcs12(*pfx)) {
    std::cerr << "velumar-certstore: " << file << " is not a readable PFX file\n";
    return 1;
  }
  std::string passwordError;
  // Only the file route fills passwordError, and only there is a missing password fatal. Without a
  // terminal the import goes on with an empty password, which suits PFX files that have none.
  std::optional<SecretString> password = passwordFile.empty()
                                             ? tools::SecretFromTerminal("PFX password: ")
                                             : tools::SecretFromFile(passwordFile, passwordError);
  if (!passwordFile.empty() && !password) {
    std::cerr << "velumar-certstore: " << passwordError << "\n";
    return 1;
  }
  SecretString pw = password.value_or(SecretString());
  auto contents = pki::ImportPkcs12(*pfx, pw.empty() ? nullptr : &pw);
  // Wiped before the result is checked, so the failure return below also leaves no PFX bytes in
  // this buffer.
  WipeBytes(*pfx);
  if (!contents) {
    std::cerr << "velumar-certstore: "
              << (contents.failure().code == rc::kWrongPassword ? "wrong password"
                                                                : "the PFX file cannot be read")
              << "\n";
    return 1;
  }
  text::AnsiCodec ansi(936);
  int imported = 0;
  for (const pki::Pkcs12Key& key : contents->keys) {
    // Points into contents->certificates, so contents must outlive its use. The first loop pairs
    // by local key ID and has no break, so the last of several equal IDs wins. An empty ID is not
    // compared, since it would equal that of a certificate without one.
    const pki::Pkcs12Certificate* match = nullptr;
    for (const auto& c : contents->certificates) {
      if (!key.localKeyId.empty() && c.localKeyId == key.localKeyId) match = &c;
    }
    // Fallback when no ID matched: the key itself is compared with the certificates. Once match is
    // set, Matches is no longer called, so here the first hit wins.
    for (const auto& c : contents->certificates) {
      if (match == nullptr && key.key.Matches(c.certificate)) match = &c;
    }
    // A key without a certificate is skipped silently and does not stop the others; an error
    // follows only if nothing at all was imported.
    if (match == nullptr) continue;
    crypto::StoreCertificate entry{
        match->certificate, crypto::KeyProviderInfo{NewContainerName(), crypto::kEnhancedProvider,
                                                    crypto::kProvRsaFull, crypto::kAtKeyExchange}};
    if (!store.Add(entry, &key.key)) {
      std::cerr << "velumar-certstore: cannot write to " << store.folder() << "\n";
      return 1;
    }
    crypto::CertificateTexts t = crypto::DescribeCertificate(match->certificate, ansi);
    std::cout << "imported: " << ansi.ToUtf8(t.subjectDn) << "  serial " << t.serialText << "\n";
    ++imported;
  }
  if (imported == 0) {
    std::cerr << "velumar-certstore: the PFX file holds no key with its certificate\n";
    return 1;
  }
  return 0;
}

int List(crypto::MyStore& store) {
  text::AnsiCodec ansi(936);
  for (const crypto::StoreCertificate& c : store.Certificates()) {
    crypto::CertificateTexts t = crypto::DescribeCertificate(c.certificate, ansi);
    // A dash stands for a certificate without key provider data; a key spec other than the two
    // named ones is printed as its number.
    std::string spec = "-";
    if (c.keyProvider) {
      spec = c.keyProvider->keySpec == crypto::kAtSignature ? "AT_SIGNATURE"
             : c.keyProvider->keySpec == crypto::kAtKeyExchange
                 ? "AT_KEYEXCHANGE"
                 : std::to_string(c.keyProvider->keySpec);
    }
    std::cout << ansi.ToUtf8(t.subjectDn) << "\n"
              << "  serial:   " << t.serialText << "\n"
              << "  valid:    " << Utc(c.certificate.NotBefore()) << " - "
              << Utc(c.certificate.NotAfter()) << " UTC\n"
              << "  key spec: " << spec << "\n";
  }
  return 0;
}

int Remove(const std::vector<std::string>& args, crypto::MyStore& store) {
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << kRemoveUsage;
    return 0;
  }
  if (args.size() != 1 || args[0].empty()) {
    std::cerr << kRemoveUsage;
    return 2;
  }
  // Removes at most one certificate, the first whose serial text equals the argument exactly. The
  // function returns right after store.Remove, so the loop does not step on through entries that
  // may have changed, and the message prints args[0] rather than reading c again.
  for (const crypto::StoreCertificate& c : store.Certificates()) {
    if (crypto::SerialText(c.certificate) == args[0]) {
      if (!store.Remove(c.certificate)) {
        std::cerr << "velumar-certstore: cannot remove the certificate\n";
        return 1;
      }
      std::cout << "removed: serial " << args[0] << "\n";
      return 0;
    }
  }
  std::cerr << "velumar-certstore: no certificate with serial " << args[0] << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    return 0;
  }
  std::string command = args[0];
  args.erase(args.begin());
  // Help for list and import is answered before the store is opened, so it works even where the
  // store folder cannot be used.
  if (command == "list" && !args.empty() && args[0] == "--help") {
    std::cout << kListUsage;
    return 0;
  }
  // Past this check command is one of three words, which is why the last line of main can call
  // Remove without a test.
  if (command != "import" && command != "list" && command != "remove") {
    std::cerr << "velumar-certstore: unknown command " << command << "\n" << kUsage;
    return 2;
  }
  if (command == "import" && !args.empty() && args[0] == "--help") {
    std::cout << kImportUsage;
    return 0;
  }
  std::optional<crypto::MyStore> store = crypto::MyStore::OpenDefault();
  if (!store) {
    std::cerr << "velumar-certstore: the certificate store folder cannot be used\n";
    return 1;
  }
  if (command == "import") return Import(args, *store);
  if (command == "list") {
    if (!args.empty()) {
      std::cerr << kListUsage;
      return 2;
    }
    return List(*store);
  }
  return Remove(args, *store);
}
