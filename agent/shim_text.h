// The page shim velumar.js as built into the agent; empty when this build
// has none.
#pragma once
#include <string_view>

namespace velumar::agent {
std::string_view ShimText();
}
