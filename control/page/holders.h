// Seal holders in the page: naming a new holder, locking an instance's
// fields, reading the page-seals reply, and the two timers armed after seals
// appear (clicking away activation overlays, re-checking the documents).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "control/process.h"

namespace velumar::control {
class WebObjectImpl;
struct SealEntry;
}  // namespace velumar::control

namespace velumar::control::page {

// Overlay clicks per firing at most: an overlay that stays after being
// clicked must not hang the page.
inline constexpr int kMaxOverlayClicks = 16;
inline constexpr uint32_t kOverlayClickMilliseconds = 200;
inline constexpr uint32_t kDocumentRecheckMilliseconds = 600;
inline constexpr const char* kOverlayClass = "Internet Explorer_ObjectOverlay";

// Marks the process as inserting a holder (the new control takes the holder
// role) for as long as it lives, however the insertion ends.
class CreatingHolder {
 public:
  explicit CreatingHolder(Process& process) : process_(process) { process_.creatingHolder = true; }
  ~CreatingHolder() { process_.creatingHolder = false; }
  CreatingHolder(const CreatingHolder&) = delete;
  CreatingHolder& operator=(const CreatingHolder&) = delete;

 private:
  Process& process_;
};

// The first steps of naming a holder the master knows: its names and role,
// its <div> (looked up when not yet known), the <div>'s geometry as its
// position and size, its drawing window, and the states of its protected
// fields.
void NameHolder(WebObjectImpl& holder);
// The last steps, once the holder's record is in place: the configured
// protection password (option::kConfiguredProtection) and position-lock
// password (option::kConfiguredPositionLock) for a seal that has none; the
// position lock is taken only when the seal's certificate, if any, is the
// user's (otherwise a warning tells so).
void ApplyConfiguredPasswords(WebObjectImpl& holder);

// Locks or unlocks an instance's lockable fields. False without page. On the
// master, every holder that can lock takes the master's lock state; unlocking
// a holder clears the master's.
bool LockFields(WebObjectImpl& instance, bool lock);
// The instance has a listed field in state 1.
bool CanLock(const WebObjectImpl& instance);

// Asks the server address for the page's seals and reads the reply into the
// master's list. 0, or the failed request's code.
int32_t RequestPageSeals(WebObjectImpl& master);

// One timer of each kind per process; arming while one is pending does
// nothing. The overlay timer needs the master's container window.
void ArmOverlayClick(WebObjectImpl& master);
void ArmDocumentRecheck(WebObjectImpl& master);

}  // namespace velumar::control::page
