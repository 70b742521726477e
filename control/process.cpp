#include "control/process.h"

namespace velumar::control {

uint32_t InstanceRegistry::Register(const std::shared_ptr<WebObject>& object) {
  // Handles count up from a start that is not a small number, so a handle is
  // never mistaken for a count, and are never reused in the registry's life.
  if (next_ == 0) next_ = 0x5E000001U;
  uint32_t handle = next_++;
  if (next_ == 0) next_ = 1;
  objects_[handle] = object;
  return handle;
}

void InstanceRegistry::Unregister(uint32_t handle) { objects_.erase(handle); }

std::shared_ptr<WebObject> InstanceRegistry::Resolve(uint32_t handle) const {
  if (handle == 0) return nullptr;
  auto it = objects_.find(handle);
  if (it == objects_.end()) return nullptr;
  return it->second.lock();
}

Process::Process(ui::UiServices& ui, const clock::MonotonicClock& clock)
    : ui_(ui), clock_(clock), ansi_(std::make_unique<text::AnsiCodec>(936)) {}

Process::~Process() {
  // Pending page timers refer to this state: they do not fire after it.
  for (PageTimer* timer : {&overlayTimer, &recheckTimer}) {
    if (timer->id != 0) ui_.KillTimer(timer->id);
  }
  // Writes the handwriting settings back and releases the libraries, when
  // started; nothing escapes a destructor.
  try {
    sources::StopModule(module);
  } catch (...) {
  }
}

void Process::SetCodePage(int codePage) { ansi_ = std::make_unique<text::AnsiCodec>(codePage); }

time_t Process::Now() const {
  if (!serverTime) return clock::WallClockNow();
  int64_t elapsed = clock_.NowMilliseconds() - serverTime->setAtMilliseconds;
  return serverTime->serverTime + static_cast<time_t>(elapsed / 1000);
}

}  // namespace velumar::control
