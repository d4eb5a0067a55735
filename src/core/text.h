// Small text helpers shared by the modules that read what people type or paste.
#pragma once

#include <string>
#include <string_view>

#include "core/ascii.h"

namespace lk {

// Without white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

// Without Unicode white space (such as no-break spaces, which text copied from a web page may
// carry) at both ends of UTF-8 text. Bytes that are not UTF-8 are kept.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace lk
