// AdjustFlag: seal position locks and the process's option word from script.
#include "control/signing.h"
#include "control/web_object_impl.h"
#include "platform/return_codes.h"

namespace velumar::control {

using com::S_FALSE;
using com::S_OK;

// Type 0 on an instance that is not the master, and any type outside 0 to 3, give S_FALSE and
// leave result as the caller passed it.
HRESULT WebObjectImpl::AdjustFlag(const std::string& name, int32_t type, int32_t value,
                                  int32_t& result) {
  switch (type) {
    case 0: {
      if (!IsMaster()) return S_FALSE;
      bool changed = false;
      for (SealEntry& entry : seals) {
        if (!IsLive(entry) || (!name.empty() && entry.name != name)) continue;
        auto holder = HolderOf(entry);
        if (!holder) continue;
        holder->impl().positionLocked = value != 0;
        holder->impl().Invalidate();
        changed = true;
        // An empty name runs through all live seals; a given one stops at the first match with a
        // holder.
        if (!name.empty()) break;
      }
      result = changed ? rc::kOk : rc::kNoSuchSeal;
      return S_OK;
    }
    case 1:
      // The value is a bit mask: with an option word of 2, a value of 5 gives 7, and type 2 with 5
      // returns it to 2.
      process_.options() |= static_cast<uint32_t>(value);
      result = rc::kOk;
      return S_OK;
    case 2:
      process_.options() &= ~static_cast<uint32_t>(value);
      result = rc::kOk;
      return S_OK;
    case 3:
      // Here name is the certificate's serial text.
      result = RemoveStoreCertificate(process_, name);
      return S_OK;
    default:
      return S_FALSE;
  }
}

}  // namespace velumar::control
