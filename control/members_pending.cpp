// Members whose work belongs to subsystems that are not built yet. Each one
// answers as its subsystem answers a failure; the work that builds the
// subsystem replaces the definition here by its own.
#include "control/interact/interact.h"
#include "control/web_object_impl.h"
#include "platform/return_codes.h"

namespace velumar::control {

using com::S_FALSE;


}  // namespace velumar::control
