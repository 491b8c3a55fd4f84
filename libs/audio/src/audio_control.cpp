#include "ostrel/audio/audio_control.hpp"

#include <utility>

namespace ostrel::audio {

void AudioControl::push_command(const AudioCommand& command) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (commands_.size() >= kCommandLimit) {
      return;
    }
    commands_.push_back(command);
    wake = wake_;
  }
  if (wake) {
    wake();
  }
}

void AudioControl::set_wake(std::function<void()> wake) {
  std::function<void()> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(wake_, std::move(wake));
}

AudioBlock AudioControl::snapshot() const {
  std::lock_guard lock(mutex_);
  return block_;
}

void AudioControl::publish(const AudioBlock& block) {
  std::lock_guard lock(mutex_);
  block_ = block;
}

std::vector<AudioCommand> AudioControl::take_commands() {
  std::lock_guard lock(mutex_);
  std::vector<AudioCommand> out(commands_.begin(), commands_.end());
  commands_.clear();
  return out;
}

}  // namespace ostrel::audio
