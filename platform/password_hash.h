// Stored password hashes: scrypt with a random salt, written as one text
// "scrypt$N$r$p$SALT$HASH" (salt and hash in lower-case hex) so that a later cost
// setting still verifies older hashes.
#pragma once
#include <string>
#include <string_view>

namespace velumar::password {

// The hash text of `password`; empty when the library fails.
std::string Hash(std::string_view password);
// True when `password` matches `stored` (compared in constant time); false
// for a text that is no hash of this form or asks for an excessive cost.
bool Verify(std::string_view password, std::string_view stored);

}  // namespace velumar::password
