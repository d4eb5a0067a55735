// Looks at the activity log's recent lines written since the watch was made.
#pragma once

#include <string>
#include <vector>

#include "core/log.h"

namespace lk::test {

class LogWatch {
 public:
  LogWatch() { lk::log(LogLevel::Info, marker_); }

  // Lines logged after construction.
  std::vector<std::string> lines() const {
    auto all = recent_lines();
    std::vector<std::string> out;
    bool after = false;
    for (auto& line : all) {
      if (after) out.push_back(line);
      else if (line.ends_with(marker_)) after = true;
    }
    return out;
  }
  bool saw(const std::string& text) const {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::string marker_ = "-- log watch " + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + " " +
                        std::to_string(++counter());
  static int& counter() {
    static int n = 0;
    return n;
  }
};

}  // namespace lk::test
