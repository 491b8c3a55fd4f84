#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel::base {

// A value behind a mutex that is marked poisoned when an exception unwinds
// through a guard holding it, as a half-finished change may have left the
// value inconsistent. Callers decide what a poisoned lock means for them:
// lock() hands out the guard anyway and tells whether it was poisoned;
// try_lock_clean() refuses a poisoned value.
template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          was_poisoned_(other.was_poisoned_),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    // Whether the value was already poisoned when this guard took the lock.
    bool was_poisoned() const { return was_poisoned_; }

    // Waits on cv with this guard's lock (as std::condition_variable::wait).
    template <typename Predicate>
    void wait(std::condition_variable& cv, Predicate pred) {
      cv.wait(lock_, [&] { return pred(owner_->value_); });
    }
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(std::condition_variable& cv, std::chrono::duration<Rep, Period> d,
                  Predicate pred) {
      return cv.wait_for(lock_, d, [&] { return pred(owner_->value_); });
    }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner),
          lock_(owner.mutex_),
          was_poisoned_(owner.poisoned_),
          exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    bool was_poisoned_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(*this); }

  // The guard, or nothing when the value is poisoned.
  std::optional<Guard> try_lock_clean() {
    Guard g(*this);
    if (g.was_poisoned()) {
      return std::nullopt;
    }
    return std::optional<Guard>(std::move(g));
  }

  bool is_poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Clears the mark once the owner has repaired the value.
  void clear_poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = false;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace ostrel::base
