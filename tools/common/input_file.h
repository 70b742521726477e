// Reading the files the command-line tools are given: whole files, never more
// than a cap, so that a device such as /dev/zero or a huge file ends in a
// message instead of exhausting memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumar::tools {

// The bytes of `path` when it can be read and holds at most `maxBytes`
// bytes. Otherwise nothing, and `error` says why, naming the file
// ("FILE: cannot be opened (No such file or directory)", "FILE: larger than
// N bytes, not read"). Regular files, pipes and devices are all read; a file
// whose size is known to exceed the cap is refused before reading.
std::optional<std::vector<uint8_t>> ReadInputFile(const std::string& path, size_t maxBytes,
                                                  std::string& error);

// The cap of the built-in settings for the tools' input files.
size_t InputFileMaxBytes();

// ReadInputFile under that cap into `out`; a failure is reported on stderr as
// "TOOL: reason" and gives false.
bool ReadToolInput(const char* tool, const std::string& path, std::vector<uint8_t>& out);

}  // namespace velumar::tools
