// The seal pick dialog (935): lists the seals of a store and lets the user
// choose one, checking the chosen seal's password before it closes.
#pragma once
#include <optional>

#include "sources/sealdata/seal_data.h"

namespace velumar::sources {

inline constexpr int kSealPickDialogId = 935;

// OK or a double-click on a row ends with that seal once its password
// (typed into the dialog's "password" field) allows it; otherwise a message
// tells why and the dialog stays open. Cancel gives nothing.
std::optional<StoreRecord> SealPickDialog(const SealStore& store, const SealServices& services);

}  // namespace velumar::sources
