// The built-in settings a test changes come back as they were when the scope
// ends, however the test ends (a failed assertion returns early).
#pragma once
#include "platform/builtin_settings.h"

namespace velumar::testing {

class BuiltinScope {
 public:
  BuiltinScope() : saved_(settings::Builtin()) {}
  ~BuiltinScope() { settings::Builtin() = saved_; }
  BuiltinScope(const BuiltinScope&) = delete;
  BuiltinScope& operator=(const BuiltinScope&) = delete;

  settings::BuiltinSettings* operator->() { return &settings::Builtin(); }

 private:
  settings::BuiltinSettings saved_;
};

}  // namespace velumar::testing
