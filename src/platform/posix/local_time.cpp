#include "platform/local_time.h"

#include <ctime>

namespace lk::platform {

std::int32_t local_offset_at_utc(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

std::int32_t local_offset_at_local(std::int64_t local_minute) {
  // mktime reads the fields as local time; tm_isdst -1 lets the rules decide.
  std::time_t as_if_utc = static_cast<std::time_t>(local_minute * 60);
  std::tm fields{};
  if (gmtime_r(&as_if_utc, &fields) == nullptr) return 0;
  fields.tm_isdst = -1;
  const std::time_t utc = std::mktime(&fields);
  if (utc == static_cast<std::time_t>(-1)) return 0;
  return static_cast<std::int32_t>((local_minute * 60 - static_cast<std::int64_t>(utc)) / 60);
}

}  // namespace lk::platform
