// Local time by the system's own time-zone rules. Windows: the zone set in Windows, through its
// time-zone functions; a TZ variable (which Windows' C runtime would parse by rules of its own)
// changes nothing. Here: the C library's rules (TZ, else /etc/localtime).
#pragma once

#include <cstdint>

namespace lk::platform {

// Minutes east of UTC that local clocks show at a UTC instant (seconds since 1970).
std::int32_t local_offset_at_utc(std::int64_t unix_seconds);

// Minutes east of UTC in force at a local wall-clock time, given as minutes since 1970 of local
// time. In an hour that clocks repeat or skip, the system's rules pick one of the two offsets.
std::int32_t local_offset_at_local(std::int64_t local_minute);

}  // namespace lk::platform
