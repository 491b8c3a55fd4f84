#pragma once

// A bounded multi-producer queue that never blocks its producers and never
// allocates after construction: each slot carries a sequence number that
// says whose turn it is (the slot is free for the producer of position p when
// it reads p, and holds a value for the consumer when it reads p + 1).
// Producers claim a position with one compare-and-swap; a full queue refuses
// the value at once. Any thread may pop, but the usage uploader has one
// consumer.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace ostrel::agent {

template <class T, std::size_t N>
class BoundedQueue {
  static_assert(N >= 2 && (N & (N - 1)) == 0, "the capacity is a power of two");

 public:
  BoundedQueue() {
    for (std::size_t i = 0; i < N; ++i) {
      slots_[i].turn.store(i, std::memory_order_relaxed);
    }
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  static constexpr std::size_t capacity() { return N; }

  // False (and the value untouched) when N values are waiting.
  bool try_push(T& value) {
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[pos & (N - 1)];
      const std::size_t turn = slot.turn.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(turn) - static_cast<std::intptr_t>(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          slot.value = std::move(value);
          slot.turn.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // the slot still holds the value of the previous round
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  // The oldest value, or none when the queue is empty.
  std::optional<T> try_pop() {
    std::size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[pos & (N - 1)];
      const std::size_t turn = slot.turn.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(turn) - static_cast<std::intptr_t>(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          std::optional<T> out(std::move(slot.value));
          slot.value = T{};
          slot.turn.store(pos + N, std::memory_order_release);
          return out;
        }
      } else if (diff < 0) {
        return std::nullopt;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct Slot {
    std::atomic<std::size_t> turn{0};
    T value{};
  };
  std::array<Slot, N> slots_;
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::atomic<std::size_t> head_{0};
};

}  // namespace ostrel::agent
