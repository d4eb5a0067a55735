#include "game/savedvars.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"

namespace lk::sv {
namespace {

constexpr int kMaxDepth = 64;
// Whole double keys below this magnitude are integers; every such integer is exact in a double.
constexpr double kWholeKeyLimit = 9e15;

static_assert(sizeof(Value) == 16 && std::is_trivially_copyable_v<Value>);
static_assert(sizeof(Member) == 32 && std::is_trivially_destructible_v<Member>);

// Bump allocator for the values, members and decoded texts of one parse. Nothing stored in
// it has a destructor, so freeing it is freeing its blocks.
class Arena {
 public:
  template <class T>
  T* allocate(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(allocate_bytes(n * sizeof(T), alignof(T)));
  }

  std::string_view copy(std::string_view text) {
    char* to = allocate<char>(text.size());
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    return {to, text.size()};
  }

 private:
  static constexpr std::size_t kFirstBlock = 4 << 10;
  static constexpr std::size_t kLargestBlock = 1 << 20;

  void* allocate_bytes(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    if (next_ == nullptr || size + pad > static_cast<std::size_t>(end_ - next_)) {
      // A request bigger than a quarter block gets a block of its own, so the current
      // block's free end is not thrown away.
      if (size > kLargestBlock / 4) return new_block(size);
      std::byte* block = new_block(std::max(block_size_, size));
      next_ = block;
      end_ = block + std::max(block_size_, size);
      block_size_ = std::min(block_size_ * 2, kLargestBlock);
      pad = 0;
    }
    void* at = next_ + pad;
    next_ += pad + size;
    return at;
  }

