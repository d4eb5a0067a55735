// Times as the website reads them: whole seconds since 1970 written as UTC text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lk {

// "%Y-%m-%dT%H:%M:%SZ" in UTC; nothing for times outside the years 1 to 9999.
std::optional<std::string> utc_time_text(std::int64_t unix_seconds);

// The system clock in whole seconds since 1970.
std::int64_t unix_now();

}  // namespace lk
