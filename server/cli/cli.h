// Shared pieces of velumar-seal-server's commands: arguments, the database
// they work on, secrets read from files or typed, JSON output.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secure.h"
#include "server/core/store.h"

namespace velumar::server::cli {

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // --name VALUE
  std::set<std::string> flags;                // --name

  std::optional<std::string> Get(const std::string& name) const;
  bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
};

// One command: its words ("user add"), usage line, what it does, the
// options taking a value, the flags, and how many positional arguments.
struct Command {
  std::string words;
  std::string usage;
  std::string summary;
  std::set<std::string> valueOptions;
  std::set<std::string> flagOptions;
  size_t minPositional = 0;
  size_t maxPositional = 0;
  int (*run)(const Args&) = nullptr;
};

// Prints "velumar-seal-server: MESSAGE" on stderr; returns 1 (2 for usage).
int Fail(const std::string& message);
int UsageError(const Command& command, const std::string& message);

// The database of --db, $VELUMAR_SEAL_DB or the default SQLite file, opened
// with `connections` connections.
std::unique_ptr<Store> OpenDatabase(const Args& args, size_t connections, std::string& error);
// Opens another database by URL, its password from `passwordFile` when given.
std::unique_ptr<Store> OpenDatabaseUrl(const std::string& url,
                                       const std::optional<std::string>& passwordFile,
                                       size_t connections, std::string& error);

// The first line of a file (without its line end), for passwords.
std::optional<SecretString> ReadSecretLine(const std::string& path, std::string& error);
// A password typed on the terminal without echo.
std::optional<SecretString> ReadTypedSecret(const std::string& prompt, std::string& error);
// A whole file, capped.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, std::string& error);

// JSON string with quotes; the text is UTF-8.
std::string JsonString(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTime(int64_t t);

// The picture size of seal data the control's decoder reads (a seal store or
// single-seal data); nothing when it cannot.
struct SealSize {
  uint16_t width = 0;
  uint16_t height = 0;
};
std::optional<SealSize> DecodeSealData(const std::vector<uint8_t>& data);

int RunServe(const Args& args);
int RunProbe(const Args& args);
const std::vector<Command>& AdminCommands();

}  // namespace velumar::server::cli
