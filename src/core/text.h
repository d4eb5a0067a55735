// Small text helpers shared by the modules that read what people type or paste.
#pragma once

#include <string>
#include <string_view>

namespace lk {

// Without white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

std::string ascii_lower(std::string_view text);

}  // namespace lk
