// velumar-token: an administrator's view of the USB keys the control finds,
// through the control's own configuration and token module map. Lists the
// libraries, detects the key, reads and writes its seal object and signs
// with it. PINs come from a file or the terminal, never the command line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/hex.h"
#include "crypto/signing/signer.h"
#include "platform/return_codes.h"
#include "platform/secure.h"
#include "platform/text/ansi.h"
#include "platform/ui/ui.h"
#include "sources/configuration.h"
#include "sources/module.h"
#include "tools/common/input_file.h"
#include "tools/common/secret_input.h"

namespace {

using namespace velumar;

// Runs one command on the USB key that the control's configuration leads to. main fills Options
// and checks the argument count; Run loads the configuration, builds a SignerEnvironment of
// callbacks over its own local variables and gives it to a SignerSession. list only reports
// libraries, while the other commands first detect the key and then read, store or sign. The PIN
// is fetched only when the session calls askPin. Once Run starts, each path ends in Result, which
// prints the RESULT line and supplies the exit status.
constexpr const char kUsage[] =
    "usage: velumar-token COMMAND [ARGS] [--pin-file F]\n"
    "\n"
    "The USB keys the seal control finds with its configuration ($VELUMAR_CONFIG,\n"
    "else /etc/velumar/configuration, else the built-in one) and its token module\n"
    "map ($VELUMAR_TOKEN_MODULES, else /etc/velumar/token-modules). Only hardware\n"
    "keys are probed; the certificate store and PFX files are not.\n"
    "\n"
    "commands:\n"
    "  list                 one LIBRARY line per library found: name, path, check,\n"
    "                       serial, label, PIN state (tab-separated)\n"
    "  detect               the detected key\n"
    "  read-seal OUT        writes the key's seal object to OUT\n"
    "  put-seal FILE.sel    stores the seal file's bytes (beginning \"LAES\") on the\n"
    "                       key as public \"TALVIN\" data objects of 20000 bytes,\n"
    "                       replacing an older seal object\n"
    "  sign FILE [--raw]    the PKCS#7 signature over SHA-1 of the file; with --raw\n"
    "                       the raw signature over the file's bytes (least\n"
    "                       significant byte first)\n"
    "\n"
    "The PIN is the first line of F (--pin-file F), or is asked on the terminal.\n"
    "Options may follow the arguments. Output is UTF-8: KEY_TYPE, PROVIDER,\n"
    "DEVICE_ID_A, DEVICE_ID_B, IDENTITY (upper-case hex), LIBRARY, SIGNATURE\n"
    "(base64) as they apply, last RESULT with the code and its text. The exit\n"
    "status is 0 only for RESULT 0.\n";

// Applies to put-seal only; sign uses the general input limit. In objects of 20000 bytes, the
// largest file takes three: 20000, 20000 and 19000.
constexpr size_t kMaxSealFile = 59000;

// Messages the token code shows go to stderr; dialogs are cancelled.
class ToolUi final : public ui::UiServices {
 public:
  // Keeps a reference, so the codec has to outlive this object; Run declares ansi before ui for
  // that reason.
  explicit ToolUi(const text::AnsiCodec& ansi) : ansi_(ansi) {}
  // Answers Ok at once without waiting for anyone, so token code that asks a question here goes on
  // as if it had been confirmed. Title and text arrive in the code page and are converted for the
  // terminal.
  ui::Answer ShowMessage(const ui::MessageBoxRequest& r) override {
    std::fprintf(stderr, "velumar-token: %s: %s\n", ansi_.ToUtf8(r.title).c_str(),
                 ansi_.ToUtf8(r.text).c_str());
    return ui::Answer::Ok;
  }
  ui::DialogResult RunDialog(const ui::DialogRequest&, const ui::DialogHandler&) override {
    return {};
  }
  int TrackPopupMenu(const std::vector<ui::MenuItem>&, int, int) override { return 0; }
  void SetCursor(int) override {}
  // The tool ends before any cached PIN could expire.
  uint32_t SetTimer(uint32_t, ui::TimerCallback) override { return ++timers_; }
  void KillTimer(uint32_t) override {}

