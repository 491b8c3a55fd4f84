/*
 * Calls ignore_sigpipe before GoogleTest starts, so its effect is in place for every test.
 */
#include <gtest/gtest.h>

#include "ostrel/base/thread.hpp"

int main(int argc, char** argv) {
  ostrel::base::ignore_sigpipe();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
