#include "supporter/supporter_commands.hpp"

namespace ostrel::agent::supporter {

void CommandQueue::push(SupporterCommand command) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(command));
  }
  queued_.notify_all();
}

bool CommandQueue::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return queued_.wait_for(lock, limit, [this] { return !queue_.empty(); });
}

std::vector<SupporterCommand> CommandQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<SupporterCommand> out(std::make_move_iterator(queue_.begin()),
                                    std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

namespace {
// 1: AddThisComputer, 2: InviteComputer, 0: anything else.
int invitation_class(const SupporterCommand& c) {
  const auto* inv = std::get_if<Invitation>(&c);
  if (inv == nullptr) {
    return 0;
  }
  if (std::holds_alternative<AddThisComputer>(inv->request)) {
    return 1;
  }
  return std::holds_alternative<InviteComputer>(inv->request) ? 2 : 0;
}
}  // namespace

void coalesce_invitations(std::vector<SupporterCommand>& batch) {
  std::vector<SupporterCommand> kept;
  bool later_add = false;
  bool later_invite = false;
  // From the end: the last of each class stays.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    const int k = invitation_class(*it);
    if ((k == 1 && later_add) || (k == 2 && later_invite)) {
      continue;
    }
    later_add = later_add || k == 1;
    later_invite = later_invite || k == 2;
    kept.push_back(std::move(*it));
  }
  batch.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

}  // namespace ostrel::agent::supporter
