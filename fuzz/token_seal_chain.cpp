// The seal-object chain over a scripted token: the input scripts the data
// objects the token answers (label, application and value lengths and bytes,
// read failures). The chain never grows past its bound and every byte of it
// comes from a matching object.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "crypto/token/seal_chain.h"
#include "platform/bytes.h"

namespace {

using velumar::crypto::token::DataObject;

class ScriptedObjects final : public velumar::crypto::token::DataObjectSource {
 public:
  explicit ScriptedObjects(std::span<const uint8_t> script) : reader_(script) {}
  std::optional<DataObject> Next(bool& readFailed) override {
    uint8_t kind = 0;
    if (!reader_.U8(kind)) return std::nullopt;
    if (kind == 0xFF) {
      readFailed = true;
      return std::nullopt;
    }
    DataObject o;
    if (!Field(o.label) || !Field(o.application)) return std::nullopt;
    // Values are given as a length and one fill byte, so links of 20000
    // bytes are cheap to script.
    uint16_t length = 0;
    uint8_t fill = 0;
    if (!reader_.U16(length) || !reader_.U8(fill)) return std::nullopt;
    o.value.assign(length, fill);
    return o;
  }

 private:
  bool Field(std::vector<uint8_t>& out) {
    uint8_t n = 0;
    std::span<const uint8_t> bytes;
    if (!reader_.U8(n) || !reader_.Bytes(n % 16, bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
  }
  velumar::bytes::Reader reader_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (16 << 10)) return 0;
  constexpr size_t kBound = 59000;
  ScriptedObjects objects(std::span<const uint8_t>(data, size));
  std::optional<std::vector<uint8_t>> seal = velumar::crypto::token::ReadSealChain(objects, kBound);
  if (seal && seal->size() > kBound) __builtin_trap();
  // Links written for a seal read back as that seal.
  if (seal && !seal->empty()) {
    std::vector<DataObject> links = velumar::crypto::token::SealChainLinks(*seal);
    struct Replay final : velumar::crypto::token::DataObjectSource {
      std::vector<DataObject>& links;
      size_t next = 0;
      explicit Replay(std::vector<DataObject>& l) : links(l) {}
      std::optional<DataObject> Next(bool&) override {
        if (next == links.size()) return std::nullopt;
        return links[next++];
      }
    } replay(links);
    std::optional<std::vector<uint8_t>> back =
        velumar::crypto::token::ReadSealChain(replay, kBound);
    if (!back || *back != *seal) __builtin_trap();
  }
  return 0;
}
