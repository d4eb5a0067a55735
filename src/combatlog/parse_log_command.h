// `larkspur --parse-log FILE`: what the program would send for one combat log. Parses the whole
// file with the home folder's parser data and clock skew, prints each pull-summary upload as
// indented JSON on `out` and a count line on `err`. Saves nothing.
#pragma once

#include <ostream>
#include <string>

namespace lk {

// 0, or 2 when the file cannot be read.
int run_parse_log(const std::string& file, std::ostream& out, std::ostream& err);

}  // namespace lk
