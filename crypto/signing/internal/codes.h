// Return codes the signer and the signing operations share.
#pragma once
#include <cstdint>

namespace velumar::crypto::signing_internal {

inline constexpr int32_t kNoSigner = -200;  // no signer could be established
inline constexpr int32_t kNoKey = -202;     // no usable private key

}  // namespace velumar::crypto::signing_internal
