// Connection points: an outgoing event interface fired to every connected sink.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/variant.h"

namespace velumar::com {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // DISPATCH_METHOD invoke of event `id` with locale 1024.
  virtual void OnEvent(DISPID id, std::span<const Variant> args) = 0;
};

class ConnectionPoint {
 public:
  // Returns the cookie (never 0) that Unadvise takes back.
  uint32_t Advise(std::shared_ptr<EventSink> sink);
  bool Unadvise(uint32_t cookie);
  // Fires to every sink connected when the call starts, in connection order;
  // a sink that disconnects others during the call does not disturb the walk.
  void Fire(DISPID id, std::span<const Variant> args) const;
  size_t size() const { return sinks_.size(); }

 private:
  struct Connection {
    uint32_t cookie;
    std::shared_ptr<EventSink> sink;
  };
  std::vector<Connection> sinks_;
  uint32_t nextCookie_ = 1;
};

}  // namespace velumar::com
