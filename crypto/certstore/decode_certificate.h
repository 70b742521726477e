// DecodeCertificate: a certificate from bytes that page script, a seal store
// or a server handed over: PEM text, a DER certificate, or a PKCS#7
// certificate bundle (its first certificate). Anything else gives nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "platform/crypto.h"

namespace velumar::crypto {

std::optional<pki::Certificate> DecodeCertificate(std::span<const uint8_t> bytes);

}  // namespace velumar::crypto
