// An engine driven by hand: a fake clock, one fake WoW: Forever client in the sandbox, no
// game running unless a test says so, devsite as the website and dialogs answered by a script that records them.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "engine/engine.h"
#include "site/outbox.h"
#include "site/secrets.h"
#include "support/devsite.h"
#include "support/game_tree.h"
#include "support/sandbox.h"

namespace lk::test {

inline const std::string kEngineKey = "lkp_" + std::string(40, 'k') + "Q-_";

// No processes, or a game of unknown folder once `wow_running` is set.
class FakeProcesses : public ProcessSource {
 public:
  std::optional<std::vector<platform::ProcessEntry>> list() const override {
    std::vector<platform::ProcessEntry> out;
    if (wow_running) out.push_back({.pid = 1, .name = "Wow.exe", .command_line = {}});
    return out;
  }
  std::optional<std::filesystem::path> executable(std::uint32_t) const override { return std::nullopt; }
  std::optional<std::vector<std::string>> environment(std::uint32_t) const override { return std::nullopt; }
  bool wow_running = false;
};

class EngineFixture : public Sandbox {
 protected:
  static constexpr std::int64_t kT = 1800000000;  // the fake clock's start

  void SetUp() override {
    Sandbox::SetUp();
    site_ = std::make_unique<DevSite>(root_ / "site", std::vector<std::string>{"--key", kEngineKey});
    const auto root = make_dirs(root_ / "World of Warcraft");
    client_.root = root;
    client_.dir = make_client(root, "_forever_");
    client_.folder = "_forever_";
    client_.flavor = Flavor::Forever;
    client_.flavor_source = "test";
    Settings settings;
    settings.api_base = site_->base();
    settings.install_lk_stats = false;  // no addon installs unless a test wants them
    settings.install_lk_speed = false;
    ctx_.settings.set(settings);
    auto [sender, receiver] = make_command_channel();
    ctx_.commands.set(sender);
    receiver_.emplace(std::move(receiver));

    answer_dialogs_with("dialog.sh",
                        "printf '%s|%s\\n' \"$1\" \"$2\" >> \"$d/dialogs\"\n"
                        "[ \"$1\" = question ] && [ \"$(cat \"$d/answer\" 2>/dev/null)\" != yes ] && exit 1\nexit 0\n");
  }

  // Every box runs this shell script (kind and text as $1 and $2, $d the sandbox folder).
  void answer_dialogs_with(const std::string& name, const std::string& body) {
    const auto script = root_ / name;
    write(script, "#!/bin/sh\nd=\"$(dirname \"$0\")\"\n" + body);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    env_.set("LK_DIALOG_COMMAND", script.string());
  }

  void TearDown() override {
    engine_.reset();
    site_.reset();
    Sandbox::TearDown();
  }

  EngineDeps deps() {
    return {[this] { return now_; }, [this](const Settings&) { return std::vector<Client>{client_}; }, &processes_,
            [this](std::string_view page) { opened_.emplace_back(page); }, {},
            [this] { return now_ * 1000; }, log_read_budget_};
  }

  Engine& engine() {
    if (!engine_) engine_ = std::make_unique<Engine>(ctx_, std::move(*receiver_), deps());
    return *engine_;
  }

  // Drops the engine after saving its state, as a restart would; the next engine() is new.
  void restart() {
    engine_->save_state_now();
    engine_.reset();
    auto [sender, receiver] = make_command_channel();
    ctx_.commands.set(sender);
    receiver_.emplace(std::move(receiver));
  }

  void pair() { ASSERT_TRUE(set_secret(kUploadKeySecret, kEngineKey)); }

  // The LK-Stats saved file of the client, written with the given last-write time.
  std::filesystem::path saved_file() const {
    return client_.dir / "WTF" / "Account" / "ACCOUNT1" / "SavedVariables" / "LK-Stats.lua";
  }
  void write_saved(const std::string& text, std::int64_t mtime) { write_at(saved_file(), text, mtime); }

  static void write_at(const std::filesystem::path& file, const std::string& text, std::int64_t mtime) {
    write(file, text);
    std::filesystem::last_write_time(
        file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(mtime))));
  }

  std::size_t queued() const { return list_outbox(outbox_dir()).value().size(); }
  // Every box shown so far, as "{info or question}|{text}" lines.
  std::string dialogs() const { return read(root_ / "dialogs"); }

  std::unique_ptr<DevSite> site_;
  Client client_;
  AppContext ctx_;
  std::optional<CommandReceiver> receiver_;
  FakeProcesses processes_;
  std::int64_t now_ = kT;
  std::uint64_t log_read_budget_ = kTailReadBudget;
  std::vector<std::string> opened_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace lk::test
