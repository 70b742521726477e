// Pieces shared by the store and single-seal readers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/des.h"
#include "platform/secure.h"
#include "platform/ui/ui.h"
#include "sources/sealdata/seal_data.h"

namespace velumar::sources::sealdata_internal {

// True when bytes 8-23 hold the MD5 of bytes 24 to totalLength-1.
bool DigestMatches(std::span<const uint8_t> data, size_t totalLength);
// The most a deflate stream of `compressed` bytes can produce.
size_t DeflateBound(size_t compressed);
// Enciphering direction over the whole blocks of `payload`, then the gzip
// member into exactly `expected` bytes (`exact`: a longer member is refused).
std::optional<std::vector<uint8_t>> DecipherAndInflate(std::span<const uint8_t> payload,
                                                       std::span<const uint8_t> key,
                                                       size_t expected, bool exact);
// The same with the key's schedule made before.
std::optional<std::vector<uint8_t>> DecipherAndInflate(std::span<const uint8_t> payload,
                                                       const crypto::DesCipher& cipher,
                                                       size_t expected, bool exact);
void ShowSealMessage(const SealServices& services, const std::string& text,
                     const std::string& title, ui::Icon icon);
// The password dialog with `prompt`; the typed text cut to 31 bytes.
std::optional<SecretString> AskPassword(const SealServices& services, const std::string& prompt);

}  // namespace velumar::sources::sealdata_internal
