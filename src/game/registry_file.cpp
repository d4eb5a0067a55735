#include "game/registry_file.h"

#include <algorithm>
#include <set>

#include "core/ascii.h"

namespace lk {
namespace {

void append_utf8(std::string& out, char32_t cp) {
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

// Collects escaped UTF-16 units and raw bytes into UTF-8, pairing surrogates.
class Utf8Builder {
 public:
  void unit(char32_t u) {
    if (u >= 0xDC00 && u <= 0xDFFF && high_) {
      append_utf8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
      high_ = 0;
      return;
    }
    flush_high();
    if (u >= 0xD800 && u <= 0xDBFF) high_ = u;
    else append_utf8(out_, (u >= 0xDC00 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  void raw(char c) {
    flush_high();
    out_ += c;
  }
  std::string take() {
    flush_high();
    return std::move(out_);
  }

 private:
  void flush_high() {
    if (high_) append_utf8(out_, 0xFFFD);
    high_ = 0;
  }
  std::string out_;
  char32_t high_ = 0;
};

// The value of a digit in base 8 or 16, or -1.
int digit_value(char c, int base) {
  int v = 99;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') v = ascii_lower(c) - 'a' + 10;
  return v < base ? v : -1;
}

// Reads escaped text up to the unescaped `end` character, which is consumed. Nothing when the
// text stops before it.
std::optional<std::string> read_escaped(std::string_view& in, char end) {
  Utf8Builder text;
  while (!in.empty()) {
    char c = in.front();
    in.remove_prefix(1);
    if (c == end) return text.take();
    if (c != '\\') {
      text.raw(c);
      continue;
    }
    if (in.empty()) return std::nullopt;
    c = in.front();
    in.remove_prefix(1);
    static constexpr std::string_view kLetters = "abefnrtv";
    static constexpr char kCodes[] = {7, 8, 27, 12, 10, 13, 9, 11};
    if (auto at = kLetters.find(c); at != std::string_view::npos) {
      text.unit(static_cast<char32_t>(kCodes[at]));
    } else if (c == 'x' || digit_value(c, 8) >= 0) {
      const int base = c == 'x' ? 16 : 8;
      const int max_digits = c == 'x' ? 4 : 3;
      char32_t value = c == 'x' ? 0 : static_cast<char32_t>(digit_value(c, 8));
      int digits = c == 'x' ? 0 : 1;
      while (digits < max_digits && !in.empty() && digit_value(in.front(), base) >= 0) {
        value = value * base + static_cast<char32_t>(digit_value(in.front(), base));
        in.remove_prefix(1);
        ++digits;
      }
      if (digits == 0) text.raw('x');  // "\x" without digits: the letter itself
      else text.unit(value);
    } else {
      text.raw(c);
    }
  }
  return std::nullopt;
}

// Calls `each(line, length with its line break)` for every line of `text` until it returns false.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!each(line, nl == std::string_view::npos ? text.size() : nl + 1)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

std::string normalized_key(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return ascii_lower(key);
}

}  // namespace

RegistryFile::RegistryFile(std::string text) : text_(std::move(text)) {
  Section* open = nullptr;
  std::size_t offset = 0;
  for_each_line(text_, [&](std::string_view line, std::size_t advance) {
    const std::size_t line_start = offset;
    offset += advance;
    if (line.empty() || line.front() != '[') return true;
    if (open) open->end = line_start;
    open = nullptr;
    line.remove_prefix(1);
    auto path = read_escaped(line, ']');
    if (!path) return true;
    auto [it, fresh] = sections_.try_emplace(normalized_key(*path), Section{*path, offset, text_.size()});
    if (fresh) open = &it->second;  // a repeated section keeps its first body
    return true;
  });
}

std::optional<std::string> RegistryFile::string_value(std::string_view key, std::string_view name) const {
  auto it = sections_.find(normalized_key(key));
  if (it == sections_.end()) return std::nullopt;
  const Section& s = it->second;
  std::optional<std::string> found;
  // Continuation lines of binary values begin with spaces, so only value lines begin with '"'.
  for_each_line(std::string_view(text_).substr(s.begin, s.end - s.begin), [&](std::string_view line, std::size_t) {
    if (line.empty() || line.front() != '"') return true;
    line.remove_prefix(1);
    auto value_name = read_escaped(line, '"');
    if (!value_name || !ascii_iequals(*value_name, name)) return true;
    if (line.size() >= 2 && line[0] == '=' && line[1] == '"') {
      line.remove_prefix(2);
      found = read_escaped(line, '"');
    }
    return false;
  });
  return found;
}

std::vector<std::string> RegistryFile::subkeys(std::string_view key) const {
  std::string prefix = normalized_key(key);
  if (!prefix.empty()) prefix += '\\';
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (auto it = sections_.lower_bound(prefix); it != sections_.end() && it->first.starts_with(prefix); ++it) {
    std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const std::size_t length = rest.find('\\');
    std::string_view child = rest.substr(0, length);
    if (child.empty() || !seen.insert(std::string(child)).second) continue;
    // Lower-casing keeps lengths, so the spelled path has the child at the same place.
    std::string_view spelled = it->second.path;
    while (!spelled.empty() && spelled.front() == '\\') spelled.remove_prefix(1);
    out.emplace_back(spelled.substr(prefix.size(), child.size()));
  }
  std::ranges::sort(out, {}, [](const std::string& name) { return ascii_lower(name); });
  return out;
}

}  // namespace lk
