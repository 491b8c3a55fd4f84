#include <gtest/gtest.h>

#include "capture_helper.hpp"

namespace ostrel::agent::helper {
namespace {

TEST(CaptureLoopPlaceholder, Builds) {
  EXPECT_EQ(display(CaptureIpcError::Stopped), "local capture failed: Stopped");
}

}  // namespace
}  // namespace ostrel::agent::helper
