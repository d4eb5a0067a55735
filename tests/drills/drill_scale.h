// How long a drill runs: a quick pass inside ./dev test, the full length under ./dev drills
// (LK_DRILLS=full).
#pragma once

#include <cstdlib>
#include <string_view>

namespace lk::test {

inline bool full_drills() {
  const char* v = std::getenv("LK_DRILLS");
  return v != nullptr && std::string_view(v) == "full";
}

inline int drill_rounds(int quick, int full) { return full_drills() ? full : quick; }

}  // namespace lk::test
