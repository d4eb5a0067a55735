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
  bool senders_gone = false;
};

// Shared by every copy of one sender; the last copy to go tells the receiver.
struct SenderLife {
  explicit SenderLife(std::shared_ptr<ChannelState> s) : state(std::move(s)) {}
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;
  ~SenderLife();
  std::shared_ptr<ChannelState> state;
};
}  // namespace detail

class CommandSender {
 public:
  // Queues the command; false when the receiver has gone (the command is dropped).
  bool send(Command c) const;

 private:
  friend std::pair<CommandSender, class CommandReceiver> make_command_channel();
  explicit CommandSender(std::shared_ptr<detail::ChannelState> s)
      : life_(std::make_shared<detail::SenderLife>(std::move(s))) {}
  std::shared_ptr<detail::SenderLife> life_;
};

class CommandReceiver {
 public:
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  ~CommandReceiver();

  // The oldest waiting command, waiting up to `timeout` for one to arrive. Returns nothing at
  // once when the queue is empty and every sender has gone.
  std::optional<Command> receive_for(std::chrono::milliseconds timeout);
  // True once every copy of the sender has gone and the queue is empty: nothing can arrive.
  bool senders_gone() const;
  // The oldest waiting command without waiting.
  std::optional<Command> try_receive();

 private:
  friend std::pair<CommandSender, CommandReceiver> make_command_channel();
  explicit CommandReceiver(std::shared_ptr<detail::ChannelState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<CommandSender, CommandReceiver> make_command_channel();

}  // namespace lk
