/*
 * Turns OpenSSL's per-thread error queue into a single Failure, loads the providers and prints
 * object identifiers as text. A caller that reports an error drains the queue with
 * TakeOpenSslFailure, and one that expects the error empties it with ClearOpenSslErrors; otherwise
 * old entries would show up in the next report.
 */
#include <openssl/objects.h>
#include <openssl/provider.h>

#include <mutex>
#include <string>

#include "platform/linux/openssl_common.h"
#include "platform/return_codes.h"

namespace velumar::pki {

void EnsureProviders() {
  // Loaded for the life of the process into the default library context and
  // kept reachable from here.
  static std::once_flag once;
  static OSSL_PROVIDER* defaultProvider = nullptr;
  static OSSL_PROVIDER* legacyProvider = nullptr;
  std::call_once(once, [] {
    // Loading any provider explicitly turns off OpenSSL's implicit fallback to the default one, so
    // both are loaded here.
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (defaultProvider == nullptr || legacyProvider == nullptr) ClearOpenSslErrors();
  });
}

Failure TakeOpenSslFailure(int32_t fallbackCode, std::string_view operation) {
  Failure failure{fallbackCode, std::string(operation)};
  unsigned long e;
  bool first = true;
  while ((e = ERR_get_error()) != 0) {
    int lib = ERR_GET_LIB(e);
    int reason = ERR_GET_REASON(e);
    // Memory exhaustion wins in either order: a MAC failure followed by a malloc failure ends as
    // kOutOfMemory, and so does the reverse.
    if (reason == ERR_R_MALLOC_FAILURE) {
      failure.code = rc::kOutOfMemory;
    } else if (failure.code != rc::kOutOfMemory &&
               ((lib == ERR_LIB_PKCS12 && (reason == PKCS12_R_MAC_VERIFY_FAILURE ||
                                           reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR ||
                                           reason == PKCS12_R_DECODE_ERROR)) ||
                (lib == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT))) {
      failure.code = rc::kWrongPassword;
    }
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    failure.message += first ? ": " : "; ";
    failure.message += text;
    first = false;
  }
  return failure;
}

void ClearOpenSslErrors() { ERR_clear_error(); }

std::string OidText(const ASN1_OBJECT* object) {
  if (object == nullptr) return {};
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, object, 1);
  if (n <= 0) return {};
  // The returned length excludes the terminator and is the full one even when the text was cut:
  // 127 fits, 128 needs the second pass.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  OBJ_obj2txt(big.data(), n + 1, object, 1);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace velumar::pki
