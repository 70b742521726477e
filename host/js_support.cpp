/*
 * Converts strings between UTF-16 and Duktape's byte form, and wraps the Duktape operations that
 * may run page script. The Get and Push helpers all pass through the two converters, so a lone
 * surrogate survives the round trip to the heap. The Safe helpers first arrange the value stack,
 * then run a small callback under duk_safe_call, so a script error comes back as a value on the
 * stack and a false result.
 */
#include "host/js_support.h"

#include "platform/text/ansi.h"

namespace velumar::host {

std::u16string DukBytesToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  // True when byte i + k exists and is a continuation byte; bits may read that offset only after
  // this has passed.
  auto cont = [&](size_t k) {
    return i + k < bytes.size() && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
  };
  auto bits = [&](size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k]) & 0x3F);
  };
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if (b >= 0xC0 && b < 0xE0 && cont(1)) {
      char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) | bits(1);
      // A value below 0x80 did not need two bytes; such overlong forms are replaced: C1 81 would
      // be 0x41 and becomes U+FFFD.
      out.push_back(c >= 0x80 ? static_cast<char16_t>(c) : u'\uFFFD');
      i += 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
      // Surrogates are kept: CESU-8 writes each half of a pair this way.
      char32_t c = (static_cast<char32_t>(b & 0x0F) << 12) | (bits(1) << 6) | bits(2);
      out.push_back(c >= 0x800 ? static_cast<char16_t>(c) : u'\uFFFD');
      i += 3;
    } else if (b >= 0xF0 && b < 0xF8 && cont(1) && cont(2) && cont(3)) {
      char32_t c =
          (static_cast<char32_t>(b & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
      if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        // U+1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give D83D and the low ten,
        // 0x200, give DE00.
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      } else {
        out.push_back(u'\uFFFD');
      }
      i += 4;
    } else {
      out.push_back(u'\uFFFD');
      // Only the bad byte is skipped, so a valid character right after it is still decoded.
      i += 1;
    }
  }
  return out;
}

std::string Utf16ToDukBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t u : text) {
    auto c = static_cast<uint32_t>(u);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Surrogates also land here, so a pair becomes six bytes, three for each half.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string GetUtf16(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_string(ctx, idx)) return {};
  duk_size_t len = 0;
  const char* s = duk_get_lstring(ctx, idx, &len);
  if (s == nullptr) return {};
  return DukBytesToUtf16(std::string_view(s, len));
}

std::string GetUtf8(duk_context* ctx, duk_idx_t idx) {
  return text::Utf16ToUtf8(GetUtf16(ctx, idx));
}

void PushUtf16(duk_context* ctx, std::u16string_view text) {
  std::string bytes = Utf16ToDukBytes(text);
  duk_push_lstring(ctx, bytes.data(), bytes.size());
}

void PushUtf8(duk_context* ctx, std::string_view text) { PushUtf16(ctx, text::Utf8ToUtf16(text)); }

namespace {

duk_ret_t ToStringTop(duk_context* ctx, void*) {
  duk_to_string(ctx, -1);
  return 1;
}

duk_ret_t GetPropTop(duk_context* ctx, void*) {
  duk_get_prop(ctx, -2);
  return 1;
}

duk_ret_t PutPropTop(duk_context* ctx, void*) {
  duk_put_prop(ctx, -3);
  return 0;
}

}  // namespace

bool SafeToString(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  // Duktape counts symbols as strings; they go on to duk_to_string, which throws for them under
  // protection.
  if (duk_is_string(ctx, idx) && !duk_is_symbol(ctx, idx)) return true;
  duk_dup(ctx, idx);
  // The conversion works on a copy, so on failure the error takes the copy's place and the value
  // at idx stays as it was.
  if (duk_safe_call(ctx, ToStringTop, nullptr, 1, 1) != DUK_EXEC_SUCCESS) return false;
  duk_replace(ctx, idx);
  return true;
}

bool SafeGetProp(duk_context* ctx, duk_idx_t objIdx) {
  // A negative index would point elsewhere once the duplicate is pushed, so it is made absolute
  // first.
  objIdx = duk_normalize_index(ctx, objIdx);
  duk_dup(ctx, objIdx);
  duk_swap_top(ctx, -2);  // obj key
  return duk_safe_call(ctx, GetPropTop, nullptr, 2, 1) == DUK_EXEC_SUCCESS;
}

bool SafePutProp(duk_context* ctx, duk_idx_t objIdx) {
  objIdx = duk_normalize_index(ctx, objIdx);
  duk_dup(ctx, objIdx);
  duk_insert(ctx, -3);  // obj key value
  if (duk_safe_call(ctx, PutPropTop, nullptr, 3, 1) != DUK_EXEC_SUCCESS) return false;
  // PutPropTop returns nothing, but the call asked for one result and leaves undefined, which is
  // dropped here.
  duk_pop(ctx);
  return true;
}

}  // namespace velumar::host
