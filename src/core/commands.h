// The command channel into the engine: unbounded, many senders, one receiver (the engine
// thread). A command sent after the receiver has gone is dropped silently.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace lk {

namespace command {
struct UploadNow {};
struct Rescan {};
struct SettingsSaved {};
struct SyncSiteSettings {};
struct CheckUpdates {};
struct OpenLink {
  std::string link;
};
struct KeyChanged {};
struct Quit {};
}  // namespace command

using Command = std::variant<command::UploadNow, command::Rescan, command::SettingsSaved, command::SyncSiteSettings,
                             command::CheckUpdates, command::OpenLink, command::KeyChanged, command::Quit>;

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Command> queue;
  bool receiver_gone = false;
};
}  // namespace detail

class CommandSender {
 public:
  // Queues the command; false when the receiver has gone (the command is dropped).
  bool send(Command c) const;

 private:
  friend std::pair<CommandSender, class CommandReceiver> make_command_channel();
  explicit CommandSender(std::shared_ptr<detail::ChannelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

class CommandReceiver {
 public:
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  ~CommandReceiver();

  // The oldest waiting command, waiting up to `timeout` for one to arrive.
  std::optional<Command> receive_for(std::chrono::milliseconds timeout);
  // The oldest waiting command without waiting.
  std::optional<Command> try_receive();

 private:
  friend std::pair<CommandSender, CommandReceiver> make_command_channel();
  explicit CommandReceiver(std::shared_ptr<detail::ChannelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<CommandSender, CommandReceiver> make_command_channel();

}  // namespace lk
