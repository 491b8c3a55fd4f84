#include "ostrel/base/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace ostrel::base {
namespace {

TEST(Guarded, ExceptionThroughGuardPoisons) {
  Guarded<int> value(1);
  EXPECT_FALSE(value.is_poisoned());
  try {
    auto g = value.lock();
    *g = 2;
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_FALSE(value.try_lock_clean().has_value());
  {
    auto g = value.lock();
    EXPECT_TRUE(g.was_poisoned());
    EXPECT_EQ(*g, 2);
  }
  value.clear_poison();
  EXPECT_TRUE(value.try_lock_clean().has_value());
}

TEST(Guarded, GuardTakenDuringUnwindingIsNotPoisonedByIt) {
  // A destructor that locks while another exception is already in flight
  // must not poison the value by itself.
  Guarded<int> value(0);
  struct Locker {
    Guarded<int>* v;
    ~Locker() {
      auto g = v->lock();
      *g += 1;
    }
  };
  try {
    Locker l{&value};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(*value.lock(), 1);
}

TEST(Guarded, SerialisesWriters) {
  Guarded<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10'000; ++i) {
        ++*counter.lock();
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(*counter.lock(), 80'000);
}

}  // namespace
}  // namespace ostrel::base
