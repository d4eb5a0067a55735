#include "site/recovery.h"

#include <cctype>

#include "core/encoding.h"
#include "core/text.h"
#include "platform/primitives.h"

namespace lk {
namespace {

std::string check_of(const PrivateKey& key) {
  platform::Sha256 h;
  h.update(platform::as_bytes("lk-recovery:"));
  h.update(key.bytes);
  auto digest = h.finish();
  return base32_encode(std::span(digest).first(3)).substr(0, 4);
}

int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::string make_recovery_code(const PrivateKey& key) {
  const std::string chars = base32_encode(key.bytes) + check_of(key);  // 52 + 4
  std::string code = "LK1";
  for (size_t i = 0; i < chars.size(); i += 8) {
    code += '-';
    code.append(chars, i, 8);
  }
  return code;
}

Result<PrivateKey> parse_recovery_code(std::string_view text) {
  std::string upper;
  for (char c : trim(text)) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  std::string_view rest = upper;
  if (rest.starts_with("LK1-")) rest.remove_prefix(4);
  else if (rest.starts_with("LK1")) rest.remove_prefix(3);
  else return fail("a recovery code starts with LK1-");

  std::string chars;
  for (char c : rest)
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) chars += c;
  if (chars.size() != 56) return fail("a recovery code has 56 letters and digits after LK1-");

  PrivateKey key;
  std::uint32_t acc = 0;
  int bits = 0;
  size_t out = 0;
  for (size_t i = 0; i < 52; ++i) {
    int v = base32_value(chars[i]);
    if (v < 0) return fail("the code has a character that is not in A-Z or 2-7");
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8 && out < key.bytes.size()) {
      bits -= 8;
      key.bytes[out++] = static_cast<std::uint8_t>(acc >> bits);
    }
    acc &= (1u << bits) - 1;
  }
  // The check part is only compared: any wrong character there, 0, 1, 8 or 9 included, is a typo.
  if (chars.substr(52) != check_of(key)) return fail("the code has a typo (checksum mismatch)");
  return key;
}

}  // namespace lk
