// velumar-config: writes, reads and checks the enciphered configuration that
// deployments ship, and sets the registry values a deployment gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/builtin_settings.h"
#include "platform/settings_store.h"
#include "platform/text/ansi.h"
#include "sources/config/config_cipher.h"
#include "sources/config/config_reader.h"
#include "sources/configuration.h"
#include "tools/common/input_file.h"
#include "tools/config/config_text.h"

namespace {

using namespace velumar;

// The same text goes to stdout with status 0 when help is asked for, and through Usage() to stderr
// with status 2 when the command is absent or unknown.
constexpr const char* kUsage =
    "usage: velumar-config COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  write PLAIN.txt OUT        encipher a plain configuration text\n"
    "  read FILE                  print an enciphered configuration as plain text\n"
    "  check FILE [--code-page N] print the values the control reads and whether they are valid\n"
    "  registry set NAME VALUE    set a registry value of the current user (e.g. HttpAddr)\n"
    "\n"
    "Run 'velumar-config COMMAND --help' for the details of a command.\n";

constexpr const char* kWriteHelp =
    "usage: velumar-config write PLAIN.txt OUT\n"
    "\n"
    "Enciphers the configuration text PLAIN.txt (UTF-8) into OUT, the file a\n"
    "deployment installs as /etc/velumar/configuration (or names in VELUMAR_CONFIG).\n"
    "Each <P%d> ... </P%d> section is written in code page %d, the rest in GBK.\n"
    "The text is padded to whole 8-byte blocks, so no byte of it stays in clear.\n"
    "OUT is replaced atomically and readable by every user (mode 0644).\n";

constexpr const char* kReadHelp =
    "usage: velumar-config read FILE\n"
    "\n"
    "Deciphers the configuration FILE and prints its text in UTF-8. Bytes after the\n"
    "last whole 8-byte block are not enciphered and are printed as they stand.\n";

constexpr const char* kCheckHelp =
    "usage: velumar-config check FILE [--code-page N]\n"
    "\n"
    "Reads the configuration FILE as the control does on a system whose ANSI code\n"
    "page is N (936 by default) and prints every value it takes: the stored form\n"
    "(whole 8-byte blocks, or whole blocks and a few trailing bytes in clear, which\n"
    "the control reads as they stand), the option word\n"
    "and the menu mask in hexadecimal, each text, the colours. The three passwords\n"
    "are masked. Says whether the configuration is valid and names the first\n"
    "fault. Exit status 0 when valid, 1 when not.\n";

// The key path is spelled out by hand here while Registry() writes under
// sources::kServerRegistryKey, so a change of that constant needs a change of this text as well.
constexpr const char* kRegistryHelp =
    "usage: velumar-config registry set NAME VALUE\n"
    "\n"
    "Sets the string value NAME under HKEY_CURRENT_USER\\Software\\Korvane\\ORV\\REG\n"
    "of the current user (in $XDG_CONFIG_HOME/velumar). The control reads\n"
    "HttpAddr, the seal server's address, when the configuration sets option\n"
    "bit 0x100 and gives no address; it keeps it only when it begins with\n"
    "http: or https: and has 1 to 258 bytes.\n";

// The commands call this with from = 2 and before they count their arguments, so "write --help"
// prints the help although it has too few arguments for a real run.
bool WantsHelp(int argc, char** argv, int from) {
  for (int i = from; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// Returns the exit status so that a caller can print and leave in one statement; 2 marks a wrong
// command line, while 1 is used for files or values that fail.
int Usage(const char* text) {
  std::fputs(text, stderr);
  return 2;
}

// Reads an input file (capped); a failure is reported on stderr.
bool ReadFile(const char* path, std::string& out) {
  std::string error;
  std::optional<std::vector<uint8_t>> bytes =
      velumar::tools::ReadInputFile(path, velumar::tools::InputFileMaxBytes(), error);
  if (!bytes) {
    std::fprintf(stderr, "velumar-config: %s\n", error.c_str());
    return false;
  }
  out.assign(bytes->begin(), bytes->end());
  return true;
}

// Writes OUT through a new file in the same folder that is renamed over it.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::random_device seed;
  std::string temp;
  int fd = -1;
  // O_EXCL makes open() fail instead of reusing a file that is already there, so a leftover
  // temporary file is left alone. Only that failure, EEXIST, leads to another random name; any
  // other error would come back with every name, so it ends the attempt at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path + "." + std::to_string(seed() % 1000000U) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // write() may take fewer bytes than offered, so done advances by what was taken and the next
  // round offers the rest. An interrupted call is repeated with nothing changed, and a result of 0
  // counts as failure so that the loop can't spin.
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The mode given to open() is reduced by the umask: with umask 077 the file would be 0600 and
  // other users could not read it, hence the explicit fchmod. The fsync comes before the rename so
  // that OUT is not replaced by a file whose contents have not reached the disk.
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // close() stands on the left of && so that it runs even after an earlier failure; the other way
  // round, a failed write would leak the descriptor.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Fills stored only when it returns true, and has already printed the reason when it returns
// false, so Read() and Check() just return 1.
bool ReadStored(const char* path, std::vector<uint8_t>& stored) {
  settings::FileContents file =
      settings::ReadInstallationFile(path, settings::Builtin().configurationMaxBytes);
  switch (file.status) {
    case settings::FileStatus::Ok:
      stored = std::move(file.bytes);
      return true;
    case settings::FileStatus::Missing:
      std::fprintf(stderr, "velumar-config: %s: no such file\n", path);
      return false;
    case settings::FileStatus::TooLarge:
      std::fprintf(stderr,
                   "velumar-config: %s: larger than %zu bytes; the control does not read it\n",
                   path, settings::Builtin().configurationMaxBytes);
      return false;
    // Leaves the switch for the general message below, which also serves a status value that has
    // no case of its own.
    case settings::FileStatus::Unreadable:
      break;
  }
  std::fprintf(stderr, "velumar-config: %s: cannot be read\n", path);
  return false;
}

int Write(int argc, char** argv) {
  // The comma expression prints the help and then yields 0 as the exit status; the other commands
  // use the same form.
  if (WantsHelp(argc, argv, 2)) return std::fputs(kWriteHelp, stdout), 0;
  if (argc != 4) return Usage(kWriteHelp);
  std::string utf8;
  if (!ReadFile(argv[2], utf8)) return 1;
  if (utf8.find('\0') != std::string::npos) {
    std::fprintf(stderr, "velumar-config: %s: holds a NUL byte\n", argv[2]);
    return 1;
  }
  tools::Converted stored = tools::Utf8ToStored(utf8);
  if (!stored.text) {
    std::fprintf(stderr, "velumar-config: %s: %s\n", argv[2], stored.error.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes = sources::EncipherConfiguration(*stored.text);
  // The text can hold the passwords of the configuration, so both strings are wiped as soon as the
  // enciphered bytes exist and before the returns that follow.
  WipeString(*stored.text);
  WipeString(utf8);
  if (bytes.empty()) {
    std::fprintf(stderr, "velumar-config: %s: empty configuration\n", argv[2]);
    return 1;
  }
  // The limit is applied to the enciphered bytes, not to the UTF-8 input, and is the one
  // ReadStored() passes on. Without this check the tool could write a file that its own read and
  // check commands then refuse as too large.
  if (bytes.size() > settings::Builtin().configurationMaxBytes) {
    std::fprintf(stderr, "velumar-config: the configuration is larger than %zu bytes\n",
                 settings::Builtin().configurationMaxBytes);
    return 1;
  }
  if (!ReplaceFile(argv[3], bytes)) {
    std::fprintf(stderr, "velumar-config: %s: cannot be written: %s\n", argv[3],
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

int Read(int argc, char** argv) {
  if (WantsHelp(argc, argv, 2)) return std::fputs(kReadHelp, stdout), 0;
  if (argc != 3) return Usage(kReadHelp);
  std::vector<uint8_t> stored;
  if (!ReadStored(argv[2], stored)) return 1;
  auto plain = sources::DecipherConfiguration(stored);
  if (!plain) {
    std::fprintf(stderr,
                 "velumar-config: %s: not a configuration (shorter than one 8-byte block)\n",
                 argv[2]);
    return 1;
  }
  tools::Converted utf8 = tools::StoredToUtf8(*plain);
  // Wiped before the result of the conversion is looked at, so that the error return below is
  // covered too.
  WipeString(*plain);
  if (!utf8.text) {
    std::fprintf(stderr, "velumar-config: %s: %s\n", argv[2], utf8.error.c_str());
    return 1;
  }
  // The length is passed explicitly, so a NUL byte in the deciphered text doesn't cut the output
  // short, and no newline is added to what the file holds.
  std::fwrite(utf8.text->data(), 1, utf8.text->size(), stdout);
  WipeString(*utf8.text);
  return 0;
}

// The codec has to match the bytes of the field: Check() passes GBK for addresses and names, and
// the codec of the chosen code page for the about box and the footer.
void PrintText(const char* label, const std::string& ansi, const text::AnsiCodec& codec) {
  std::printf("%-34s \"%s\"\n", label, codec.ToUtf8(ansi).c_str());
}

// Shows only whether a password is set; the fixed row of stars doesn't reveal its length.
void PrintSecret(const char* label, const SecretString& secret) {
  std::printf("%-34s %s\n", label, secret.empty() ? "(empty)" : "******** (set)");
}

int Check(int argc, char** argv) {
  if (WantsHelp(argc, argv, 2)) return std::fputs(kCheckHelp, stdout), 0;
  int codePage = 936;
  // The option is taken only after FILE, which makes exactly five arguments. Five arguments with
  // another word in that place fall into the branch below, because argc is then not 3, and give
  // the usage text.
  if (argc == 5 && std::string_view(argv[3]) == "--code-page") {
    char* end = nullptr;
    long v = std::strtol(argv[4], &end, 10);
    // Refuses text without digits (end has not moved), trailing characters as in "936x", and
    // values outside 1 to 65535. A number too big for long is clamped by strtol and so fails the
    // upper bound.
    if (end == argv[4] || *end != '\0' || v <= 0 || v > 65535) return Usage(kCheckHelp);
    codePage = static_cast<int>(v);
  } else if (argc != 3) {
    return Usage(kCheckHelp);
  }
  std::vector<uint8_t> stored;
  if (!ReadStored(argv[2], stored)) return 1;
  sources::Configuration config;
  // An invalid configuration doesn't end the command here: the values are printed all the same, so
  // the fault can be seen beside them, and the verdict only decides the exit status at the end.
  sources::ConfigurationReport report = sources::ReadStoredConfiguration(stored, codePage, config);
  std::string address;
  sources::FinishConfiguration(config, report.valid, address, nullptr);

  text::AnsiCodec gbk(936);
  text::AnsiCodec sectionCodec(codePage);
  std::printf("%-34s %s\n", "configuration", argv[2]);
  // Counts the bytes left over after the whole blocks: a stored file of 19 bytes has two blocks of
  // 8 and a tail of 3, shown as "3 trailing bytes".
  size_t clearTail = sources::ConfigurationClearTailBytes(stored);
  if (clearTail == 0) {
    std::printf("%-34s %s\n", "stored form", "whole 8-byte blocks");
  } else {
    std::printf("%-34s whole 8-byte blocks and %zu trailing byte%s in clear\n", "stored form",
                clearTail, clearTail == 1 ? "" : "s");
  }
  std::printf("%-34s %s%s\n", "valid",
              report.valid ? "yes" : "no: ", report.valid ? "" : report.fault.c_str());
  for (const std::string& s : report.skipped) std::printf("%-34s %s\n", "skipped", s.c_str());
  std::printf("%-34s %d\n", "<I> configuration id", config.configurationId);
  std::printf("%-34s 0x%08X (0x10 always on)\n", "<F> option word", config.options);
  std::printf("%-34s 0x%08X\n", "<MENU> menu mask", config.menuMask);
  std::printf("%-34s %d\n", "<TE>", config.unusedTe);
  std::printf("%-34s %d\n", "<PINTIME> PIN time (seconds)", config.pinTimeSeconds);
  std::printf("%-34s %d\n", "<SN>", config.unusedSn);
  std::printf("%-34s %d\n", "<HN>", config.unusedHn);
  std::printf("%-34s 0x%08X\n", "<CARDRMV> card-removal flags", config.cardRemovalFlags);
  PrintSecret("<LCS> protection password", config.protectionPassword);
  PrintSecret("<CDP> PFX password at start", config.pfxPasswordAtStart);
  PrintSecret("<LPS> position-lock password", config.positionLockPassword);
  PrintText("<A> server address", config.serverAddress, gbk);
  PrintText("<PE> page suffix", config.pageSuffix, gbk);
  PrintText("<PK11> PKCS#11 module", config.pkcs11Module, gbk);
  PrintText("<CSP> provider name", config.providerName, gbk);
  PrintText("<HKDRV> token driver library", config.tokenDriverLibrary, gbk);
  PrintText("<HKCSP> token CSP name", config.tokenProviderName, gbk);
  for (size_t slot = 0; slot < config.colours.size(); ++slot) {
    uint32_t c = config.colours[slot];
    std::string label = "<CTC" + std::to_string(slot) + "> colour (r,g,b)";
    // The lowest byte is printed first, as red: 0x00336699 gives 153,102,51.
    std::printf("%-34s %u,%u,%u\n", label.c_str(), c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  }
  PrintText("<ABT> about box title", config.about.title, sectionCodec);
  for (size_t i = 0; i < config.about.lines.size(); ++i) {
    // The about box tags count from 1, so lines[0] is labelled <U1>, whereas the colour tags above
    // start at <CTC0>.
    std::string label = "<U" + std::to_string(i + 1) + "> about box line";
    PrintText(label.c_str(), config.about.lines[i], sectionCodec);
  }
  PrintText("<T> seal information footer", config.sealInfoFooter, sectionCodec);
  return report.valid ? 0 : 1;
}

int Registry(int argc, char** argv) {
  if (WantsHelp(argc, argv, 2)) return std::fputs(kRegistryHelp, stdout), 0;
  if (argc != 5 || std::string_view(argv[2]) != "set") return Usage(kRegistryHelp);
  std::string_view name = argv[3];
  text::AnsiCodec gbk(936);
  std::string value = gbk.FromUtf8(argv[4]);
  // The terminating NUL is made part of the value because a std::string doesn't count its own
  // terminator: "http:" is handed over as 6 bytes, not 5.
  std::string stored = value + std::string(1, '\0');
  std::unique_ptr<settings::SettingsStore> store = settings::OpenUserSettingsStore();
  // The folder is tested first, so without one the write is not attempted and the same message is
  // printed.
  if (settings::UserSettingsFolder().empty() ||
      !store->WriteRegistryValue(settings::Hive::CurrentUser, sources::kServerRegistryKey, name,
                                 stored)) {
    std::fprintf(stderr, "velumar-config: cannot write the registry value %s\n", argv[3]);
    return 1;
  }
  return 0;
}

}  // namespace

// Each command receives the whole argv, so its first operand is argv[2] and its argument count
// includes the program and command names: "write PLAIN.txt OUT" makes argc 4.
int main(int argc, char** argv) {
  if (argc < 2) return Usage(kUsage);
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "write") return Write(argc, argv);
  if (command == "read") return Read(argc, argv);
  if (command == "check") return Check(argc, argv);
  if (command == "registry") return Registry(argc, argv);
  std::fprintf(stderr, "velumar-config: unknown command '%s'\n\n", argv[1]);
  return Usage(kUsage);
}
