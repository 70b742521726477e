// Helpers at the boundary between the host's C++ and the Duktape heap.
//
// Duktape reports script errors with longjmp, which must never unwind a C++
// frame. Every native function therefore runs its C++ part to completion and
// throws only afterwards (see Native in page_host.cpp), and C++ code calls only
// Duktape operations that cannot run page script; conversions that can (a
// toString, a getter, a proxy trap) go through the Safe* helpers, which run
// them under protection and leave any error on the stack.
#pragma once
#include <duktape.h>

#include <string>
#include <string_view>

namespace velumar::host {

// Duktape strings are CESU-8 (a UTF-16 code unit at a time; four-byte UTF-8
// sequences also occur). Invalid bytes become U+FFFD.
std::u16string DukBytesToUtf16(std::string_view bytes);
std::string Utf16ToDukBytes(std::u16string_view text);

// The string at idx (empty when it is not a string).
std::u16string GetUtf16(duk_context* ctx, duk_idx_t idx);
std::string GetUtf8(duk_context* ctx, duk_idx_t idx);
void PushUtf16(duk_context* ctx, std::u16string_view text);
void PushUtf8(duk_context* ctx, std::string_view text);

// Replaces the value at idx by ToString(value). False leaves the error on top
// of the stack (the value at idx is then unchanged).
bool SafeToString(duk_context* ctx, duk_idx_t idx);
// Pushes obj[key] (obj at objIdx, key on top, popped). False: error on top instead.
bool SafeGetProp(duk_context* ctx, duk_idx_t objIdx);
// obj[key] = value (obj at objIdx, key and value on top, both popped). False: error on top.
bool SafePutProp(duk_context* ctx, duk_idx_t objIdx);

}  // namespace velumar::host
