#include "combatlog/fields.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LK_HAVE_AVX2 1
#endif

#include "core/utf8.h"

namespace lk {
namespace {

// Bytes that matter inside an unquoted field.
enum : std::uint8_t { kPlain = 0, kComma, kQuote, kOpen, kClose };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  t[','] = kComma;
  t['"'] = kQuote;
  t['('] = kOpen;
  t['['] = kOpen;
  t[')'] = kClose;
  t[']'] = kClose;
  return t;
}
constexpr auto kClasses = make_classes();

std::size_t find_byte(std::string_view text, std::size_t from, char c) {
  if (from >= text.size()) return text.size();
  const void* hit = std::memchr(text.data() + from, c, text.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
}

std::optional<double> parse_double(std::string_view v) {
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (v.empty() || v.front() == '-' || v.front() == '+') return std::nullopt;
  }
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (v.empty() || end != v.data() + v.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; a negative exponent means the number underflowed.
    const auto e = v.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < v.size() && v[e + 1] == '-') return 0.0;
    return v.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return d;
}

}  // namespace

namespace {

// The commas, and the quotes and brackets, among 64 bytes: bit k for byte k.
struct Masks {
  std::uint64_t commas;
  std::uint64_t others;
};

Masks special_bytes(const char* src) {
  Masks m{0, 0};
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), open_paren = _mm_set1_epi8('('),
                open_bracket = _mm_set1_epi8('['), close_paren = _mm_set1_epi8(')'), close_bracket = _mm_set1_epi8(']');
  for (int k = 0; k < 64; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i other =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, open_paren)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, open_bracket),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, close_paren), _mm_cmpeq_epi8(v, close_bracket))));
    m.commas |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)))) << k;
    m.others |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(other))) << k;
  }
#else
  for (int k = 0; k < 64; ++k) {
    const std::uint8_t c = kClasses[static_cast<unsigned char>(src[k])];
    if (c == kComma) m.commas |= std::uint64_t{1} << k;
    else if (c != kPlain) m.others |= std::uint64_t{1} << k;
  }
#endif
  return m;
}

#if defined(LK_HAVE_AVX2)
// The same, 32 bytes at a time, on processors that have AVX2. The six special bytes differ in
// their low four bits, so one table lookup by those bits names the only special byte each byte
// can be: a byte is special when it is that one (bytes from 0x80 look up zero, never equal).
__attribute__((target("avx2"))) Masks special_bytes_avx2(const char* src) {
  const __m256i table = _mm256_setr_epi8(1, 2, '"', 4, 5, 6, 7, 8, '(', ')', 11, '[', ',', ']', 15, 0,  //
                                         1, 2, '"', 4, 5, 6, 7, 8, '(', ')', 11, '[', ',', ']', 15, 0);
  const __m256i comma = _mm256_set1_epi8(',');
  Masks m{0, 0};
  for (int k = 0; k < 64; k += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
    const __m256i looked_up = _mm256_shuffle_epi8(table, v);
    const auto special = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(looked_up, v)));
    const auto commas = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, comma)));
    m.commas |= static_cast<std::uint64_t>(commas) << k;
    m.others |= static_cast<std::uint64_t>(special & ~commas) << k;
  }
  return m;
}
const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

// Marks the bytes that matter when splitting fields in 64-byte windows of the text: commas in
// one mask, quotes and brackets in another. A run of plain fields, the common case, is then
// read from the comma bits alone.
class SpecialBytes {
 public:
  SpecialBytes(const char* p, std::size_t n) : p_(p), n_(n) { load(0); }

  // Writes the plain fields from `i` on: those with no quote or bracket, each ending at a
  // comma, and quoted ones with nothing special inside but commas whose closing quote is
  // followed by a comma in the same window. Returns the start of the first field it leaves
  // alone: any other with a quote or bracket, or the last field of the text.
  std::size_t plain_fields(std::size_t i, FieldSpan*& w) {
    if (i >= n_) return i;
    for (;;) {
      if (i >= base_ + 64) load(i & ~std::size_t{63});
      const std::uint64_t after = ~std::uint64_t{0} << (i > base_ ? i - base_ : 0);
      const std::uint64_t others = others_ & after;
      // Commas before the first quote or bracket end plain fields.
      std::uint64_t commas = commas_ & after & (others ? (others & (~others + 1)) - 1 : ~std::uint64_t{0});
      for (; commas != 0; commas &= commas - 1) {
        const std::size_t j = base_ + static_cast<std::size_t>(std::countr_zero(commas));
        *w++ = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
        i = j + 1;
      }
      if (others == 0) {
        if (base_ + 64 >= n_) return i;
        load(base_ + 64);
        continue;
      }
      const std::size_t open = base_ + static_cast<std::size_t>(std::countr_zero(others));
      const std::uint64_t rest = others & (others - 1);
      if (open != i || p_[i] != '"' || rest == 0) return i;
      const std::size_t close = static_cast<std::size_t>(std::countr_zero(rest));
      if (close == 63 || p_[base_ + close] != '"' || ((commas_ >> (close + 1)) & 1) == 0) return i;
      *w++ = {static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(base_ + close)};
      i = base_ + close + 2;
      if (i >= n_) return i;
    }
  }