 private:
  const text::AnsiCodec& ansi_;
  uint32_t timers_ = 0;
};

// Filled by main and only read by Run. main checks the number of args against its table first,
// which is why Run may use args[0] without a test.
struct Options {
  std::string command;
  std::vector<std::string> args;
  std::string pinFile;
  bool raw = false;
};

// Prints the closing line and turns the code into the exit status, 1 for any code but 0, so it
// belongs in the return statement of a path and must run once.
int Result(int32_t code) {
  std::printf("RESULT %d %s\n", code, rc::ReturnCodeTextUtf8(code).c_str());
  return code == 0 ? 0 : 1;
}

// Despite the name, an existing file is emptied and overwritten. Mode 0600 takes effect only when
// the file is created.
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // The result of close counts too, because a write error may be reported only there.
  return close(fd) == 0;
}

int Run(const Options& o) {
  sources::Configuration config;
  std::string address;
  sources::Module module;
  text::AnsiCodec ansi(936);
  // Has to come before the session is used, since the tokenSettings callback below reads config
  // each time it is called.
  sources::LoadConfigurationOnce(config, address, ansi.codePage(), module);
  ToolUi ui(ansi);
  // The PFX values stay empty because the tool works with hardware keys only; they exist since the
  // environment holds pointers to them.
  std::string pfxPath;
  SecretString pfxPassword;
  LockedBytes pfxData;
  bool pinFailed = false;

  crypto::SignerEnvironment env;
  env.ui = &ui;
  // The return type is written out because a lambda without it would return a copy of the codec
  // instead of a reference.
  env.ansi = [&]() -> const text::AnsiCodec& { return ansi; };
  env.options = [] { return uint32_t{0}; };  // hardware keys only
  env.pfxPath = &pfxPath;
  env.pfxPassword = &pfxPassword;
  env.pfxData = &pfxData;
  env.now = [] { return static_cast<int64_t>(time(nullptr)); };
  // A steady clock beside the wall clock above: intervals measured with it do not jump when the
  // system time is changed.
  env.monotonicMs = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
  env.tokenSettings = [&] {
    return crypto::token::TokenSettings{config.pkcs11Module,       config.providerName,
                                        config.cardRemovalFlags,   config.pinTimeSeconds,
                                        config.tokenDriverLibrary, config.tokenProviderName};
  };
  // Takes the PIN from --pin-file if given, else from the terminal, and converts it to the code
  // page. On failure it returns nothing and sets pinFailed, because the later calls report only
  // that they failed and not that the PIN was missing.
  env.askPin = [&]() -> std::optional<SecretString> {
    std::optional<SecretString> utf8;
    if (!o.pinFile.empty()) {
      std::string error;
      utf8 = tools::SecretFromFile(o.pinFile, error);
      if (!utf8) std::fprintf(stderr, "velumar-token: %s\n", error.c_str());
    } else {
      utf8 = tools::SecretFromTerminal("PIN: ");
    }
    if (!utf8) {
      pinFailed = true;
      return std::nullopt;
    }
    return ansi.FromUtf8Secret(utf8->str());
  };
  env.report = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  env.openMyStore = [] { return std::optional<crypto::MyStore>(); };
  // env is moved away and must not be used after this. Its callbacks and pointers refer to the
  // locals above, which stay valid because session is declared last and so destroyed first.
  crypto::SignerSession session(std::move(env));

  // Handled before detection, so it also works without a usable key. The result is 0 even when no
  // library is found.
  if (o.command == "list") {
    for (const crypto::token::LibraryReport& r : session.tokens().ListLibraries()) {
      // Name and label are converted from the code page, the other columns are printed as they
      // are. An empty PIN state becomes "-" so that the last column is never blank.
      std::printf("LIBRARY %s\t%s\t%s\t%s\t%s\t%s\n", ansi.ToUtf8(r.name).c_str(), r.path.c_str(),
                  r.check.c_str(), r.serial.c_str(), ansi.ToUtf8(r.label).c_str(),
                  r.pinState.empty() ? "-" : r.pinState.c_str());
    }
    return Result(0);
  }

  // Every other command works on the detected key.
  int32_t code = session.DetectToken();
  if (code == 0) {
    std::printf("KEY_TYPE %d\n", session.keyType());
    std::printf("PROVIDER %s\n", ansi.ToUtf8(session.providerName().value_or("")).c_str());
    std::printf("DEVICE_ID_A 0x%08X\n", session.deviceIdA());
    std::printf("DEVICE_ID_B 0x%08X\n", session.deviceIdB());
    std::printf("IDENTITY %s\n",
                crypto::HexUpper(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(
                                                              session.deviceIdText().data()),
                                                          session.deviceIdText().size()))
                    .c_str());
    // The LIBRARY line is left out when the token module has no identity to offer, so a reader of
    // the output must not count on it.
    if (const auto& id = session.tokens().identity())
      std::printf("LIBRARY %s\n", id->library.c_str());
  }
  // A failed detection ends every remaining command here with its own code; detect itself ends
  // here on success as well.
  if (code != 0 || o.command == "detect") return Result(code);

  if (o.command == "read-seal") {
    std::vector<uint8_t> seal;
    code = session.ReadTokenSealObject(seal);
    // The code is tested first so that a failed read does not touch OUT, which the write would
    // otherwise empty.
    if (code == 0 && !WriteNewFile(o.args[0], seal)) {
      std::fprintf(stderr, "velumar-token: %s: cannot be written (%s)\n", o.args[0].c_str(),
                   std::strerror(errno));
      code = rc::kUnknownError;
    }
    return Result(code);
  }

  std::string error;
  std::optional<std::vector<uint8_t>> file = tools::ReadInputFile(
      o.args[0], o.command == "put-seal" ? kMaxSealFile : tools::InputFileMaxBytes(), error);
  if (!file) {
    std::fprintf(stderr, "velumar-token: %s\n", error.c_str());
    return Result(rc::kUnknownError);
  }
  if (o.command == "put-seal") {
    // The size test must come first, because memcmp reads four bytes and a shorter file does not
    // have them.
    if (file->size() < 4 || std::memcmp(file->data(), "LAES", 4) != 0) {
      std::fprintf(stderr, "velumar-token: %s: not seal data (it must begin with \"LAES\")\n",
                   o.args[0].c_str());
      return Result(rc::kInvalidData);
    }
    code = session.tokens().WriteSealObject(*file);
    // Replaces the code only when the write failed and no PIN could be obtained, so a successful
    // write keeps 0.
    if (code != 0 && pinFailed) code = rc::kWrongPin;
    return Result(code);
  }

  // sign
  std::vector<uint8_t> signature;
  // The raw form passes the file's bytes themselves to the session; the PKCS#7 form below passes
  // only their SHA-1 digest.
  if (o.raw) {
    code = session.SignDataRaw(*file, signature);
  } else {
    crypto::Sha1Value digest = crypto::Sha1Digest(*file);
    crypto::PreparedSigner prepared;
    // The signer has to be prepared before encoding, which needs both the length and prepared.
    // Length 0 means there is no signer; encoding is then skipped and signature stays empty.
    size_t length = session.PreparePkcs7Signer(prepared);
    if (length > 0) signature = session.EncodePkcs7Signature(digest, length, prepared);
    // These two calls give no return code, so an empty signature is the sign of failure: kWrongPin
    // if askPin got no PIN, else kNoPrivateKey.
    code = signature.empty() ? (pinFailed ? rc::kWrongPin : rc::kNoPrivateKey) : 0;
  }
  if (code == 0) std::printf("SIGNATURE %s\n", crypto::Base64Encode(signature).c_str());
  return Result(code);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The next argument is taken as the file name whatever it begins with; if the option is
    // repeated, the last file counts.
    if (a == "--pin-file") {
      if (i + 1 >= argc) {
        std::fputs("velumar-token: --pin-file needs a file\n", stderr);
        return 2;
      }
      o.pinFile = argv[++i];
    } else if (a == "--raw") {
      o.raw = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr,
                   "velumar-token: unknown option %s (PINs are never given on the "
                   "command line; use --pin-file)\n",
                   a.c_str());
      return 2;
    } else if (o.command.empty()) {
      // The first word that is not an option is the command and later ones are its arguments, so
      // "--raw sign F" and "sign F --raw" mean the same.
      o.command = a;
    } else {
      o.args.push_back(a);
    }
  }
  struct Command {
    const char* name;
    size_t args;
  };
  // Each command with the exact number of arguments it takes. A new command needs a row here as
  // well as a branch in Run, where anything unmatched falls through to signing.
  static constexpr Command kCommands[] = {
      {"list", 0}, {"detect", 0}, {"read-seal", 1}, {"put-seal", 1}, {"sign", 1}};
  for (const Command& c : kCommands) {
    if (o.command != c.name) continue;
    // A known command with the wrong number of arguments, or --raw on anything but sign, leaves
    // the loop and gets the usage text and status 2, just like an unknown command.
    if (o.args.size() != c.args || (o.raw && o.command != "sign")) break;
    return Run(o);
  }
  std::fputs(kUsage, stderr);
  return 2;
}
