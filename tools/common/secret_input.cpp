/*
 * Fetches one line of secret text, either from a small file or from /dev/tty, so redirected
 * standard input does not get in the way. Both routes return nothing when the source cannot be
 * opened, whereas an empty line is a valid, empty secret.
 */
#include "tools/common/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "tools/common/input_file.h"

namespace velumar::tools {

std::optional<SecretString> SecretFromFile(const std::string& path, std::string& error) {
  std::optional<std::vector<uint8_t>> bytes = ReadInputFile(path, 4096, error);
  if (!bytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // "abc\r\nx" gives "abc"; without a line end the whole text is taken. The view points into
  // bytes, so the wipe must come after this line.
  SecretString secret(text.substr(0, text.find_first_of("\r\n")));
  WipeBytes(*bytes);
  return secret;
}

std::optional<SecretString> SecretFromTerminal(const char* prompt) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return std::nullopt;
  int fd = fileno(tty);
  termios old{};
  bool echoOff = tcgetattr(fd, &old) == 0;
  if (echoOff) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops unread input typed before echo went off.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt, tty);
  std::fflush(tty);
  // Typed straight into storage that is wiped when it grows or dies.
  SecretString secret;
  int c;
  while ((c = std::fgetc(tty)) != EOF && c != '\n') secret.storage() += static_cast<char>(c);
  if (echoOff) tcsetattr(fd, TCSAFLUSH, &old);
  // The user's Enter was not echoed, so the prompt's line is ended here.
  std::fputs("\n", tty);
  std::fclose(tty);
  return secret;
}

}  // namespace velumar::tools
