#include "combatlog/timestamp.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "combatlog/fields.h"

namespace lk {
namespace {

// Keeps every time and every difference of two times inside 64-bit milliseconds.
constexpr std::int64_t kMaxYear = 200'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "H" or "H.fraction" hours, no sign.
std::optional<double> offset_hours(std::string_view v) {
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::fixed);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return d;
}

std::optional<std::int32_t> parse_offset(std::string_view text) {
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  const std::size_t colon = text.find(':');
  auto hours = offset_hours(text.substr(0, colon));
  if (!hours) return std::nullopt;
  std::int64_t minutes = 0;
  if (colon != std::string_view::npos) {
    std::string_view m = text.substr(colon + 1);
    if (!m.empty() && m.front() == '+') m.remove_prefix(1);
    auto [end, ec] = std::from_chars(m.data(), m.data() + m.size(), minutes);
    if (m.empty() || ec != std::errc() || end != m.data() + m.size()) return std::nullopt;
  }
  const double total = static_cast<double>(minutes) + std::trunc(*hours * 60.0);
  if (!(std::abs(total) <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) return std::nullopt;
  return static_cast<std::int32_t>(sign * static_cast<std::int64_t>(total));
}

// Milliseconds from a fraction's digits by the weights 100, 10, 1; later digits add nothing.
std::optional<std::int64_t> fraction_ms(std::string_view v) {
  std::int64_t ms = 0;
  int weight = 100;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    ms += (c - '0') * weight;
    weight /= 10;
  }
  return ms;
}

// Splits `text` at `sep` into `parts`; returns the number of pieces, N + 1 meaning more than N.
template <std::size_t N>
std::size_t split(std::string_view text, char sep, std::array<std::string_view, N>& parts) {
  std::size_t count = 0;
  for (;;) {
    const std::size_t at = text.find(sep);
    if (count == N) return N + 1;
    parts[count++] = text.substr(0, at);
    if (at == std::string_view::npos) return count;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<TimeStamp> parse_time_stamp(std::string_view text, std::int32_t default_year) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view date = text.substr(0, space);
  std::string_view time = text.substr(space + 1);

  std::array<std::string_view, 3> d;
  const std::size_t date_parts = split(date, '/', d);
  if (date_parts < 2 || date_parts > 3) return std::nullopt;
  auto month = u32_field(d[0]);
  auto day = u32_field(d[1]);
  std::int64_t year = default_year;
  if (date_parts == 3) {
    auto y = u32_field(d[2]);
    if (!y) return std::nullopt;
    year = *y < 100 ? *y + 2000 : *y;
  }

  TimeStamp out;
  const std::size_t sign = time.find_first_of("+-");
  if (sign != std::string_view::npos) {
    out.explicit_offset_min = parse_offset(time.substr(sign));
    time = time.substr(0, sign);
  }
  std::array<std::string_view, 3> t;
  if (split(time, ':', t) != 3) return std::nullopt;
  std::string_view sec_text = t[2];
  std::string_view frac_text;
  if (const std::size_t dot = sec_text.find('.'); dot != std::string_view::npos) {
    frac_text = sec_text.substr(dot + 1);
    sec_text = sec_text.substr(0, dot);
  }
  auto hour = u32_field(t[0]);
  auto minute = u32_field(t[1]);
  auto second = u32_field(sec_text);
  auto ms = fraction_ms(frac_text);
  if (!month || !day || !hour || !minute || !second || !ms) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  if (year > kMaxYear) return std::nullopt;

  const std::int64_t days = days_from_civil(year, *month, *day);
  out.local_ms = ((*hour * 3600 + *minute * 60 + *second) + days * 86400) * 1000 + *ms;
  return out;
}

LocalOffsetFn system_local_offset() {
  return [minute = std::numeric_limits<std::int64_t>::min(), offset = std::int32_t{0}](std::int64_t local_ms) mutable {
    const std::int64_t this_minute = floor_div(local_ms, 60000);
    if (this_minute == minute) return offset;
    minute = this_minute;

    const std::int64_t secs = this_minute * 60;
    std::int64_t days = floor_div(secs, 86400);
    const std::int64_t of_day = secs - days * 86400;
    // Civil date from days (the inverse of days_from_civil).
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    std::int64_t y = yoe + era * 400 + (m <= 2);
    // The system's rules reach only so far; far dates use the nearest year they know.
    y = std::clamp<std::int64_t>(y, 1902, 9999);

    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = static_cast<int>(of_day / 3600);
    tm.tm_min = static_cast<int>(of_day / 60 % 60);
    tm.tm_isdst = -1;
    const std::time_t utc = std::mktime(&tm);
    if (utc == static_cast<std::time_t>(-1)) {
      offset = 0;
    } else {
      const std::int64_t local = (days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400) + of_day;
      offset = static_cast<std::int32_t>(floor_div(local - static_cast<std::int64_t>(utc), 60));
    }
    return offset;
  };
}

}  // namespace lk
