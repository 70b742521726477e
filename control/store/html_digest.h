// The digest that binds a seal to page data: SHA-1 of the seal's own sign
// data and the values of its protected fields, with fallbacks to the master's
// pending sign data and the page's editable fields, and a fixed text when
// there is nothing to protect.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace velumar::control {
class WebObjectImpl;
}

namespace velumar::control::store {

// The data the digest covers (ANSI bytes); `ok` false when the holder has no page.
std::string HtmlDigestData(WebObjectImpl& holder, bool& ok);

// rc::kOk with the digest, or rc::kInvalidObject without a page.
int32_t HtmlDigest(WebObjectImpl& holder, std::array<uint8_t, 20>& digest);

}  // namespace velumar::control::store
