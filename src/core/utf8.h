// UTF-8: writing it from code points, for the readers that turn other encodings or escapes into
// it, and checking it a sequence at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lk {

// What a lead byte asks of the bytes after it: how many continuation bytes follow and the
// range of the first of them, which excludes overlong forms, surrogates and code points past
// U+10FFFF. ASCII needs none; a byte that starts no sequence is marked kNoSequence.
struct Utf8Lead {
  static constexpr std::uint8_t kNoSequence = 0xFF;
  std::uint8_t need;
  std::uint8_t lo;
  std::uint8_t hi;
};

inline constexpr std::array<Utf8Lead, 256> kUtf8Leads = [] {
  std::array<Utf8Lead, 256> t{};
  for (int b = 0x80; b < 0x100; ++b) t[b] = {Utf8Lead::kNoSequence, 0, 0};
  for (int b = 0xC2; b <= 0xDF; ++b) t[b] = {1, 0x80, 0xBF};
  for (int b = 0xE1; b <= 0xEF; ++b) t[b] = {2, 0x80, 0xBF};
  t[0xE0] = {2, 0xA0, 0xBF};
  t[0xED] = {2, 0x80, 0x9F};
  for (int b = 0xF1; b <= 0xF3; ++b) t[b] = {3, 0x80, 0xBF};
  t[0xF0] = {3, 0x90, 0xBF};
  t[0xF4] = {3, 0x80, 0x8F};
  return t;
}();

// The length of the well-formed UTF-8 sequence at `p` (1 to 4; `left` bytes from p on, at
// least one), or 0 when it is ill-formed; then `bad` is the length of its maximal invalid
// subpart (at least 1), which one U+FFFD replaces, as WHATWG decoders do.
inline std::size_t utf8_sequence(const unsigned char* p, std::size_t left, std::size_t& bad) {
  const Utf8Lead lead = kUtf8Leads[p[0]];
  if (lead.need == 0) return 1;
  if (lead.need == Utf8Lead::kNoSequence || left < 2 || p[1] < lead.lo || p[1] > lead.hi) {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 2; k <= lead.need; ++k) {
    if (k >= left || (p[k] & 0xC0) != 0x80) {
      bad = k;
      return 0;
    }
  }
  return lead.need + 1u;
}

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace lk
