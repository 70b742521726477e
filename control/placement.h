// Placing a loaded seal: naming, the holder in the page, the hand-over of the
// loaded seal, the pending values, the page-data digest, signing it, the
// entry in the master's list and the placement log. AddSeal loads the seal
// first; the handwriting entry points fill the load context themselves and
// bring their own signing.
#pragma once
#include <functional>
#include <string>

#include "control/web_object_impl.h"
#include "sources/placement/placement_load.h"

namespace velumar::control {

// The loader's surroundings for a placement on `master`: the option word,
// the server and its requests, the signer session, the user interface, the
// server clock and the files.
struct PlacementSetup {
  sources::SealServices decodeServices;
  sources::placement::PlacementEnvironment env;
};
void FillPlacementEnvironment(WebObjectImpl& master, PlacementSetup& setup);

struct PlacementHooks {
  // Runs just before the holder is inserted into the page, with the new
  // seal's name.
  std::function<void(const std::string& name)> beforeInsert;
  // Runs once the seal was handed over to the new holder, before the
  // pending values.
  std::function<void(WebObjectImpl& holder)> place;
  // Signs the new holder's seal instead of the page-data digest signing of
  // option::kSignHtmlDigest; true on success. Unset: that signing.
  std::function<bool(WebObjectImpl& holder)> sign;
};

struct PlacementOutcome {
  HRESULT hresult = com::S_OK;
  std::string name;   // empty when nothing was placed
  bool live = false;  // the call ends with a new live seal
};

// Places the seal `context` holds on `master`'s page under a name made from
// `requestedName`. Nothing is fired to page script.
PlacementOutcome PlaceLoadedSeal(WebObjectImpl& master,
                                 sources::placement::SealLoadContext& context,
                                 const std::string& requestedName, const PlacementHooks& hooks);

}  // namespace velumar::control
