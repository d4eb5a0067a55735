#include "core/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/utf8.h"

namespace lk {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that stand for themselves in a JSON string: printable ASCII but '"' and '\\'.
constexpr std::array<bool, 256> kPlainInString = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// Whether all eight bytes of `w` stand for themselves: no control, '"', '\\' or byte past ASCII.
bool plain_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) == 0;
}

// Appends the JSON string literal of `s` as the dumps write it: UTF-8 kept, invalid bytes
// replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  auto plain = [](unsigned char c) { return kPlainInString[c]; };
  out += '"';
  while (p < end) {
    const auto* run = p;
    while (p < end && plain(*p)) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t n = utf8_sequence(p, static_cast<std::size_t>(end - p), bad);
      if (n == 0) {
        // Invalid bytes are rare and their replacement has its own rules: the dump decides.
        out.resize(start);
        out += dump_compact(Json(std::string(s)));
        return;
      }
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++p;
  }
  out += '"';
}

}  // namespace

std::string JsonText::take() {
  out_.resize(used_);
  clear();
  return std::move(out_);
}

void JsonText::grow(std::size_t n) { out_.resize(std::max(2 * out_.size(), used_ + n + 256)); }

void JsonText::put_string(std::string_view s) {
  std::size_t clean = 0;
  for (std::uint64_t w; clean + 8 <= s.size(); clean += 8) {
    std::memcpy(&w, s.data() + clean, 8);
    if (!plain_word(w)) break;
  }
  while (clean < s.size() && kPlainInString[static_cast<unsigned char>(s[clean])]) ++clean;
  if (clean == s.size()) {  // almost every string: written as it stands
    char* o = room(s.size() + 2);
    *o = '"';
    std::memcpy(o + 1, s.data(), s.size());
    o[s.size() + 1] = '"';
    used_ += s.size() + 2;
    return;
  }
  std::string escaped;
  append_json_string(escaped, s);
  std::memcpy(room(escaped.size()), escaped.data(), escaped.size());
  used_ += escaped.size();
}

void JsonText::key(std::string_view k) {
  separate();
  put_string(k);
  *room(1) = ':', ++used_;
  comma_ = false;
}

void JsonText::put_signed(long long v) {
  separate();
  char* o = room(24);
  used_ += static_cast<std::size_t>(std::to_chars(o, o + 24, v).ptr - o);
  comma_ = true;
}

void JsonText::put_unsigned(unsigned long long v) {
  separate();
  char* o = room(24);
  used_ += static_cast<std::size_t>(std::to_chars(o, o + 24, v).ptr - o);
  comma_ = true;
}

void JsonText::value(bool v) { raw(v ? "true" : "false"); }

void JsonText::value(double v) {
  if (!std::isfinite(v)) return raw("null");
  // The shortest form that reads back the same, by the function the dumps use.
  separate();
  char* o = room(64);
  used_ += static_cast<std::size_t>(nlohmann::detail::to_chars(o, o + 64, v) - o);
  comma_ = true;
}

void JsonText::value(std::nullptr_t) { raw("null"); }

void JsonText::value(std::string_view v) {
  separate();
  put_string(v);
  comma_ = true;
}

void JsonText::value(const Json& v) { raw(dump_compact(v)); }

void JsonText::raw(std::string_view compact) {
  separate();
  std::memcpy(room(compact.size()), compact.data(), compact.size());
  used_ += compact.size();
  comma_ = true;
}


namespace {

// How the text outside strings reads, a byte at a time.
enum Token : std::uint8_t { kPlain, kQuote, kOpen, kClose, kComma, kColon };

constexpr std::array<std::uint8_t, 256> kTokens = [] {
  std::array<std::uint8_t, 256> t{};
  t['"'] = kQuote;
  t['{'] = t['['] = kOpen;
  t['}'] = t[']'] = kClose;
  t[','] = kComma;
  t[':'] = kColon;
  return t;
}();

constexpr std::size_t kPrettyBuffer = 1u << 20;

}  // namespace

void PrettyJson::make_room(std::size_t n) {
  flush();
  if (buffer_.size() < n) buffer_.resize(std::max(n, kPrettyBuffer));
}

void PrettyJson::feed(std::string_view compact) {
  // In slices, so that room for all a slice can become is made once.
  constexpr std::size_t kSlice = 256;
  for (std::size_t at = 0; at < compact.size(); at += kSlice) feed_slice(compact.substr(at, kSlice));
}

void PrettyJson::feed_slice(std::string_view compact) {
  constexpr std::string_view kSpaces = "                                ";  // 16 levels
  const char* p = compact.data();
  const char* const end = p + compact.size();
  // At worst every byte opens a level and breaks the line; a line break may write a whole
  // kSpaces.
  const std::size_t worst = compact.size() * (2 + 2 * (depth_ + compact.size())) + kSpaces.size() + 1;
  if (buffer_.size() - used_ < worst) make_room(worst);
  char* o = buffer_.data() + used_;
  auto line_break = [&] {
    *o = '\n';
    if (2 * depth_ <= kSpaces.size()) std::memcpy(o + 1, kSpaces.data(), kSpaces.size());
    else std::memset(o + 1, ' ', 2 * depth_);
    o += 1 + 2 * depth_;
  };
  while (p < end) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
        *o++ = *p++;
      }
      while (p < end && *p != '"' && *p != '\\') *o++ = *p++;
      if (p < end) {
        if (*p == '\\') escaped_ = true;
        else in_string_ = false;
        *o++ = *p++;
      }
      continue;
    }
    const auto token = kTokens[static_cast<unsigned char>(*p)];
    if (opened_) {
      opened_ = false;
      if (token == kClose) {
        depth_ -= depth_ > 0;
        *o++ = *p++;
        continue;
      }
      line_break();
    }
    switch (token) {
      case kPlain:
        while (p < end && kTokens[static_cast<unsigned char>(*p)] == kPlain) *o++ = *p++;
        break;
      case kQuote:
        in_string_ = true;
        *o++ = *p++;
        break;
      case kOpen:
        *o++ = *p++;
        ++depth_;
        opened_ = true;
        break;
      case kClose:
        depth_ -= depth_ > 0;
        line_break();
        *o++ = *p++;
        break;
      case kComma:
        *o++ = *p++;
        line_break();
        break;
      case kColon:
        *o++ = ':';
        *o++ = ' ';
        ++p;
        break;
    }
  }
  used_ = static_cast<std::size_t>(o - buffer_.data());
}

void PrettyJson::flush() {
  if (used_ == 0) return;
  out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
  used_ = 0;
}

}  // namespace lk
