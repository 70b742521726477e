// Secret storage: locked pages left out of core dumps, texts whose moves
// leave nothing behind, and the secret code-page conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/secure.h"
#include "platform/text/ansi.h"

// The address sanitizer replaces mlock by a call that locks nothing.
#if defined(__SANITIZE_ADDRESS__)
#define VELUMAR_MLOCK_IS_A_NO_OP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUMAR_MLOCK_IS_A_NO_OP 1
#endif
#endif
#ifndef VELUMAR_MLOCK_IS_A_NO_OP
#define VELUMAR_MLOCK_IS_A_NO_OP 0
#endif

namespace velumar {
namespace {

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string VmFlagsOf(const void* address) {
  const auto target = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream header(line);
    // A mapping header reads start-end, permissions, offset, device, so its first colon, inside
    // the device number, comes after its first space. In an attribute line such as Size: the colon
    // comes first, which keeps it from being taken for an address range.
    if (header >> std::hex >> start >> dash >> end && dash == '-' &&
        line.find(':') > line.find(' ')) {
      inside = start <= target && target < end;
      continue;
    }
    // The added space lets a search for a flag with a space on both sides also find the last flag
    // of the line.
    if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
  }
  // Empty means that no mapping held the address, which the test below uses as its sign of
  // unmapped pages.
  return {};
}

TEST(LockedBytes, HoldsACopyOutOfCoreDumpsAndLockedWhereAllowed) {
  const std::vector<uint8_t> key = {0x30, 0x82, 0x01, 0x02, 0xA5, 0x5A};
  std::optional<LockedBytes> held = LockedBytes::CopyOf(key);
  ASSERT_TRUE(held);
  ASSERT_EQ(std::vector<uint8_t>(held->bytes().begin(), held->bytes().end()), key);
  std::string flags = VmFlagsOf(held->bytes().data());
  ASSERT_FALSE(flags.empty()) << "no mapping holds the bytes";
  EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;  // MADV_DONTDUMP
#if !VELUMAR_MLOCK_IS_A_NO_OP
  // The system may refuse a lock, for instance over the memory-lock limit, so the test asks that
  // locked() agrees with the kernel instead of demanding a lock.
  EXPECT_EQ(flags.find(" lo ") != std::string::npos, held->locked()) << flags;
#endif

  LockedBytes moved = std::move(*held);
  EXPECT_TRUE(held->empty());
  EXPECT_EQ(moved.size(), key.size());
  // The address is taken before Reset, since afterwards bytes() no longer leads to the old pages.
  const void* where = moved.bytes().data();
  moved.Reset();
  EXPECT_TRUE(moved.empty());
  EXPECT_TRUE(VmFlagsOf(where).empty()) << "the pages are returned";

  // Empty input is no failure: the optional is set and holds an empty object.
  std::optional<LockedBytes> none = LockedBytes::CopyOf({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SecretText, MovesAndReplacementsLeaveNothingBehind) {
  // Short texts live inside the object, where no allocator wipes them.
  for (const std::string& value : {std::string("pin-1234"), std::string(40, 'k')}) {
    SCOPED_TRACE(value.size());
    SecretString source(value);
    SecretString target(std::move(source));
    EXPECT_EQ(target.str(), value);
    EXPECT_TRUE(source.empty());
    const SecureChars& left = source.storage();
    // The comparison runs over capacity(), not size(): the moved-from string has size 0, so a
    // leftover secret would show only in the storage beyond it.
    EXPECT_EQ(std::string(left.data(), left.capacity()), std::string(left.capacity(), '\0'));

    SecretString other("x");
    // Assignment to a text that already holds something is a separate path from the move
    // construction above.
    other = std::move(target);
    EXPECT_EQ(other.str(), value);
    EXPECT_EQ(std::string(target.storage().data(), target.storage().capacity()),
              std::string(target.storage().capacity(), '\0'));

    // Taking over a plain string wipes the plain string.
    std::string plain = value;
    SecretString taken(std::move(plain));
    EXPECT_EQ(taken.str(), value);
    EXPECT_EQ(std::string(plain.data(), plain.capacity()), std::string(plain.capacity(), '\0'));
  }
}

TEST(SecretText, SecretConversionsMatchThePlainOnes) {
  text::AnsiCodec gbk(936);
  const std::string utf8 =
      "pw-\xE5\xAF\x86\xE7\xA0\x81-\xF0\x9F\x94\x91";  // with a non-BMP character
  // The plain conversions supply the expected values, so both sides must also agree on the
  // character outside the BMP and, in the next check, on the limit of 6.
  EXPECT_EQ(gbk.FromUtf8Secret(utf8).str(), gbk.FromUtf8(utf8));
  EXPECT_EQ(gbk.FromUtf8Secret(utf8, 6).str(), gbk.FromUtf8(utf8, 6));
  const std::string ansi = gbk.FromUtf8(utf8);
  EXPECT_EQ(gbk.ToUtf8Secret(ansi).str(), gbk.ToUtf8(ansi));
  EXPECT_EQ(gbk.ToUtf16Secret(ansi).str(), gbk.ToUtf16(ansi));
  const std::u16string wide = text::Utf8ToUtf16(utf8);
  EXPECT_EQ(gbk.FromUtf16Secret(wide).str(), gbk.FromUtf16(wide));
}

}  // namespace
}  // namespace velumar
