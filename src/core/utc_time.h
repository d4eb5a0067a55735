// Times as the website reads them: whole seconds since 1970 written as UTC text; and the same
// instants on local clocks, for texts shown to the user.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace lk {

// "%Y-%m-%dT%H:%M:%SZ" in UTC; nothing for times outside the years 1 to 9999.
std::optional<std::string> utc_time_text(std::int64_t unix_seconds);

// The local calendar time of an instant by the system's time-zone rules (on Windows the zone set
// in Windows, whatever a TZ variable says), for formatting with "%H:%M" and the like.
std::tm local_tm(std::int64_t unix_seconds);

// The system clock in whole seconds since 1970.
std::int64_t unix_now();

}  // namespace lk
