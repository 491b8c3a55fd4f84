#include "ostrel/base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace ostrel::base {
namespace {

TEST(ThreadNames, FitLinuxLimit) {
  EXPECT_EQ(linux_thread_name("capture-read"), "capture-read");
  EXPECT_EQ(linux_thread_name("clipboard-owner"), "clip-owner");
  EXPECT_EQ(linux_thread_name("a-very-long-unlisted-name").size(), 15u);
}

TEST(ThreadNames, SpawnedThreadCarriesItsName) {
  std::string seen;
  auto t = spawn_named("capture-helper-stderr", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  });
  t.join();
  EXPECT_EQ(seen, "capture-stderr");
}

}  // namespace
}  // namespace ostrel::base
