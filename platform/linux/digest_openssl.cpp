// MD5 and SHA-1 through OpenSSL's EVP interface. The algorithm objects are
// fetched once per process; a failing EVP call means the library is unusable.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/digest.h"

namespace velumar::digest {
namespace {

// Prints the oldest queued OpenSSL error and aborts, so callers need no failure path after it.
[[noreturn]] void Fatal(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "no library error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  std::fprintf(stderr, "velumar: digest %s failed: %s\n", what, text);
  std::abort();
}

struct MdFree {
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The first call fetches both algorithms, and C++ makes that initialisation thread-safe. A library
// without MD5 stops the process only when MD5 is asked for, since the null test looks at the
// chosen one.
const EVP_MD* Md(Algorithm algorithm) {
  static const MdPtr md5(EVP_MD_fetch(nullptr, "MD5", nullptr));
  static const MdPtr sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr));
  const EVP_MD* md = algorithm == Algorithm::kMd5 ? md5.get() : sha1.get();
  if (md == nullptr) Fatal("fetch");
  return md;
}

// OpenSSL is given a bare pointer and writes 16 or 20 bytes, so a short buffer must be caught
// before the call; a longer one is filled only at its start.
void CheckOut(Algorithm algorithm, std::span<uint8_t> out) {
  if (out.size() < OutputSize(algorithm)) {
    std::fprintf(stderr, "velumar: digest output buffer too small\n");
    std::abort();
  }
}

}  // namespace

size_t OutputSize(Algorithm algorithm) { return algorithm == Algorithm::kMd5 ? 16 : 20; }

void Compute(Algorithm algorithm, std::span<const uint8_t> data, std::span<uint8_t> out) {
  CheckOut(algorithm, out);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, Md(algorithm), nullptr) != 1)
    Fatal("computation");
}

struct Context::Impl {
  MdCtxPtr ctx;
};

Context::Context(Algorithm algorithm) : impl_(std::make_unique<Impl>()), algorithm_(algorithm) {
  impl_->ctx.reset(EVP_MD_CTX_new());
  if (!impl_->ctx || EVP_DigestInit_ex2(impl_->ctx.get(), Md(algorithm_), nullptr) != 1)
    Fatal("initialisation");
}

// Defaulted here, where Impl is complete, as deleting it requires. A moved-from Context has no
// Impl and may only be destroyed or assigned to.
Context::~Context() = default;
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;

void Context::Update(std::span<const uint8_t> data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size()) != 1) Fatal("update");
}

void Context::Final(std::span<uint8_t> out) {
  CheckOut(algorithm_, out);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &length) != 1) Fatal("finish");
  // A finished context takes no more data until it is initialised again; doing so here lets the
  // same object hash the next message with the same algorithm.
  if (EVP_DigestInit_ex2(impl_->ctx.get(), Md(algorithm_), nullptr) != 1) Fatal("restart");
}

}  // namespace velumar::digest
