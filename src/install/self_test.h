// `larkspur --self-test`: checks of the parts most likely to break in a new build or on an
// unusual PC, one line each, then a summary with the version. The self-update runs a
// downloaded program this way and installs it only when it passes.
//
//   check line:   "ok  " or "FAIL", a space, the check's name, " ({detail})" when there is one
//   summary line: "self-test ok {version}" or "self-test FAILED {version}"
#pragma once

#include <functional>
#include <ostream>
#include <string_view>

#include "platform/libraries.h"

namespace lk {

struct SelfTestInputs {
  std::string_view combat_log;  // parsed with the built-in parser data; must give three pulls
  std::function<platform::LibraryCheck()> libraries;
};

// The built-in sample combat log and the system's library check.
SelfTestInputs built_in_self_test_inputs();

// Runs every check, even after a failure. 0 when all passed, 1 otherwise.
int run_self_test(std::ostream& out, const SelfTestInputs& inputs = built_in_self_test_inputs());

}  // namespace lk
