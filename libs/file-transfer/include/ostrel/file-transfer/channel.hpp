#pragma once

// The channels between the engine's threads: a queue of messages with one
// receiving end and any number of sending ends, bounded (a sender waits, or
// is told the channel is full) or unbounded (capacity 0). Each end knows
// when the other side is gone: a receiver that finds the queue empty and no
// sender left is told Disconnected, and a sender whose receiver is gone has
// its message refused. Both ends may live on different threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel::file_transfer {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver = true;
};
}  // namespace detail

enum class SendStatus : std::uint8_t { Sent, Full, Disconnected };

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  ChannelSender(const ChannelSender& other) : ChannelSender(other.core_) {}
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) {
      reset();
      if (other.core_) {
        *this = ChannelSender(other.core_);
      }
    }
    return *this;
  }
  ChannelSender(ChannelSender&& other) noexcept : core_(std::move(other.core_)) {}
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~ChannelSender() { reset(); }

  bool valid() const { return core_ != nullptr; }

  // Waits while a bounded channel is full; Disconnected when the receiver is
  // gone (before or while waiting).
  SendStatus send(T value) {
    if (!core_) {
      return SendStatus::Disconnected;
    }
    std::unique_lock lock(core_->mutex);
    core_->writable.wait(lock, [&] {
      return !core_->receiver || core_->capacity == 0 || core_->queue.size() < core_->capacity;
    });
    if (!core_->receiver) {
      return SendStatus::Disconnected;
    }
    core_->queue.push_back(std::move(value));
    core_->readable.notify_one();
    return SendStatus::Sent;
  }
  // Never waits.
  SendStatus try_send(T value) {
    if (!core_) {
      return SendStatus::Disconnected;
    }
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver) {
      return SendStatus::Disconnected;
    }
    if (core_->capacity != 0 && core_->queue.size() >= core_->capacity) {
      return SendStatus::Full;
    }
    core_->queue.push_back(std::move(value));
    core_->readable.notify_one();
    return SendStatus::Sent;
  }
  // Whether the receiving end still exists.
  bool receiver_alive() const {
    if (!core_) {
      return false;
    }
    std::lock_guard lock(core_->mutex);
    return core_->receiver;
  }
  // Drops this end; the receiver sees Disconnected once the last is gone.
  void reset() {
    if (!core_) {
      return;
    }
    {
      std::lock_guard lock(core_->mutex);
      --core_->senders;
      core_->readable.notify_all();
    }
    core_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class ChannelReceiver {
 public:
  enum class Status : std::uint8_t { Value, Empty, Disconnected };
  struct Result {
    Status status = Status::Empty;
    std::optional<T> value;
  };

  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  ChannelReceiver(ChannelReceiver&& other) noexcept : core_(std::move(other.core_)) {}
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { reset(); }

  bool valid() const { return core_ != nullptr; }

  Result try_recv() {
    if (!core_) {
      return {Status::Disconnected, std::nullopt};
    }
    std::lock_guard lock(core_->mutex);
    return take_locked();
  }
  // Waits at most `wait` for a message.
  template <class Rep, class Period>
  Result recv_for(std::chrono::duration<Rep, Period> wait) {
    if (!core_) {
      return {Status::Disconnected, std::nullopt};
    }
    std::unique_lock lock(core_->mutex);
    core_->readable.wait_for(lock, wait,
                             [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take_locked();
  }
  // Messages waiting now.
  std::size_t size() const {
    if (!core_) {
      return 0;
    }
    std::lock_guard lock(core_->mutex);
    return core_->queue.size();
  }
  // Drops this end: waiting and later senders are refused, queued messages freed.
  void reset() {
    if (!core_) {
      return;
    }
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver = false;
      dropped.swap(core_->queue);
      core_->writable.notify_all();
    }
    core_.reset();
  }

 private:
  Result take_locked() {
    if (!core_->queue.empty()) {
      Result r{Status::Value, std::move(core_->queue.front())};
      core_->queue.pop_front();
      core_->writable.notify_one();
      return r;
    }
    return {core_->senders == 0 ? Status::Disconnected : Status::Empty, std::nullopt};
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A new channel; capacity 0 makes it unbounded.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  core->capacity = capacity;
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace ostrel::file_transfer
