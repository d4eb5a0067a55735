// Combat log time stamps: "M/D[/Y] H:M:S[.fraction][offset]", in the local time of the PC
// that wrote the log unless an explicit offset follows the time ("-5", "+5:30", "-4.5").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lk {

// Minutes to subtract from a local time (milliseconds since 1970 as if local were UTC) to get
// UTC: the offset of the time zone in force at that local time, daylight saving included.
using LocalOffsetFn = std::function<std::int32_t(std::int64_t local_ms)>;

// The offset from this computer's time-zone rules. The returned function remembers the last
// minute it was asked about, so one per parser keeps a log's lines cheap.
LocalOffsetFn system_local_offset();

struct TimeStamp {
  std::int64_t local_ms = 0;
  std::optional<std::int32_t> explicit_offset_min;  // a readable offset written after the time
  bool year_given = false;  // false: the date had no year and `default_year` served
  std::uint8_t month = 0;
  std::uint8_t day = 0;
};

// Reads time stamps, remembering the last date read (a log's lines share one for hours) and
// the last second read with what followed its fraction (the lines of one second share all
// but the fraction's digits).
class TimeStampReader {
 public:
  // Nothing when the text is not a time stamp the parser accepts. `default_year` serves dates
  // without a year. Years below 100 have 2000 added; years beyond 9999 are not accepted.
  std::optional<TimeStamp> read(std::string_view text, std::int32_t default_year);

 private:
  std::string date_text_;
  std::int32_t date_default_year_ = 0;
  std::optional<std::int64_t> date_;  // days since 1970 of date_text_
  bool date_year_given_ = false;
  std::uint8_t date_month_ = 0;
  std::uint8_t date_day_ = 0;
  // The last time stamp read that had a fraction: its text up to and including the '.', the
  // milliseconds of its second, and the text after the fraction's digits with the offset it
  // gave. Empty while none is known, and whenever the date is read again.
  std::string second_text_;
  std::int64_t second_ms_ = 0;
  std::string after_fraction_;
  std::optional<std::int32_t> after_fraction_offset_;
};

// The year in which `month`/`day` at `ms_of_day` (local) is the latest time not after
// `limit_local_ms`. Dates past a month's end run on into the next month, as days_from_civil's.
std::int32_t latest_year_not_after(unsigned month, unsigned day, std::int64_t ms_of_day, std::int64_t limit_local_ms);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1-12; a day past
// the month's end runs on into the next month).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace lk
