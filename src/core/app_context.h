// The one record every thread shares. Each member has its own lock, held only to copy a
// value in or out; no code holds two of them at once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/commands.h"
#include "core/disk.h"
#include "core/locked.h"
#include "core/settings.h"
#include "core/status.h"

namespace lk {

struct AppContext {
  Locked<Status> status;                           // written by the engine
  Locked<std::optional<std::string>> page_address;  // written by the page server at start
  Locked<Settings> settings;
  Locked<std::optional<CommandSender>> commands;
  std::atomic<bool> quit_requested{false};
  // Starts the uninstall on a thread of its own. Set by the entry before any other thread
  // starts and only read afterwards; empty in builds and tests without the installer.
  std::function<void()> start_uninstall;
  // Lets go of the single-instance lock, so that an uninstall inside this copy can remove the
  // lock file with the home folder. Set and read like start_uninstall.
  std::function<void()> release_instance_lock;
  // Where the program's own files are written: the system's disk, or a failing one in tests.
  // Set, like the two above, before any other thread starts; never null.
  Disk* disk = &system_disk();

  // Serialises read-change-save sequences on the settings (see update_settings). Held across
  // the settings file write on purpose: it guards the sequence, not the shared copy.
  std::mutex settings_writer;

  // Sends to the engine; dropped silently when there is no engine (yet, or any more).
  void send(Command c) {
    auto sender = commands.get();
    if (sender) sender->send(std::move(c));
  }
};

}  // namespace lk
