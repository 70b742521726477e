// Reading a stored seal record into its holder, and the record a holder's
// store data is written from.
#pragma once
#include <cstdint>
#include <span>

#include "control/seal_record.h"

namespace velumar::control {
class WebObjectImpl;
struct SealEntry;
}  // namespace velumar::control

namespace velumar::control::store {

// Fills a holder that is in the page (page object and <div>) from a text or
// binary seal record: fields, certificate names, seal data (fetched for
// seals kept by reference), picture, size and position, protected field
// states. A rejected record removes its holder by a forced removal; the
// result is false then, and also when the holder has no page or <div>
// (nothing happens in that case). A seal whose picture would pass the
// process's picture memory cap is read without its picture and its holder
// stays hidden: the result is true and `shown`, when given, false (the caller
// keeps the original record for the next save).
bool ReadRecordIntoHolder(WebObjectImpl& holder, std::span<const uint8_t> bytes,
                          bool* shown = nullptr);

// Shows an entry's stored record in the holder that AdoptHolder gave it, the
// way showing the page's seals does. The entry's record is released once the
// holder has read and shown it; a record that failed to load or is not shown
// is kept, so the page's next save still carries it.
bool LoadEntryRecord(WebObjectImpl& master, SealEntry& entry);

// The holder's seal record with its live values (position, zoom, user,
// locks, comments, protected fields, sign data, sequence number).
SealRecord SnapshotRecord(const WebObjectImpl& holder);

}  // namespace velumar::control::store
