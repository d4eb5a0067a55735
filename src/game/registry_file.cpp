#include "game/registry_file.h"

#include <algorithm>
#include <set>

#include "core/ascii.h"
#include "core/utf8.h"

namespace lk {
namespace {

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
    if (u >= 0xD800 && u <= 0xDBFF)
      high_ = u;
    else
      append_utf8(out_, (u >= 0xDC00 && u <= 0xDFFF) ? 0xFFFD : u);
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
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f')
    v = ascii_lower(c) - 'a' + 10;
  return v < base ? v : -1;
}

// Decodes escaped text up to the unescaped `end` character, which is consumed, or with no
// `end` to the end of the input. Nothing when the text stops before its `end`.
std::optional<std::string> read_escaped(std::string_view& in, std::optional<char> end) {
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
      if (digits == 0)
        text.raw('x');  // "\x" without digits: the letter itself
      else
        text.unit(value);
    } else {
      text.raw(c);
    }
  }
  if (end) return std::nullopt;
  return text.take();
}

// The length of escaped text up to `stop` outside an escape, or npos.
std::size_t escaped_length(std::string_view text, char stop) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == stop)
      return i;
  }
  return std::string_view::npos;
}

// The length of the first name of an escaped key path: up to the escaped separator "\\\\".
std::size_t first_name_length(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\') continue;
    if (i + 1 < path.size() && path[i + 1] == '\\') return i;
    ++i;
  }
  return path.size();
}

// A key path as the file writes it, lower-cased: the form sections are indexed by.
std::string escaped_key(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  std::string out;
  for (char c : key) {
    if (c == '\\' || c == '[' || c == ']') out += '\\';
    out += ascii_lower(c);
  }
  return out;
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

}  // namespace

RegistryFile::RegistryFile(std::string text) : text_(std::move(text)), lower_(ascii_lower(text_)) {
  std::size_t offset = 0;
  for_each_line(text_, [&](std::string_view line, std::size_t advance) {
    const std::size_t line_start = offset;
    offset += advance;
    if (line.empty() || line.front() != '[') return true;
    if (!sections_.empty() && sections_.back().end == text_.size()) sections_.back().end = line_start;
    const std::size_t length = escaped_length(line.substr(1), ']');
    if (length == std::string_view::npos) return true;
    sections_.push_back({line_start + 1, length, offset, text_.size()});
    return true;
  });
  // Wine writes keys in order already; a repeated key keeps its first section.
  auto by_key = [this](const Section& s) { return key_of(s); };
  std::ranges::stable_sort(sections_, {}, by_key);
  auto repeated = std::ranges::unique(sections_, {}, by_key);
  sections_.erase(repeated.begin(), repeated.end());
}

std::string_view RegistryFile::key_of(const Section& s) const {
  return std::string_view(lower_).substr(s.path_at, s.path_length);
}

std::vector<RegistryFile::Section>::const_iterator RegistryFile::first_at_or_after(std::string_view escaped) const {
  return std::ranges::lower_bound(sections_, escaped, {}, [this](const Section& s) { return key_of(s); });
}

const RegistryFile::Section* RegistryFile::find(std::string_view escaped) const {
  auto it = first_at_or_after(escaped);
  return it != sections_.end() && key_of(*it) == escaped ? &*it : nullptr;
}

std::optional<std::string> RegistryFile::string_value(std::string_view key, std::string_view name) const {
  const Section* s = find(escaped_key(key));
  if (!s) return std::nullopt;
  std::optional<std::string> found;
  // Continuation lines of binary values begin with spaces, so only value lines begin with '"'.
  for_each_line(std::string_view(text_).substr(s->begin, s->end - s->begin), [&](std::string_view line, std::size_t) {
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
  std::string prefix = escaped_key(key);
  if (!prefix.empty()) prefix += "\\\\";
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (auto it = first_at_or_after(prefix); it != sections_.end() && key_of(*it).starts_with(prefix); ++it) {
    const std::string_view rest = key_of(*it).substr(prefix.size());
    const std::size_t length = first_name_length(rest);
    if (length == 0 || !seen.insert(rest.substr(0, length)).second) continue;
    // Lower-casing keeps lengths, so the written path has the name at the same place.
    std::string_view written = std::string_view(text_).substr(it->path_at + prefix.size(), length);
    if (auto name = read_escaped(written, std::nullopt)) out.push_back(std::move(*name));
  }
  std::ranges::sort(out, {}, [](const std::string& name) { return ascii_lower(name); });
  return out;
}

}  // namespace lk
