// Passwords and PINs for the tools: the first line of a file, or typed on the
// terminal without echo. Never from the command line, never printed.
#pragma once
#include <optional>
#include <string>

#include "platform/secure.h"

namespace velumar::tools {

// The first line of the file, its line end removed; nothing (and `error`
// naming the file and the reason) when it cannot be read.
std::optional<SecretString> SecretFromFile(const std::string& path, std::string& error);
// A line typed on /dev/tty after `prompt`, not echoed; nothing without a terminal.
std::optional<SecretString> SecretFromTerminal(const char* prompt);

}  // namespace velumar::tools
