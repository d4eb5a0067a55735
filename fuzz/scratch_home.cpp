// Linked into every target: its home folder is its scratch folder from the start, so nothing
// the code under test logs or keeps reaches the home folder of whoever runs it.
#include "scratch.h"

namespace {

[[maybe_unused]] const bool home_in_scratch = !lk_fuzz::scratch().empty();

}  // namespace
