#pragma once

// A bounded queue between two threads with one sending and one receiving
// end. Sends only try: a send to a full queue or to a queue whose receiver
// is gone fails at once. A receive from an empty queue answers Empty, or
// Disconnected once the sender is gone and nothing is left; the receiver
// may also wait a while for the next item.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel::audio {

enum class TrySend : std::uint8_t { Sent, Full, Disconnected };

template <class T>
class BoundedQueue {
  struct State {
    explicit State(std::size_t c) : capacity(c) {}
    std::mutex mutex;
    std::condition_variable arrived;  // an item came or the sender left
    std::deque<T> items;
    std::size_t capacity;
    bool sender = true;
    bool receiver = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Sender() { release(); }

    TrySend try_send(T value) {
      if (!state_) {
        return TrySend::Disconnected;
      }
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver) {
        return TrySend::Disconnected;
      }
      if (state_->items.size() >= state_->capacity) {
        return TrySend::Full;
      }
      state_->items.push_back(std::move(value));
      state_->arrived.notify_one();
      return TrySend::Sent;
    }
    // Gives up the sending end: the receiver sees the queue disconnected
    // once it has taken what is left.
    void release() {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        state_->sender = false;
        state_->arrived.notify_one();
      }
      state_.reset();
    }

   private:
    friend class BoundedQueue;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  struct Received {
    std::optional<T> value;     // the oldest item
    bool disconnected = false;  // no item and no sender any more
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        release();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Receiver() { release(); }

    Received try_receive() {
      if (!state_) {
        return {std::nullopt, true};
      }
      std::lock_guard lock(state_->mutex);
      if (state_->items.empty()) {
        return {std::nullopt, !state_->sender};
      }
      Received r{std::move(state_->items.front()), false};
      state_->items.pop_front();
      return r;
    }
    // As try_receive, after waiting at most `limit` for an item (or for the
    // sender to leave).
    Received receive_for(std::chrono::nanoseconds limit) {
      if (!state_) {
        return {std::nullopt, true};
      }
      std::unique_lock lock(state_->mutex);
      state_->arrived.wait_for(lock, limit,
                               [&] { return !state_->items.empty() || !state_->sender; });
      if (state_->items.empty()) {
        return {std::nullopt, !state_->sender};
      }
      Received r{std::move(state_->items.front()), false};
      state_->items.pop_front();
      return r;
    }
    void release() {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        state_->receiver = false;
      }
      state_.reset();
    }

   private:
    friend class BoundedQueue;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto s = std::make_shared<State>(capacity);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace ostrel::audio
