// The picture budget checked around one seal decode in the seal-data fuzz
// targets. The input's length picks the budget: none, one too small for most
// pictures, or one without limit. A decoded picture holds exactly its bytes
// of the budget, and nothing is left once it is dropped; any other outcome
// is a crash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/builtin_settings.h"
#include "platform/memory_budget.h"
#include "sources/sealdata/seal_data.h"

namespace velumar::fuzzing {

// `decode(out, id, cache)` runs the decoder under test with `services`.
template <typename Decode>
void DecodeWithinPictureBudget(size_t size, sources::SealServices& services, Decode decode) {
  memory::Budget budget;
  const size_t kind = size % 3;
  if (kind != 0) {
    services.pictureBudget = &budget;
    settings::Builtin().pictureMemoryMaxBytes = kind == 1 ? size_t{4096} : SIZE_MAX;
  }
  std::optional<sources::DecodedSeal> kept(std::in_place);
  sources::DecodedSeal& out = *kept;
  std::string id;
  sources::SealKeyCache cache;
  const bool decoded = decode(out, id, cache);
  if (kind != 0) {
    const size_t held = decoded ? out.picture.stride * out.picture.height : 0;
    if (budget.used() != held || out.reservation.bytes() != held) std::abort();
    if (out.overBudget && decoded) std::abort();
  }
  kept.reset();
  if (budget.used() != 0) std::abort();
}

}  // namespace velumar::fuzzing
