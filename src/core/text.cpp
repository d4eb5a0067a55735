#include "core/text.h"

#include "core/utf8.h"

namespace lk {
namespace {

// Unicode's white space characters (the White_Space property).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The UTF-8 character at `at`; a byte that does not begin a whole character counts as one
// character of its own (never white space).
CodePoint code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
  if (length == 1) return {lead, 1};
  if (length == 0 || at + length > text.size()) return {0xFFFD, 1};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

// Unicode's simple lower-case mapping (UnicodeData.txt) within the scripts named in text.h.
char32_t simple_lower(char32_t c) {
  const auto pair_even = [](char32_t x) { return (x % 2 == 0) ? x + 1 : x; };  // capital on the even point
  const auto pair_odd = [](char32_t x) { return (x % 2 == 1) ? x + 1 : x; };   // capital on the odd point
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c < 0x100) return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 0x20 : c;
  if (c < 0x180) {                                             // Latin Extended-A
    if (c == 0x130) return 'i';                                // capital I with dot above
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;  // already small
    if (c == 0x178) return 0xFF;                               // capital Y with diaeresis
    if (c < 0x138) return pair_even(c);
    if (c < 0x149) return pair_odd(c);
    if (c < 0x178) return pair_even(c);
    return pair_odd(c);
  }
  if (c >= 0x370 && c < 0x400) {  // Greek and Coptic
    if (c <= 0x373 || c == 0x376 || (c >= 0x3D8 && c <= 0x3EF)) return pair_even(c);
    if (c == 0x37F) return 0x3F3;
    if (c == 0x386) return 0x3AC;
    if (c == 0x3CF) return 0x3D7;
    if (c == 0x3F4) return 0x3B8;
    if (c == 0x3F7 || c == 0x3FA) return c + 1;
    if (c == 0x3F9) return 0x3F2;
    if (c >= 0x3FD) return c - 130;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
    return c;
  }
  if (c >= 0x400 && c < 0x530) {  // Cyrillic and its supplement
    if (c < 0x410) return c + 80;
    if (c < 0x430) return c + 32;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) return pair_even(c);
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return pair_odd(c);
    return c;
  }
  if (c >= 0x1E00 && c < 0x1F00) {  // Latin Extended Additional
    if (c == 0x1E9E) return 0xDF;   // capital sharp s
    if (c <= 0x1E95 || c >= 0x1EA0) return pair_even(c);
    return c;
  }
  return c;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    const char32_t lower = simple_lower(c.value);
    if (lower == c.value) {
      out.append(text.substr(at, c.length));
    } else {
      append_utf8(out, lower);
    }
    at += c.length;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint c = code_point_at(text, at);
    if (!is_white_space(c.value)) {
      if (begin == std::string_view::npos) begin = at;
      end = at + c.length;
    }
    at += c.length;
  }
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, end - begin);
}

}  // namespace lk