  std::byte* new_block(std::size_t size) {
    // Blocks come from new[], which aligns for every fundamental type.
    blocks_.emplace_back(new std::byte[std::max<std::size_t>(size, 1)]);
    return blocks_.back().get();
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t block_size_ = kFirstBlock;
};

// Everything a Tree keeps alive.
struct Storage {
  std::string input;
  Arena arena;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size(), bad = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: most text in these files is ASCII.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t len = utf8_sequence(s + i, n - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_lossy_utf8(std::string_view text, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size(), bad = 0;
  while (i < n) {
    const std::size_t len = utf8_sequence(s + i, n - i, bad);
    if (len > 0) {
      out.append(text.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
}

// The shortest decimal that reads back as `d`, written out without an exponent:
// 1.5, 0.001, 9000000000000000.
std::string plain_decimal(double d) {
  char sci[64];
  const auto end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const std::string_view text(sci, end - sci);  // [-]D[.DDD]e(+|-)XX
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (is_digit(c)) digits += c;
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int count = static_cast<int>(digits.size());

  std::string out = text.front() == '-' ? "-" : "";
  if (exponent >= count - 1) {
    out += digits;
    out.append(exponent - (count - 1), '0');
  } else if (exponent >= 0) {
    out += digits.substr(0, exponent + 1);
    out += '.';
    out += digits.substr(exponent + 1);
  } else {
    out += "0.";
    out.append(-exponent - 1, '0');
    out += digits;
  }
  return out;
}

// A stable merge sort: insertion sort for the small tables that make up most of a file, and
// merging through `scratch` (room for half the range) above that.
template <class T, class Less>
void sort_stable(T* first, T* last, T* scratch, Less less) {
  if (last - first <= 16) {
    for (T* i = first + 1; i < last; ++i) {
      T item = *i;
      T* j = i;
      for (; j > first && less(item, j[-1]); --j) *j = j[-1];
      *j = item;
    }
    return;
  }
  T* mid = first + (last - first) / 2;
  sort_stable(first, mid, scratch, less);
  sort_stable(mid, last, scratch, less);
  if (!less(*mid, mid[-1])) return;
  T* left_end = std::copy(first, mid, scratch);
  T *left = scratch, *right = mid, *out = first;
  while (left != left_end && right != last) *out++ = less(*right, *left) ? *right++ : *left++;
  std::copy(left, left_end, out);
}

// One entry of a table being read. `key` is an integer or a text.
struct Entry {
  Value key;
  Value value;
};

// Integer keys first by number, then text keys by bytes.
bool key_less(const Entry& a, const Entry& b) {
  if (a.key.is_int() != b.key.is_int()) return a.key.is_int();
  if (a.key.is_int()) return a.key.as_int() < b.key.as_int();
  return a.key.as_string() < b.key.as_string();
}

bool same_key(const Entry& a, const Entry& b) { return !key_less(a, b) && !key_less(b, a); }

// One pass over the input: a recursive descent whose depth the table limit bounds. Reading
// functions return false on the first error, which `fail` records with its position.
class Reader {
 public:
  Reader(std::string_view input, Arena& arena)
      : begin_(input.data()), p_(begin_), end_(begin_ + input.size()), arena_(arena) {}

  std::expected<Value, ParseError> read_file() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    if (!read_assignments()) {
      const char* at = std::min(error_at_, end_);
      return std::unexpected(
          ParseError{std::string(error_), 1 + static_cast<std::size_t>(std::count(begin_, at, '\n'))});
    }
    return close_table(0);
  }

 private:
  bool fail(std::string_view message) {
    error_ = message;
    error_at_ = p_;
    return false;
  }

  bool at(char c) const { return p_ < end_ && *p_ == c; }

  void skip_space() {
    for (;;) {
      while (p_ < end_ && is_space(*p_)) ++p_;
      if (end_ - p_ < 2 || p_[0] != '-' || p_[1] != '-') return;
      p_ += 2;
      if (const std::ptrdiff_t level = long_bracket_level(p_); level >= 0) {
        const char* close = find_long_close(p_ + level + 2, level);
        p_ = close ? close + level + 2 : end_;  // an unclosed block comment runs to the end
      } else {
        const void* lf = std::memchr(p_, '\n', end_ - p_);
        p_ = lf ? static_cast<const char*>(lf) + 1 : end_;
      }
    }
  }

  // The number of `=` in a long-bracket opener at `q`, or -1 when `q` does not start one.
  std::ptrdiff_t long_bracket_level(const char* q) const {
    if (q >= end_ || *q != '[') return -1;
    const char* r = q + 1;
    while (r < end_ && *r == '=') ++r;
    return r < end_ && *r == '[' ? r - q - 1 : -1;
  }

  // The first `]` `=`{level} `]` at or after `from`, or nullptr.
  const char* find_long_close(const char* from, std::ptrdiff_t level) const {
    for (const char* q = from; q < end_; ++q) {
      q = static_cast<const char*>(std::memchr(q, ']', end_ - q));
      if (!q) return nullptr;
      if (end_ - q < level + 2) return nullptr;
      const char* r = q + 1;
      while (r < q + 1 + level && *r == '=') ++r;
      if (r == q + 1 + level && *r == ']') return q;
    }
    return nullptr;
  }

  std::string_view read_name() {
    const char* start = p_;
    if (p_ < end_ && is_name_start(*p_))
      while (++p_ < end_ && is_name_char(*p_)) {
      }
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  bool read_assignments() {
    for (;;) {
      skip_space();
      if (p_ == end_) return true;
      const std::string_view name = read_name();
      if (name.empty()) return fail("expected a variable name");
      skip_space();
      if (!at('=')) return fail("expected '='");
      ++p_;
      Value value;
      if (!read_value(value)) return false;
      entries_.push_back({Value::text(name), value});
      skip_space();
      if (at(';')) ++p_;
    }
  }

  bool read_value(Value& out) {
    skip_space();
    if (p_ == end_) return fail("unexpected end of file");
    switch (*p_) {
      case '"':
      case '\'':
        return read_quoted(out);
      case '[':
        return read_long_string(out);
      case '{':
        return read_table(out);
      case '-':
      case '.':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return read_number(out);
      default:
        break;
    }
    const char* start = p_;
    const std::string_view name = read_name();
    if (name == "nil") {
      out = Value();
    } else if (name == "true" || name == "false") {
      out = Value::boolean(name == "true");
    } else {
      p_ = start;
      return fail("expected a value");
    }
    return true;
  }

  // A text from bytes that stay put for the tree's life (the input): kept where it is when it
  // is valid UTF-8, decoded into the arena otherwise.
  Value input_text(const char* first, const char* last, bool maybe_non_ascii) {
    const std::string_view bytes(first, last - first);
    if (!maybe_non_ascii || is_valid_utf8(bytes)) return Value::text(bytes);
    return decoded_text(bytes);
  }

  Value decoded_text(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return Value::text(arena_.copy(bytes));
    decoded_.clear();
    append_lossy_utf8(bytes, decoded_);
    return Value::text(arena_.copy(decoded_));
  }

  bool read_quoted(Value& out) {
    const char quote = *p_++;
    const char* start = p_;
    unsigned char seen = 0;  // OR of every byte: tells whether any is above 0x7F
    while (p_ < end_ && *p_ != quote && *p_ != '\\') seen |= static_cast<unsigned char>(*p_++);
    if (p_ == end_) return fail("unterminated string");
    if (*p_ == quote) {
      out = input_text(start, p_++, seen & 0x80);
      return true;
    }
    // Escapes: collect the bytes, decode them once at the end.
    bytes_.assign(start, p_);
    while (p_ < end_) {
      const char c = *p_++;
      if (c == quote) {
        out = decoded_text(bytes_);
        return true;
      }
      if (c != '\\') {
        bytes_ += c;
        continue;
      }
      if (p_ == end_) return fail("unterminated escape");
      const char e = *p_++;
      switch (e) {
        case 'n': bytes_ += '\n'; break;
        case 't': bytes_ += '\t'; break;
        case 'r': bytes_ += '\r'; break;
        case 'a': bytes_ += '\a'; break;
        case 'b': bytes_ += '\b'; break;
        case 'f': bytes_ += '\f'; break;
        case 'v': bytes_ += '\v'; break;
        case '\\': case '"': case '\'': bytes_ += e; break;
        case '\n': bytes_ += '\n'; break;
        case '\r':
          bytes_ += '\n';
          if (at('\n')) ++p_;
          break;
        default:
          if (is_digit(e)) {
            int code = e - '0';
            for (int i = 0; i < 2 && p_ < end_ && is_digit(*p_); ++i) code = code * 10 + (*p_++ - '0');
            if (code > 255) return fail("escape too large");
            bytes_ += static_cast<char>(code);
          } else {
            bytes_ += '\\';  // not an escape: both bytes stay
            bytes_ += e;
          }
      }
    }
    return fail("unterminated string");
  }

  bool read_long_string(Value& out) {
    const std::ptrdiff_t level = long_bracket_level(p_);
    if (level < 0) return fail("unexpected '['");
    p_ += level + 2;
    if (at('\n')) ++p_;
    const char* close = find_long_close(p_, level);
    if (!close) {
      p_ = end_;
      return fail("unterminated long string");
    }
    out = input_text(p_, close, true);
    p_ = close + level + 2;
    return true;
  }

  bool read_number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (end_ - p_ >= 2 && p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) return read_hex(negative, out);

    // The token: digits, points, exponent letters, and a sign right after an exponent letter.
    std::uint64_t magnitude = 0;
    bool digits_only = true, too_big = false;
    while (p_ < end_) {
      const char c = *p_;
      if (is_digit(c)) {
        const auto d = static_cast<unsigned>(c - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) too_big = true;
        else magnitude = magnitude * 10 + d;
      } else if (c == '.') {
        digits_only = false;
      } else if (c == 'e' || c == 'E') {
        digits_only = false;
        if (end_ - p_ >= 2 && (p_[1] == '+' || p_[1] == '-')) ++p_;
      } else {
        break;
      }
      ++p_;
    }
    if (p_ - start == 1) {
      if (!is_digit(*start)) return fail("bad number");
      out = Value::integer(*start - '0');
      return true;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (digits_only && !too_big && magnitude <= kMax + (negative ? 1 : 0)) {
      out = Value::integer(negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude));
      return true;
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(start, p_, d);
    if (end != p_ || (ec != std::errc() && ec != std::errc::result_out_of_range)) return fail("bad number");
    // Out of range is either an overflow (infinite) or an underflow (zero or subnormal), as strtod says.
    if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(start, p_).c_str(), nullptr);
    out = std::isinf(d) ? Value() : Value::real(d);
    return true;
  }

  bool read_hex(bool negative, Value& out) {
    p_ += 2;
    const char* digits = p_;
    std::uint64_t value = 0;
    bool too_big = false;
    for (int d; p_ < end_ && (d = hex_digit(*p_)) >= 0; ++p_) {
      if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) >> 4)) too_big = true;
      else value = value * 16 + static_cast<unsigned>(d);
    }
    if (p_ == digits || too_big) return fail("bad hex number");
    out = Value::integer(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
    return true;
  }

  bool read_table(Value& out) {
    ++p_;
    if (++depth_ > kMaxDepth) return fail("tables nested too deeply");
    const std::size_t first = entries_.size();
    std::int64_t position = 1;
    for (;;) {
      skip_space();
      if (p_ == end_) return fail("unterminated table");
      if (*p_ == '}') {
        ++p_;
        break;
      }
      Value key, value;
      bool positional = false;
      if (*p_ == '[' && !(end_ - p_ >= 2 && (p_[1] == '[' || p_[1] == '='))) {
        ++p_;
        Value expression;
        if (!read_value(expression)) return false;
        skip_space();
        if (!at(']')) return fail("expected ']'");
        ++p_;
        skip_space();
        if (!at('=')) return fail("expected '='");
        ++p_;
        if (!read_value(value)) return false;
        if (!table_key(expression, key)) return fail("unsupported table key");
      } else if (is_name_start(*p_)) {
        const char* start = p_;
        const std::string_view name = read_name();
        skip_space();
        if (at('=')) {
          ++p_;
          if (!read_value(value)) return false;
          key = Value::text(name);
        } else {
          p_ = start;  // a list item such as true or nil
          positional = true;
        }
      } else {
        positional = true;
      }
      if (positional) {
        if (!read_value(value)) return false;
        key = Value::integer(position++);
      }
      if (!value.is_null()) entries_.push_back({key, value});

      skip_space();
      if (p_ == end_) return fail("unterminated table");
      if (*p_ == ',' || *p_ == ';') ++p_;
      else if (*p_ != '}') return fail("expected ',' or '}'");
    }
    --depth_;
    out = close_table(first);
    entries_.resize(first);
    return true;
  }

  bool table_key(const Value& expression, Value& key) {
    switch (expression.kind()) {
      case Kind::String:
      case Kind::Integer:
        key = expression;
        return true;
      case Kind::Boolean:
        key = Value::text(expression.as_bool() ? "true" : "false");
        return true;
      case Kind::Double: {
        const double d = expression.as_double();
        if (d == std::trunc(d) && std::fabs(d) < kWholeKeyLimit) key = Value::integer(static_cast<std::int64_t>(d));
        else key = Value::text(arena_.copy(plain_decimal(d)));
        return true;
      }
      default:
        return false;
    }
  }

  // Turns the entries from `first` on (one table, or the file's assignments) into an array
  // or an object in the arena.
  Value close_table(std::size_t first) {
    Entry* begin = entries_.data() + first;
    Entry* end = entries_.data() + entries_.size();
    const std::size_t n = end - begin;
    if (n == 0) return Value::object(nullptr, 0);

    // The common case: a list written in order.
    std::size_t i = 0;
    while (i < n && begin[i].key.is_int() && begin[i].key.as_int() == static_cast<std::int64_t>(i + 1)) ++i;
    if (i == n) return array_of(begin, end);

    // Otherwise sort, and of entries with the same key keep the last one in the file.
    if (scratch_.size() < n / 2 + 1) scratch_.resize(n / 2 + 1);
    sort_stable(begin, end, scratch_.data(), key_less);
    Entry* unique_end = begin;
    for (Entry* e = begin; e != end; ++e)
      if (e + 1 == end || !same_key(*e, e[1])) *unique_end++ = *e;
    Entry* texts = std::find_if(begin, unique_end, [](const Entry& e) { return e.key.is_string(); });
    const auto integers = texts - begin;
    if (texts == unique_end && begin->key.as_int() == 1 && texts[-1].key.as_int() == integers)
      return array_of(begin, texts);

    // An object: integer keys become decimal text and merge with the text keys; where both
    // give the same text, the text key counts.
    for (Entry* e = begin; e != texts; ++e) {
      char digits[24];
      const auto last = std::to_chars(digits, digits + sizeof digits, e->key.as_int()).ptr;
      e->key = Value::text(arena_.copy({digits, static_cast<std::size_t>(last - digits)}));
    }
    std::sort(begin, texts, key_less);
    Member* members = arena_.allocate<Member>(unique_end - begin);
    std::size_t count = 0;
    Entry *a = begin, *b = texts;
    while (a != texts || b != unique_end) {
      if (b == unique_end || (a != texts && key_less(*a, *b))) {
        members[count++] = {a->key.as_string(), a->value};
        ++a;
      } else {
        if (a != texts && same_key(*a, *b)) ++a;
        members[count++] = {b->key.as_string(), b->value};
        ++b;
      }
    }
    return Value::object(members, count);
  }

  Value array_of(const Entry* begin, const Entry* end) {
    Value* items = arena_.allocate<Value>(end - begin);
    for (std::size_t i = 0; begin + i != end; ++i) items[i] = begin[i].value;
    return Value::array(items, end - begin);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Arena& arena_;
  int depth_ = 0;
  std::vector<Entry> entries_;  // entries of every table still open, innermost last
  std::vector<Entry> scratch_;  // for sorting entries
  std::string bytes_;           // a string with escapes, being collected
  std::string decoded_;         // scratch for lossy decoding
  std::string_view error_;
  const char* error_at_ = nullptr;
};

}  // namespace

const Value* Value::find(std::string_view key) const {
  const auto all = members();
  const auto it = std::lower_bound(all.begin(), all.end(), key,
                                   [](const Member& m, std::string_view k) { return m.key < k; });
  return it != all.end() && it->key == key ? &it->value : nullptr;
}

std::string ParseError::text() const { return fmt::format("SavedVariables line {}: {}", line, message); }

std::expected<Tree, ParseError> parse_file(std::string bytes) {
  auto storage = std::make_shared<Storage>();
  storage->input = std::move(bytes);
  auto root = Reader(storage->input, storage->arena).read_file();
  if (!root) return std::unexpected(std::move(root.error()));
  return Tree(std::move(storage), *root);
}

std::expected<std::optional<Tree>, ParseError> read_variable(std::string bytes, std::string_view name) {
  auto file = parse_file(std::move(bytes));
  if (!file) return std::unexpected(std::move(file.error()));
  const Value* value = file->root().find(name);
  if (!value) return std::optional<Tree>();
  return std::optional<Tree>(file->subtree(*value));
}

Json to_json(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return value.as_bool();
    case Kind::Integer:
      return value.as_int();
    case Kind::Double:
      return value.as_double();
    case Kind::String:
      return std::string(value.as_string());
    case Kind::Array: {
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(value.size());
      for (const Value& item : value.items()) items.push_back(to_json(item));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      for (const Member& m : value.members()) members.emplace_hint(members.end(), m.key, to_json(m.value));
      return out;
    }
  }
  return nullptr;
}

}  // namespace lk::sv
