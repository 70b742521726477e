/*
 * Opens a tablet context with no device behind it: each call gives the caller a new one that has
 * no descriptor and yields no packets.
 */
#include "platform/scripted/scripted_tablet.h"

namespace velumar::scripted {

namespace {

class HandedContext final : public tablet::Context {
 public:
  int descriptor() const override { return -1; }
  // Leaves the argument untouched, so a caller must not read it after false.
  bool NextPacket(tablet::Packet&) override { return false; }
};

}  // namespace

std::unique_ptr<tablet::Context> ScriptedTablet::Open() {
  return std::make_unique<HandedContext>();
}

std::string ScriptedTablet::Describe() const {
  return "scripted tablet \"" + context_.name + "\", extents " + std::to_string(context_.extentX) +
         " x " + std::to_string(context_.extentY) + ", pressure " +
         std::to_string(context_.pressureMin) + ".." + std::to_string(context_.pressureMax);
}

}  // namespace velumar::scripted