  // The first special byte at or after `i`, or n.
  std::size_t next(std::size_t i) {
    if (i >= n_) return n_;
    if (i - base_ >= 64) load(i & ~std::size_t{63});
    for (;;) {
      if (const std::uint64_t m = (commas_ | others_) & (~std::uint64_t{0} << (i - base_)))
        return base_ + static_cast<std::size_t>(std::countr_zero(m));
      if (base_ + 64 >= n_) return n_;
      load(base_ + 64);
      i = base_;
    }
  }

 private:
  void load(std::size_t base) {
    base_ = base;
    const std::size_t left = n_ - base;
    if (left >= 64) {
      classify(p_ + base);
    } else if (n_ >= 64) {
      // The last window of a longer text: its last 64 bytes, less those before `base`.
      classify(p_ + n_ - 64);
      commas_ >>= 64 - left;
      others_ >>= 64 - left;
    } else {
      alignas(16) char tail[64] = {};  // zero bytes past the end are not special
      std::memcpy(tail, p_ + base, left);
      classify(tail);
    }
  }

  void classify(const char* src) {
    const Masks m =
#if defined(LK_HAVE_AVX2)
        kAvx2 ? special_bytes_avx2(src) :
#endif
              special_bytes(src);
    commas_ = m.commas;
    others_ = m.others;
  }

  const char* p_;
  std::size_t n_;
  std::size_t base_ = 0;
  std::uint64_t commas_ = 0;
  std::uint64_t others_ = 0;
};

bool opens_bracket(char c) { return c == '(' || c == '['; }

}  // namespace

void split_fields(std::string_view text, FieldSpans& out, SplitUntil until) {
  const char* p = text.data();
  const std::size_t n = text.size();
  // At most one field per byte, plus one.
  if (out.capacity_ < n + 1) {
    out.capacity_ = std::max(n + 1, 2 * out.capacity_);
    out.data_ = std::make_unique_for_overwrite<FieldSpan[]>(out.capacity_);
  }
  FieldSpan* w = out.data_.get();
  const bool stop_at_bracketed = until == SplitUntil::FirstBracketed;
  SpecialBytes specials(p, n);
  std::size_t i = 0;
  for (;;) {
    // Plain fields never begin with a bracket, so only the fields below can end the split early.
    i = specials.plain_fields(i, w);
    std::size_t next;  // position of the comma ending this field, or n
    bool bracketed;
    if (i < n && p[i] == '"') {
      std::size_t close = specials.next(i + 1);
      while (close < n && p[close] != '"') close = specials.next(close + 1);
      *w++ = {static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(close)};
      bracketed = i + 1 < close && opens_bracket(p[i + 1]);
      next = close >= n ? n : (close + 1 < n && p[close + 1] == ',') ? close + 1 : find_byte(text, close + 1, ',');
    } else {
      std::size_t j = specials.next(i);
      if (j < n && p[j] != ',') {
        // Quotes or brackets inside an unquoted field: commas within them do not split.
        int depth = 0;
        bool quoted = false;
        for (; j < n; j = specials.next(j + 1)) {
          const std::uint8_t c = kClasses[static_cast<unsigned char>(p[j])];
          if (c == kComma) {
            if (depth == 0 && !quoted) break;
          } else if (c == kQuote) {
            quoted = !quoted;
          } else if (!quoted) {
            if (c == kOpen) ++depth;
            else if (depth > 0) --depth;
          }
        }
      }
      *w++ = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
      bracketed = i < j && opens_bracket(p[i]);
      next = j;
    }
    if (next >= n || (bracketed && stop_at_bracketed)) break;
    i = next + 1;
  }
  out.size_ = static_cast<std::size_t>(w - out.data_.get());
}

