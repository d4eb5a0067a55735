// The small reading rules of combat log text: splitting an event's fields, numbers, unit
// flags and GUIDs. Everything here works on slices of the caller's line and never allocates,
// except split_fields growing its reused span list.
//
// Field grammar (after the event name and its comma):
//   fields   := field ("," field)*          a trailing comma gives one more, empty field
//   field    := '"' chars ['"' dropped*]    quoted: the value stops at the next '"'; anything
//                                           up to the next comma is dropped
//             | unquoted                    runs to the next comma outside '"' and outside
//                                           brackets ('(' '[' open, ')' ']' close); kept whole
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace lk {

// Positions into the text handed to split_fields; kept as offsets so one list serves every line.
struct FieldSpan {
  std::uint32_t begin;
  std::uint32_t end;
};

enum class SplitUntil {
  End,
  // Stops after the first field whose value begins with '(' or '['.
  FirstBracketed,
};

// The fields of one line. The storage grows to the longest line seen and is reused.
class FieldSpans {
 public:
  std::size_t size() const { return size_; }
  const FieldSpan& operator[](std::size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }

 private:
  friend void split_fields(std::string_view text, FieldSpans& out, SplitUntil until);
  std::unique_ptr<FieldSpan[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Replaces `out` with the fields of `text`, all of them or those up to `until`. `text` is at
// most 4 GiB.
void split_fields(std::string_view text, FieldSpans& out, SplitUntil until = SplitUntil::End);

// Equality of two texts, compared in place eight bytes at a time (the last eight overlapping):
// the names, GUIDs and dates compared on every line are short, and a call costs more.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  std::uint64_t x, y;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a.data() + n - 8, 8);
  std::memcpy(&y, b.data() + n - 8, 8);
  return x == y;
}

// A text field is absent when it is empty or exactly "nil".
inline bool text_present(std::string_view v) { return !v.empty() && v != "nil"; }
inline std::optional<std::string_view> text_field(std::string_view v) {
  if (!text_present(v)) return std::nullopt;
  return v;
}

// The number readers below take the usual short forms in place and call these for the rest.
std::optional<std::int64_t> read_int_field(std::string_view v);
std::optional<std::uint32_t> read_u32_field(std::string_view v);

// Integer fields: a decimal signed 64-bit integer (an optional sign), else a floating-point
// number truncated toward zero (NaN gives 0, out-of-range values saturate); else absent.
inline std::optional<std::int64_t> int_field(std::string_view v) {
  const std::size_t at = !v.empty() && v.front() == '-' ? 1 : 0;
  if (v.size() > at && v.size() - at <= 18) {  // at most 18 digits cannot overflow
    std::int64_t n = 0;
    for (std::size_t k = at; k < v.size(); ++k) {
      const unsigned digit = static_cast<unsigned>(v[k] - '0');
      if (digit > 9) return read_int_field(v);
      n = n * 10 + digit;
    }
    return at ? -n : n;
  }
  return read_int_field(v);
}
inline std::int64_t amount_field(std::string_view v) { return int_field(v).value_or(0); }

// Unsigned 32-bit fields: digits with an optional leading '+'; a lone sign is not a number.
inline std::optional<std::uint32_t> u32_field(std::string_view v) {
  if (!v.empty() && v.size() <= 9) {  // at most nine digits cannot overflow
    std::uint32_t n = 0;
    for (const char c : v) {
      const unsigned digit = static_cast<unsigned>(c - '0');
      if (digit > 9) return read_u32_field(v);
      n = n * 10 + digit;
    }
    return n;
  }
  return read_u32_field(v);
}

// Unit flags: hexadecimal with an optional 0x or 0X prefix; anything unreadable is 0.
std::uint32_t flags_field(std::string_view v);

namespace unit_flags {
inline constexpr std::uint32_t kGroup = 0x7;            // mine, party or raid
inline constexpr std::uint32_t kGroupOrFriendly = 0x17;  // the same plus friendly reaction
inline constexpr std::uint32_t kPlayer = 0x400;
inline constexpr std::uint32_t kPetOrGuardian = 0x3000;

// In the player's group and a player.
inline bool group_player(std::uint32_t f) { return (f & kGroup) != 0 && (f & kPlayer) != 0; }
}  // namespace unit_flags

inline constexpr std::string_view kZeroGuid = "0000000000000000";

bool is_guid(std::string_view v);

// The NPC id of a "Creature-" or "Vehicle-" GUID: its sixth dash-separated part.
std::optional<std::uint32_t> npc_id_of(std::string_view guid);

// Invalid UTF-8 sequences replaced by U+FFFD (one per maximal invalid subpart, as WHATWG
// decoders do). Returns `text` itself when it is valid, else the repaired copy in `scratch`.
std::string_view valid_utf8(std::string_view text, std::string& scratch);
// The length of the longest prefix of `text` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view text);

}  // namespace lk
