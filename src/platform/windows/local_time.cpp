#include "platform/windows/win.h"  // first: the system headers need windows.h

#include <algorithm>

#include "platform/local_time.h"

namespace lk::platform {
namespace {

// FILETIME counts 100-nanosecond steps from 1601; SYSTEMTIME reaches the years 1601 to 30827.
constexpr std::int64_t kEpochFrom1601 = 11644473600;
constexpr std::int64_t kLatest = 910692730085;  // seconds since 1970 at the end of 30827

bool to_system_time(std::int64_t unix_seconds, SYSTEMTIME& out) {
  const std::int64_t t = std::clamp<std::int64_t>(unix_seconds, -kEpochFrom1601, kLatest);
  const auto ticks = static_cast<std::uint64_t>(t + kEpochFrom1601) * 10000000u;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return FileTimeToSystemTime(&ft, &out) != 0;
}

std::int64_t from_system_time(const SYSTEMTIME& st) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000u) - kEpochFrom1601;
}

// The zone's rules for one year: its standard and daylight bias and change dates.
bool zone_for_year(WORD year, TIME_ZONE_INFORMATION& zone) {
  return GetTimeZoneInformationForYear(year, nullptr, &zone) != 0;
}

}  // namespace

std::int32_t local_offset_at_utc(std::int64_t unix_seconds) {
  SYSTEMTIME utc{}, local{};
  TIME_ZONE_INFORMATION zone{};
  if (!to_system_time(unix_seconds, utc) || !zone_for_year(utc.wYear, zone) ||
      !SystemTimeToTzSpecificLocalTime(&zone, &utc, &local))
    return 0;
  return static_cast<std::int32_t>((from_system_time(local) - from_system_time(utc)) / 60);
}

std::int32_t local_offset_at_local(std::int64_t local_minute) {
  SYSTEMTIME local{}, utc{};
  TIME_ZONE_INFORMATION zone{};
  if (!to_system_time(local_minute * 60, local) || !zone_for_year(local.wYear, zone) ||
      !TzSpecificLocalTimeToSystemTime(&zone, &local, &utc))
    return 0;
  return static_cast<std::int32_t>((from_system_time(local) - from_system_time(utc)) / 60);
}

}  // namespace lk::platform
