// The system's return codes and their texts, shared by every subsystem and by
// the seal server's replies.
#pragma once
#include <cstdint>
#include <string>

namespace velumar::control {

// The text of a return code as UTF-8; a code without a text gives
// "未知错误,错误码=%d".
std::string ReturnCodeTextUtf8(int32_t code);

// Codes without a text of their own.
inline constexpr int32_t kDocumentCheckFailed = -293;
inline constexpr int32_t kBinaryStoreRejected = 135;

}  // namespace velumar::control
