#include "app/running_copy_calls.h"

#include "core/json_io.h"
#include "core/running_copy.h"

namespace lk {

RunningCopyCalls running_copy_calls() {
  return {.ask_to_quit = [] { ask_running_to_quit(); },
          .forward_link = [](const std::string& link) {
            (void)forward_to_running("/api/forward", Json{{"args", Json::array({link})}});
          }};
}

}  // namespace lk