std::optional<std::int64_t> read_int_field(std::string_view v) {
  if (v.empty()) return std::nullopt;
  // from_chars takes a '-' but no '+'; "+-1" stays unreadable.
  std::string_view digits = v.front() == '+' ? v.substr(1) : v;
  if (!digits.empty() && (v.front() != '+' || (digits.front() >= '0' && digits.front() <= '9'))) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size()) return n;
  }
  auto d = parse_double(v);
  if (!d) return std::nullopt;
  if (std::isnan(*d)) return 0;
  // 2^63 is exactly representable; everything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (*d >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (*d <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*d);
}

std::optional<std::uint32_t> read_u32_field(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

namespace {

// The value of a hexadecimal digit, or 16 for any other byte.
constexpr std::array<std::uint8_t, 256> make_hex_digits() {
  std::array<std::uint8_t, 256> t{};
  t.fill(16);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<std::uint8_t>(10 + c);
  return t;
}
constexpr auto kHexDigits = make_hex_digits();

}  // namespace

std::uint32_t flags_field(std::string_view v) {
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  if (v.empty()) return 0;
  if (v.size() <= 8) {  // cannot overflow; a byte that is no digit sets bit 4 of `bad`
    std::uint32_t n = 0;
    unsigned bad = 0;
    for (char c : v) {
      const unsigned digit = kHexDigits[static_cast<unsigned char>(c)];
      bad |= digit;
      n = n * 16 + (digit & 15);
    }
    return (bad & 16) ? 0 : n;
  }
  std::uint64_t n = 0;
  for (char c : v) {
    const unsigned digit = kHexDigits[static_cast<unsigned char>(c)];
    if (digit == 16) return 0;
    n = n * 16 + digit;
    if (n > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

bool is_guid(std::string_view v) {
  if (v == kZeroGuid) return true;
  switch (v.empty() ? '\0' : v.front()) {
    case 'P': return v.starts_with("Player-") || v.starts_with("Pet-");
    case 'C': return v.starts_with("Creature-");
    case 'V': return v.starts_with("Vehicle-") || v.starts_with("Vignette-");
    case 'G': return v.starts_with("GameObject-");
    default: return false;
  }
}

std::optional<std::uint32_t> npc_id_of(std::string_view guid) {
  if (!guid.starts_with("Creature-") && !guid.starts_with("Vehicle-")) return std::nullopt;
  std::size_t start = 0;
  for (int part = 0; part < 5; ++part) {
    const std::size_t dash = guid.find('-', start);
    if (dash == std::string_view::npos) return std::nullopt;
    start = dash + 1;
  }
  const std::size_t end = guid.find('-', start);
  return u32_field(guid.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

namespace {

// The first byte at or after `i` that is not ASCII, or n.
inline std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (const std::uint64_t high = word & 0x8080808080808080ull)
        return i + static_cast<std::size_t>(std::countr_zero(high) / 8);  // the first in memory order
    }
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

#if defined(LK_HAVE_AVX2)
// The same, 64 bytes at a time, on processors that have AVX2.
__attribute__((target("avx2"))) std::size_t skip_ascii_avx2(const unsigned char* p, std::size_t i, std::size_t n) {
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) continue;
    const std::uint64_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
                               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b))} << 32;
    return i + static_cast<std::size_t>(std::countr_zero(high));
  }
  return skip_ascii(p, i, n);
}
#endif

inline std::size_t skip_ascii_fast(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(LK_HAVE_AVX2)
  if (kAvx2) return skip_ascii_avx2(p, i, n);
#endif
  return skip_ascii(p, i, n);
}

// The length of the longest valid prefix of `text`: ASCII runs are skipped a vector at a time
// and only the multibyte sequences between them are looked at.
std::size_t valid_prefix(const unsigned char* p, std::size_t n) {
  std::size_t bad = 0;
  for (std::size_t i = skip_ascii_fast(p, 0, n); i < n; i = skip_ascii_fast(p, i, n)) {
    const std::size_t len = utf8_sequence(p + i, n - i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
  return valid_prefix(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string_view valid_utf8(std::string_view text, std::string& scratch) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = valid_prefix(bytes, n);
  if (i == n) return text;
  scratch.assign(text.substr(0, i));
  while (i < n) {
    if (bytes[i] < 0x80) {
      const std::size_t run = skip_ascii(bytes, i, n);
      scratch.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(bytes + i, n - i, bad);
    if (len == 0) {
      scratch += "\xEF\xBF\xBD";
      i += bad;
    } else {
      scratch.append(text.substr(i, len));
      i += len;
    }
  }
  return scratch;
}

}  // namespace lk
