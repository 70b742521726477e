// The digest that binds a seal to page data: SHA-1 of the seal's own sign
// data and the values of its protected fields, with fallbacks to the master's
// pending sign data and the page's editable fields, and a fixed text when
// there is nothing to protect.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velumar::control {
class WebObjectImpl;
}

namespace velumar::control::store {

// One piece of the data the digest covers, in the order it is joined.
struct DigestPart {
  enum class Source {
    kSignData,         // the seal's own sign data
    kField,            // a protected field of the seal
    kPageField,        // an editable field of the page (the seal protects no fields of its own)
    kPendingSignData,  // the master's pending sign data
    kConstant,         // the fixed text of seals that protect nothing
  };
  Source source = Source::kConstant;
  std::string name;   // the field name (ANSI); empty for the other sources
  std::string value;  // the bytes (ANSI)
  bool found = true;  // false: no such field on the page (it adds nothing)
};

// The pieces the digest covers; `ok` false when the holder has no page.
std::vector<DigestPart> HtmlDigestParts(WebObjectImpl& holder, bool& ok);

// The data the digest covers (ANSI bytes); `ok` false when the holder has no page.
std::string HtmlDigestData(WebObjectImpl& holder, bool& ok);

// rc::kOk with the digest, or rc::kInvalidObject without a page.
int32_t HtmlDigest(WebObjectImpl& holder, std::array<uint8_t, 20>& digest);

}  // namespace velumar::control::store
