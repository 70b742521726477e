/*
 * Supports the server's commands with option lookup, messages, secret and file input, and text
 * output. To open a database, OpenDatabase settles on a URL and hands it to OpenDatabaseUrl, which
 * adds the password and opens the store. Functions that can fail return an empty result and put
 * the reason in `error`; printing it is left to the command.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "server/cli/cli.h"
#include "server/storage/open_store.h"
#include "tools/common/input_file.h"
#include "tools/common/secret_input.h"

namespace velumar::server::cli {

std::optional<std::string> Args::Get(const std::string& name) const {
  auto it = values.find(name);
  // An option given with an empty value is returned as an empty string, which is not the same as a
  // missing one.
  if (it == values.end()) return std::nullopt;
  return it->second;
}

int Fail(const std::string& message) {
  std::cerr << "velumar-seal-server: " << message << "\n";
  return 1;
}

int UsageError(const Command& command, const std::string& message) {
  std::cerr << "velumar-seal-server " << command.words << ": " << message << "\nusage: "
            << command.usage << "\n";
  return 2;
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, std::string& error) {
  return tools::ReadInputFile(path, tools::InputFileMaxBytes(), error);
}

std::optional<SecretString> ReadSecretLine(const std::string& path, std::string& error) {
  return tools::SecretFromFile(path, error);
}

std::optional<SecretString> ReadTypedSecret(const std::string& prompt, std::string& error) {
  std::optional<SecretString> typed = tools::SecretFromTerminal(prompt.c_str());
  if (!typed) error = "no terminal to type the password on (give a password file)";
  return typed;
}

std::unique_ptr<Store> OpenDatabaseUrl(const std::string& url,
                                       const std::optional<std::string>& passwordFile,
                                       size_t connections, std::string& error) {
  StoreOptions options;
  options.url = url;
  options.connections = connections;
  if (passwordFile) {
    std::optional<SecretString> password = ReadSecretLine(*passwordFile, error);
    // A password file that was named but cannot be read ends the attempt, with the reason already
    // in `error`; the store is not tried without a password.
    if (!password) return nullptr;
    options.password = std::move(*password);
  }
  OpenedStore opened = OpenStore(options);
  if (!opened.store) error = opened.error;
  return std::move(opened.store);
}

// --db wins over the environment, and a variable that is set but empty counts as unset. With only
// HOME=/home/a the URL is sqlite:/home/a/.local/share/velumar/seal-server.db.
std::unique_ptr<Store> OpenDatabase(const Args& args, size_t connections, std::string& error) {
  std::string url;
  if (auto db = args.Get("--db")) {
    url = *db;
  } else if (const char* env = std::getenv("VELUMAR_SEAL_DB"); env && *env) {
    url = env;
  } else {
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
      data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
      data = std::string(home) + "/.local/share";
    } else {
      error = "no database: give --db, $VELUMAR_SEAL_DB, $XDG_DATA_HOME or $HOME";
      return nullptr;
    }
    ::mkdir(data.c_str(), 0700);
    std::string folder = data + "/velumar";
    // An existing folder is the normal case after the first run. The result of the mkdir above
    // needs no check, because a missing parent makes this one fail.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      error = folder + ": cannot be made (" + std::strerror(errno) + ")";
      return nullptr;
    }
    url = "sqlite:" + folder + "/seal-server.db";
  }
  return OpenDatabaseUrl(url, args.Get("--db-password-file"), connections, error);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

// Converts seconds since 1970 without regard to the local time zone; 0 gives 1970-01-01T00:00:00Z.
std::string UtcTime(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  tm parts{};
  gmtime_r(&tt, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace velumar::server::cli
