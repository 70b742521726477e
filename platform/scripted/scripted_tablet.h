// The scripted user's tablet (host.tablet): a default context with the name,
// output extents and pressure axis the page gives. Its packets come from
// host.pen, which hands each one to the open handwriting window at once, so
// its contexts hold none themselves.
#pragma once
#include <memory>
#include <string>

#include "platform/tablet.h"

namespace velumar::scripted {

class ScriptedTablet final : public tablet::Tablet {
 public:
  explicit ScriptedTablet(tablet::DefaultContext context) : context_(std::move(context)) {}
  tablet::DefaultContext Default() const override { return context_; }
  std::unique_ptr<tablet::Context> Open() override;
  std::string Describe() const override;

 private:
  tablet::DefaultContext context_;
};

}  // namespace velumar::scripted
