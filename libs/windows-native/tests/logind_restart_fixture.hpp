#pragma once

// What the restart tests share: as root only, a system root of their own and
// python3-dbusmock's logind on a private system bus while the test runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "host_support.hpp"
#include "ostrel/testing/logind_mock.hpp"

namespace ostrel::windows_native::test {

class LogindRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the restart is LocalSystem's";
    }
    logind = testing::LogindMock::start();
    ASSERT_TRUE(logind) << "dbus-daemon or python3-dbusmock missing";
  }
  SystemRoot root;
  std::unique_ptr<testing::LogindMock> logind;
};

}  // namespace ostrel::windows_native::test
