// The one-shot commands: options that print or act once and end the process. Their table is
// the only list of them; the entry reads from it which command runs, in which order, and
// whether the command writes to the console.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/cli.h"

namespace lk {

// Where a one-shot command writes: the process's standard streams, or a test's.
struct Console {
  std::ostream& out;
  std::ostream& err;
};

struct OneShot {
  std::string_view option;
  // Takes the next argument as its file, and counts only when there is one: as the last
  // argument the option is ignored.
  bool takes_file;
  // Writes to the console. The Windows program has no console of its own and attaches to the
  // one it was started from when any printing option is present, before a command runs.
  bool prints;
  // Returns the exit code; `file` is empty for a command without one.
  int (*run)(const CommandLine& cmd, const std::string& file, const Console& console);
};

// Every one-shot command, in the order they are tried.
std::span<const OneShot> one_shots();

struct ChosenOneShot {
  const OneShot* shot;
  std::string file;
};

// The first command of the table that `cmd` asks for; none means a normal run (or the
// self-install path).
std::optional<ChosenOneShot> chosen_one_shot(const CommandLine& cmd);

// Whether `cmd` holds the option of a printing command, even one that will not run.
bool wants_console(const CommandLine& cmd);

}  // namespace lk
