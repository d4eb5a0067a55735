// The status snapshot the engine publishes for the page and the tray.
#pragma once

#include <optional>
#include <string>

namespace lk {

struct Status {
  std::string phase;
  std::optional<std::string> last_error;
};

}  // namespace lk
