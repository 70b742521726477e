// AddSeal: loading a seal from its source and placing it on the page.
#include "control/placement.h"
#include "control/server_link.h"
#include "control/web_object_impl.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

HRESULT WebObjectImpl::AddSeal(const std::string& path, const std::string& name,
                               std::string& result) {
  result.clear();
  PlacementSetup setup;
  FillPlacementEnvironment(*this, setup);
  sources::placement::SealLoadContext context =
      sources::placement::SealLoadContext::ForUser(currentUser);
  HRESULT hresult = S_FALSE;
  PlacementOutcome placed;
  if (sources::placement::AcquirePlacementSeal(context, path, setup.env)) {
    // Kept for the log before the context is handed over.
    std::string keySerial = context.keySerial, keyDn = context.keyDn, sealId = context.sealId;
    placed = PlaceLoadedSeal(*this, context, name, {});
    hresult = placed.hresult;
    result = placed.name;
    SendPlacementLog(*this, keySerial, keyDn, sealId, placed.live);
    return hresult;
  }
  SendPlacementLog(*this, "", "", "", false);
  return hresult;
}

}  // namespace velumar::control
