// Arbitrary text as a typed recovery code: whatever it holds, the reader gives a key or one of
// its four texts, and a key it gives comes back from its own code. The first 32 bytes also
// serve as a key whose code must read back to it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "site/recovery.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

constexpr std::array kErrors = {
    std::string_view("a recovery code starts with LK1-"),
    std::string_view("a recovery code has 56 letters and digits after LK1-"),
    std::string_view("the code has a character that is not in A-Z or 2-7"),
    std::string_view("the code has a typo (checksum mismatch)"),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = lk::parse_recovery_code(text);
  if (parsed) {
    check(lk::parse_recovery_code(lk::make_recovery_code(*parsed)) == parsed, "a parsed key reads back from its code");
  } else {
    check(std::ranges::find(kErrors, parsed.error()) != kErrors.end(), "an error is one of the four texts");
  }
  if (size >= 32) {
    lk::PrivateKey key;
    std::copy_n(data, 32, key.bytes.begin());
    const std::string code = lk::make_recovery_code(key);
    check(code.size() == 66, "a code is LK1 and seven dash-led groups of eight");
    check(lk::parse_recovery_code(code) == key, "every key reads back from its code");
  }
  return 0;
}
