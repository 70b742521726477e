/*
 * Keeps the connected sinks in connection order, each under a cookie from a running counter, and
 * delivers events to a copy of that list.
 */
#include "platform/com/events.h"

#include <algorithm>

namespace velumar::com {

uint32_t ConnectionPoint::Advise(std::shared_ptr<EventSink> sink) {
  uint32_t cookie = nextCookie_++;
  // Skips 0 when the counter wraps after 0xFFFFFFFF.
  if (nextCookie_ == 0) nextCookie_ = 1;
  sinks_.push_back({cookie, std::move(sink)});
  return cookie;
}

bool ConnectionPoint::Unadvise(uint32_t cookie) {
  auto it = std::find_if(sinks_.begin(), sinks_.end(),
                         [cookie](const Connection& c) { return c.cookie == cookie; });
  if (it == sinks_.end()) return false;
  sinks_.erase(it);
  return true;
}

void ConnectionPoint::Fire(DISPID id, std::span<const Variant> args) const {
  // Copy first: a handler may connect or disconnect sinks while it runs.
  std::vector<std::shared_ptr<EventSink>> targets;
  targets.reserve(sinks_.size());
  for (const auto& c : sinks_) targets.push_back(c.sink);
  // The copied pointers keep a sink alive, so one disconnected mid-call still receives this event.
  for (const auto& sink : targets) sink->OnEvent(id, args);
}

}  // namespace velumar::com
