// A fuzz target's own checks: a broken promise aborts, so the fuzzer keeps the input.
#pragma once

#include <cstdlib>

#include <fmt/format.h>

namespace lk_fuzz {

inline void check(bool ok, const char* what) {
  if (!ok) {
    fmt::print(stderr, "broken: {}\n", what);
    std::abort();
  }
}

}  // namespace lk_fuzz
