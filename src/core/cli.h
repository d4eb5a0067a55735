// The command line: splitting (Windows rules), the link rule and option look-ups.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk {

// Splits a Windows command line the way the C runtime does: whitespace separates, double
// quotes group, 2n backslashes before a quote give n and toggle quoting, 2n+1 give n and a
// literal quote, "" inside quotes is a literal quote. The first argument (the program path)
// follows the simpler program-name rule and is kept; callers drop it.
std::vector<std::string> split_windows_command_line(std::string_view line);

// True when the argument, ASCII-lower-cased, begins with "larkspur://".
bool is_link(std::string_view arg);

class CommandLine {
 public:
  // `args` without the program path. The first link, if any, replaces the whole list.
  explicit CommandLine(std::vector<std::string> args);

  bool has(std::string_view option) const;
  // The argument after the first occurrence of `option`, when there is one.
  std::optional<std::string> value_after(std::string_view option) const;
  std::optional<std::string> link() const;
  const std::vector<std::string>& args() const { return args_; }

 private:
  std::vector<std::string> args_;
};

std::string version_text();  // "Larkspur 1.4.1\n"
std::string usage_text();

}  // namespace lk
