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

// UTF-8 text lower-cased by Unicode's simple case mapping over the scripts of the game's
// character and realm names: Basic Latin, Latin-1 Supplement, Latin Extended-A, Latin
// Extended Additional, Greek and Cyrillic (their capitals with a one-character lower case).
// Other characters, and bytes that are not UTF-8, are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace lk
