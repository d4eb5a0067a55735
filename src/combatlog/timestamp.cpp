#include "combatlog/timestamp.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "combatlog/fields.h"
#include "platform/local_time.h"

namespace lk {
namespace {

// Keeps every time and every difference of two times inside 64-bit milliseconds.
constexpr std::int64_t kMaxYear = 200'000'000;
// The last year a date may name: the calendars that show the pulls (the page's, the
// website's "%Y" texts) end there.
constexpr std::int64_t kLastWrittenYear = 9999;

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

// Reads a time stamp left to right. Each number is the unsigned 32-bit field rule: digits,
// with an optional leading '+' in the date only (in the time a sign starts the offset).
class StampReader {
 public:
  explicit StampReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool number(std::uint32_t& out, bool plus_allowed) {
    if (plus_allowed && p_ < end_ && *p_ == '+') ++p_;
    const char* start = p_;
    std::uint64_t v = 0;
    for (; p_ < end_ && static_cast<unsigned>(*p_ - '0') < 10; ++p_) {
      v = v * 10 + static_cast<unsigned>(*p_ - '0');
      if (v > 0xFFFFFFFFu) return false;
    }
    out = static_cast<std::uint32_t>(v);
    return p_ != start;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // Milliseconds from a fraction's digits by the weights 100, 10, 1; later digits add nothing.
  std::int64_t fraction_ms() {
    std::int64_t ms = 0;
    for (const int weight : {100, 10, 1}) {
      if (p_ == end_ || static_cast<unsigned>(*p_ - '0') >= 10) return ms;
      ms += (*p_++ - '0') * weight;
    }
    while (p_ < end_ && static_cast<unsigned>(*p_ - '0') < 10) ++p_;
    return ms;
  }
  bool at_end() const { return p_ == end_; }
  bool at_sign() const { return p_ != end_ && (*p_ == '+' || *p_ == '-'); }
  std::string_view rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }

