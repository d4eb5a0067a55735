/*
 * Reads typed values out of loosely shaped JSON with one rule throughout: a missing, null or
 * wrongly typed value gives nothing or JSON null, never an error. member is the entry point the
 * other readers build on, and read_decimal backs both the numbered entries and the item text.
 */
#include "game/addon_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/utc_time.h"

namespace lk {

const Json* member(const Json& table, std::string_view key) {
  if (!table.is_object()) return nullptr;
  auto it = table.find(key);
  if (it == table.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* member(const Json* table, std::string_view key) { return table ? member(*table, key) : nullptr; }

std::optional<std::int64_t> int_value(const Json* v) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Unsigned values above the signed maximum clamp to it instead of wrapping negative.
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isnan(d)) return 0;
    // 2^63 is exactly representable; everything at or above it saturates.
    if (d >= 9223372036854775808.0) return kMax;
    if (d <= -9223372036854775808.0) return kMin;
    // In range the value is truncated toward zero: -3.7 gives -3, 2.9 gives 2.
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return std::nullopt;
}

Json int_field(const Json& table, std::string_view key) {
  auto n = int_value(member(table, key));
  return n ? Json(*n) : Json(nullptr);
}

std::optional<std::string> text_value(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

Json text_field(const Json& table, std::string_view key) {
  auto s = text_value(member(table, key));
  return s ? Json(std::move(*s)) : Json(nullptr);
}

Json time_json(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds) return nullptr;
  auto text = utc_time_text(*unix_seconds);
  // Seconds the UTC formatter cannot render give null, the same as an absent field.
  return text ? Json(std::move(*text)) : Json(nullptr);
}

Json time_field(const Json& table, std::string_view key) { return time_json(int_value(member(table, key))); }

std::optional<double> finite_double(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  // Integers are read as doubles here, so very large ones lose precision.
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

Json double_field(const Json& table, std::string_view key) {
  auto d = finite_double(member(table, key));
  return d ? Json(*d) : Json(nullptr);
}

Json number_field(const Json& table, std::string_view key) {
  const Json* v = member(table, key);
  // Unlike int_field and double_field, the value keeps its stored type, integer or double.
  return v != nullptr && v->is_number() ? *v : Json(nullptr);
}

bool is_true(const Json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

std::vector<std::pair<std::int64_t, const Json*>> numbered_entries(const Json* v) {
  std::vector<std::pair<std::int64_t, const Json*>> out;
  if (v == nullptr) return out;
  if (v->is_array()) {
    out.reserve(v->size());
    std::int64_t n = 1;
    for (const auto& item : *v) out.emplace_back(n++, &item);
  } else if (v->is_object()) {
    // Keys such as "1" and "01" read alike; those keep their order in the object.
    std::vector<std::tuple<std::int64_t, std::size_t, const Json*>> found;
    for (const auto& [key, item] : v->items())
      if (auto n = read_decimal(key)) found.emplace_back(*n, found.size(), &item);
    std::sort(found.begin(), found.end());
    out.reserve(found.size());
    for (const auto& [n, position, item] : found) out.emplace_back(n, item);
  }
  return out;
}

Json item_string(std::string_view text) {
  const auto colon = text.find(':');
  const auto first = text.substr(0, colon);
  // For "1234:56:0" this gives item_id 1234 and enchant 56; for "abc" item_id 0 and no enchant.
  Json out = {{"item", std::string(text)}, {"item_id", read_decimal(first).value_or(0)}};
  if (colon != std::string_view::npos) {
    const auto rest = text.substr(colon + 1);
    // Without a further colon the whole remainder is read as the enchant.
    if (auto enchant = read_decimal(rest.substr(0, rest.find(':'))); enchant && *enchant != 0) out["enchant"] = *enchant;
  }
  return out;
}

std::optional<std::int64_t> read_decimal(std::string_view text) {
  // from_chars takes a leading minus but not a plus, so a plus is stripped here and "+-5" is
  // refused; "+42" gives 42.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text == "-") return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "12a" and values beyond 64 bits are both refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string revision_prefix(std::string_view kind, std::int64_t rev) {
  std::string prefix(kind);
  // Revision 0 or below gives the bare kind; kind "x" with revision 3 gives "x@3".
  if (rev >= 1) {
    prefix += '@';
    prefix += std::to_string(rev);
  }
  return prefix;
}

std::vector<std::string_view> split_all(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    // "a,,b" gives "a", "" and "b"; an empty text gives one empty piece.
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

}  // namespace lk
