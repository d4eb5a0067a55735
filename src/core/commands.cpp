#include "core/commands.h"

namespace lk {

std::pair<CommandSender, CommandReceiver> make_command_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {CommandSender(state), CommandReceiver(state)};
}

detail::SenderLife::~SenderLife() {
  {
    std::lock_guard lock(state->mutex);
    state->senders_gone = true;
  }
  state->ready.notify_all();
}

bool CommandSender::send(Command c) const {
  if (!life_) return false;
  auto& state = *life_->state;
  {
    std::lock_guard lock(state.mutex);
    if (state.receiver_gone) return false;
    state.queue.push_back(std::move(c));
  }
  state.ready.notify_one();
  return true;
}

CommandReceiver::~CommandReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  state_->queue.clear();
}

std::optional<Command> CommandReceiver::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders_gone; });
  if (state_->queue.empty()) return std::nullopt;
  Command c = std::move(state_->queue.front());
  state_->queue.pop_front();
  return c;
}

bool CommandReceiver::senders_gone() const {
  std::lock_guard lock(state_->mutex);
  return state_->senders_gone && state_->queue.empty();
}

std::optional<Command> CommandReceiver::try_receive() { return receive_for(std::chrono::milliseconds(0)); }

}  // namespace lk