 private:
  const char* p_;
  const char* end_;
};

// Milliseconds into the day of the usual "HH:MM:SS.mmm", with three to six fraction digits
// (later ones add nothing), or nothing for any other shape (which the general reading below
// handles).
std::optional<std::int64_t> usual_time_ms(std::string_view t) {
  if (t.size() < 12 || t.size() > 15 || t[2] != ':' || t[5] != ':' || t[8] != '.') return std::nullopt;
  int d[9];
  constexpr int kDigitAt[9] = {0, 1, 3, 4, 6, 7, 9, 10, 11};
  for (int k = 0; k < 9; ++k) {
    d[k] = t[static_cast<std::size_t>(kDigitAt[k])] - '0';
    if (d[k] < 0 || d[k] > 9) return std::nullopt;
  }
  for (std::size_t k = 12; k < t.size(); ++k)
    if (static_cast<unsigned>(t[k] - '0') > 9) return std::nullopt;
  const int hour = d[0] * 10 + d[1], minute = d[2] * 10 + d[3], second = d[4] * 10 + d[5];
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return (hour * 3600 + minute * 60 + second) * std::int64_t{1000} + d[6] * 100 + d[7] * 10 + d[8];
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (the inverse of
// days_from_civil).
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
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

std::int32_t latest_year_not_after(unsigned month, unsigned day, std::int64_t ms_of_day, std::int64_t limit_local_ms) {
  const std::int64_t year =
      std::clamp<std::int64_t>(civil_from_days(floor_div(limit_local_ms, 86'400'000)).year, 1, kMaxYear);
  const std::int64_t at = days_from_civil(year, month, day) * 86'400'000 + ms_of_day;
  return static_cast<std::int32_t>(at > limit_local_ms ? year - 1 : year);
}

std::optional<TimeStamp> TimeStampReader::read(std::string_view text, std::int32_t default_year) {
  // The same date and second as the last line, with the same text after the fraction: only the
  // fraction's digits are new.
  const std::size_t known = second_text_.size();
  if (known != 0 && default_year == date_default_year_ && text.size() >= known &&
      same_text(text.substr(0, known), second_text_)) {
    StampReader r(text.substr(known));
    const std::int64_t ms = r.fraction_ms();
    if (same_text(r.rest(), after_fraction_)) {
      TimeStamp out;
      out.local_ms = *date_ * 86'400'000 + second_ms_ + ms;
      out.explicit_offset_min = after_fraction_offset_;
      out.year_given = date_year_given_;
      out.month = date_month_;
      out.day = date_day_;
      return out;
    }
  }
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view date(text.data(), space);
  if (!date_ || !same_text(date, date_text_) || default_year != date_default_year_) {
    date_.reset();
    second_text_.clear();
    StampReader r(date);
    std::uint32_t month = 0, day = 0, year = 0;
    if (!r.number(month, true) || !r.take('/') || !r.number(day, true)) return std::nullopt;
    std::int64_t full_year = default_year;
    const bool year_given = r.take('/');
    if (year_given) {
      if (!r.number(year, true)) return std::nullopt;
      full_year = year < 100 ? year + 2000 : year;
    }
    if (!r.at_end() || month < 1 || month > 12 || day < 1 || day > 31 || full_year > kLastWrittenYear) return std::nullopt;
    date_text_.assign(date);
    date_default_year_ = default_year;
    date_ = days_from_civil(full_year, month, day);
    date_year_given_ = year_given;
    date_month_ = static_cast<std::uint8_t>(month);
    date_day_ = static_cast<std::uint8_t>(day);
  }

  TimeStamp out;
  out.year_given = date_year_given_;
  out.month = date_month_;
  out.day = date_day_;
  const std::string_view time(text.data() + space + 1, text.size() - space - 1);
  if (auto ms = usual_time_ms(time)) {
    out.local_ms = *date_ * 86'400'000 + *ms;
    second_text_.assign(text.substr(0, space + 1 + 9));
    second_ms_ = *ms - *ms % 1000;
    after_fraction_.clear();
    after_fraction_offset_.reset();
    return out;
  }
  StampReader r(time);
  std::uint32_t hour = 0, minute = 0, second = 0;
  if (!r.number(hour, false) || !r.take(':') || !r.number(minute, false) || !r.take(':') ||
      !r.number(second, false))
    return std::nullopt;
  const bool fraction = r.take('.');
  const std::size_t second_end = time.size() - r.rest().size();
  std::int64_t ms = 0;
  if (fraction) ms = r.fraction_ms();
  const std::string_view after = r.rest();
  if (r.at_sign()) out.explicit_offset_min = parse_offset(after);
  else if (!r.at_end()) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::int64_t of_second = (hour * 3600 + minute * 60 + second) * std::int64_t{1000};
  out.local_ms = *date_ * 86'400'000 + of_second + ms;
  if (fraction) {
    second_text_.assign(text.substr(0, space + 1 + second_end));
    second_ms_ = of_second;
    after_fraction_.assign(after);
    after_fraction_offset_ = out.explicit_offset_min;
  }
  return out;
}

namespace {

// The system's offset at the start of one local minute (minutes since 1970, as if local were UTC).
std::int32_t system_offset_at(std::int64_t local_minute) {
  const std::int64_t secs = local_minute * 60;
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t of_day = secs - days * 86400;
  const auto [year, m, d] = civil_from_days(days);
  // The system's rules reach only so far; far dates use the nearest year they know.
  const std::int64_t y = std::clamp<std::int64_t>(year, 1902, 9999);

  const std::int64_t local = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 + of_day;
  return platform::local_offset_at_local(floor_div(local, 60));
}

}  // namespace

LocalOffsetFn system_local_offset() {
  // Asking the system costs microseconds, so answers are kept for the last hour asked about:
  // an hour whose first and last minutes agree has no change of offset inside it. An hour with
  // a change (daylight saving starts or ends) is answered minute by minute.
  // The kept answer covers local times from `from_ms` up to (not including) `to_ms`.
  return [from_ms = std::int64_t{0}, to_ms = std::int64_t{0}, offset = std::int32_t{0}](std::int64_t local_ms) mutable {
    if (local_ms >= from_ms && local_ms < to_ms) return offset;
    const std::int64_t this_minute = floor_div(local_ms, 60000);
    const std::int64_t this_hour = floor_div(this_minute, 60);
    const std::int32_t first = system_offset_at(this_hour * 60);
    if (first == system_offset_at(this_hour * 60 + 59)) {
      from_ms = this_hour * 3'600'000;
      to_ms = from_ms + 3'600'000;
      offset = first;
    } else {
      from_ms = this_minute * 60'000;
      to_ms = from_ms + 60'000;
      offset = system_offset_at(this_minute);
    }
    return offset;
  };
}

}  // namespace lk
