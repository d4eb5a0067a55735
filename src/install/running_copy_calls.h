// The two calls into a copy of Larkspur that already runs (through its local server, found by
// control.json) that installing and uninstalling need. The entry passes them in.
#pragma once

#include <functional>
#include <string>

namespace lk {

struct RunningCopyCalls {
  // Asks the running copy to quit and waits until it has gone (or did not answer).
  std::function<void()> ask_to_quit;
  // Hands a larkspur:// link to the running copy once; whether it arrived does not matter.
  std::function<void(const std::string& link)> forward_link;
};

}  // namespace lk
