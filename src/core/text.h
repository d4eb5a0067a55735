// Small text helpers shared by the modules that read what people type or paste.
#pragma once

#include <string>
#include <string_view>

#include "core/ascii.h"

namespace lk {

// Without white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

}  // namespace lk
