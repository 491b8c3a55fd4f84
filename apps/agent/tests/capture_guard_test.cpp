// The local capture check with the real helper (this program's --ipc-h264
// role) under Xvfb: frames are counted while the lease holds, the lease's
// expiry ends it with code 3, a lease that never allowed view_screen starts
// nothing, and a program that is no helper ends it with the link's status.
#include "host/lease/capture_guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "test_lease.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using C = Capability;

class LocalCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = testing::Xvfb::start(640, 480);
    ASSERT_TRUE(x_);
    ::setenv("DISPLAY", x_->display().c_str(), 1);
  }
  static std::filesystem::path helper() {
    return testing::binary_dir() / "apps" / "agent" / "ostrel";
  }
  std::unique_ptr<testing::Xvfb> x_;
};

TEST_F(LocalCapture, CountsFramesWhileTheLeaseHoldsAndClearsItAtTheEnd) {
  LeaseGuard lease = test::renewed_lease(base::system_clock(), test::rights({C::ViewScreen}));
  auto guard = CaptureGuard::spawn(helper(), lease);
  ASSERT_TRUE(guard);
  ASSERT_TRUE(test::eventually(
      [&] {
        auto s = (*guard)->status();
        return !s || *s > 0;
      },
      10s));
  auto running = (*guard)->status();
  ASSERT_TRUE(running) << int(running.error());
  EXPECT_GT(*running, 0u);
  (*guard)->stop();
  // A normal stop is not reported; the thread is gone and the lease cleared.
  EXPECT_EQ((*guard)->status().error(), kCaptureLeaseRefused);
  EXPECT_EQ(lease.check_lease_clock(C::ViewScreen).error(), LeaseVerdict::Ended);
}

TEST_F(LocalCapture, TheLeasesExpiryEndsTheCheck) {
  LeaseGuard lease = test::renewed_lease(base::system_clock(), test::rights({C::ViewScreen}), 2);
  auto guard = CaptureGuard::spawn(helper(), lease);
  ASSERT_TRUE(guard);
  ASSERT_TRUE(test::eventually([&] { return !(*guard)->status(); }, 10s));
  EXPECT_EQ((*guard)->status().error(), kCaptureLeaseRefused);
}

TEST_F(LocalCapture, NothingStartsWithoutTheViewRightAndANonHelperEndsIt) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> frames{0};
  LeaseGuard no_view = test::renewed_lease(base::system_clock(), test::rights({C::ReadFiles}));
  EXPECT_EQ(run_local_capture_check("/nonexistent/helper", no_view, stop, frames),
            kCaptureLeaseRefused);
  LeaseGuard lease = test::renewed_lease(base::system_clock(), test::rights({C::ViewScreen}));
  const std::uint8_t code = run_local_capture_check("/bin/true", lease, stop, frames);
  EXPECT_NE(code, kCaptureRunning);
  EXPECT_EQ(frames.load(), 0u);
}

}  // namespace
}  // namespace ostrel::agent
