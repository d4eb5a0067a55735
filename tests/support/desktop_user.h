// A user account of its own for one test: HOME and the XDG folders in the sandbox, no desktop
// session, and every message box and question answered by a script that keeps what it was
// shown (questions take the answers given to answer(), in order; no answer is no).
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.h"

namespace lk::test {

class DesktopUser : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    user_ = root_ / "user";
    data_home_ = user_ / ".local" / "share";
    config_home_ = user_ / ".config";
    std::filesystem::create_directories(data_home_);
    std::filesystem::create_directories(config_home_);
    env_.set("HOME", user_.string());
    env_.set("XDG_DATA_HOME", data_home_.string());
    env_.set("XDG_CONFIG_HOME", config_home_.string());
    env_.unset("DISPLAY");
    env_.unset("WAYLAND_DISPLAY");
    env_.unset("LD_PRELOAD");
    const auto script = root_ / "dialog.sh";
    write(script,
          "#!/bin/sh\n"
          "d=\"$(dirname \"$0\")/dialogs\"; mkdir -p \"$d\"\n"
          "n=$(ls \"$d\" | wc -l)\n"
          "printf '%s' \"$2\" > \"$d/$(printf %03d \"$n\")-$1\"\n"
          "[ \"$1\" = question ] || exit 0\n"
          "q=$(ls \"$d\" | grep -c question)\n"
          "[ \"$(sed -n \"${q}p\" \"$(dirname \"$0\")/answers\" 2>/dev/null)\" = yes ]\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    env_.set("LK_DIALOG_COMMAND", script.string());
  }

  void answer(const std::vector<std::string>& answers) {
    std::string text;
    for (const auto& a : answers) text += a + "\n";
    write(root_ / "answers", text);
  }

  // Each dialog shown so far, in order: its kind ("info" or "question") and text.
  std::vector<std::pair<std::string, std::string>> dialogs() const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "dialogs", ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : files) out.emplace_back(f.filename().string().substr(4), read(f));
    return out;
  }

  std::filesystem::path user_, data_home_, config_home_;
};

}  // namespace lk::test
