// The data part of a canvas seal, as binary seal records and the text
// record's "seal_ink:" item hold it: 16-bit little-endian width and height,
// then the ink in its InkData form (written without the normalised flag).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "control/seal_record.h"

namespace velumar::control::store {

// Width and height of the canvas, before the ink.
inline constexpr size_t kCanvasSizeBytes = 4;
// A canvas needs its size and at least one byte of ink to have a picture.
inline constexpr size_t kCanvasMinBytes = kCanvasSizeBytes + 1;

// The data part of a canvas record: what TakeCanvasPart read, byte for byte.
std::vector<uint8_t> CanvasPart(const SealRecord& r);
// Fills the canvas size and ink of `r` from a data part; a part too short
// for the size is kept as it came, to be written back unchanged.
void TakeCanvasPart(std::span<const uint8_t> part, SealRecord& r);

}  // namespace velumar::control::store
