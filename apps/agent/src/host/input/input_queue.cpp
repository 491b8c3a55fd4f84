#include "host/input/input_queue.hpp"

namespace ostrel::agent {

InputQueue::Push InputQueue::try_push(HostInputEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) {
      return Push::ReceiverGone;
    }
    if (count_ == kCapacity) {
      return Push::Full;
    }
    ring_[(head_ + count_) % kCapacity] = event;
    ++count_;
  }
  readable_.notify_one();
  return Push::Accepted;
}

bool InputQueue::push(HostInputEvent event) {
  {
    std::unique_lock lock(mutex_);
    writable_.wait(lock, [&] { return receiver_gone_ || count_ < kCapacity; });
    if (receiver_gone_) {
      return false;
    }
    ring_[(head_ + count_) % kCapacity] = event;
    ++count_;
  }
  readable_.notify_one();
  return true;
}

InputQueue::Pop InputQueue::pop_for(std::chrono::nanoseconds limit) {
  Pop out;
  {
    std::unique_lock lock(mutex_);
    readable_.wait_for(lock, limit, [&] { return count_ > 0 || senders_gone_; });
    if (count_ == 0) {
      out.senders_gone = senders_gone_;
      return out;
    }
    out.event = ring_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
  }
  writable_.notify_one();
  return out;
}

void InputQueue::close_senders() {
  {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
  }
  readable_.notify_all();
}

void InputQueue::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    count_ = 0;
  }
  writable_.notify_all();
}

std::size_t InputQueue::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace ostrel::agent
