#include "ostrel/windows-native/host_lease_state.hpp"

#include <gtest/gtest.h>

namespace ostrel::windows_native {
namespace {

KeyRequest key(std::uint16_t scan, bool down) {
  return KeyRequest{scan, false, static_cast<std::uint16_t>(scan + 0x20), down};
}

TEST(HeldInput, KeysFollowPressesAndReleases) {
  HostLeaseState s;
  s.deadline = base::MonoTime{} + std::chrono::seconds(10);
  s.restart_permit = true;
  record_held_input(s, key(0x1E, true));   // A
  record_held_input(s, key(0x30, true));   // B
  record_held_input(s, key(0x1E, false));  // A up
  record_held_input(s, key(0x2E, true));   // C twice, up once: released
  record_held_input(s, key(0x2E, true));
  record_held_input(s, key(0x2E, false));
  record_held_input(s, key(0x50, false));  // never pressed: nothing
  record_held_input(s, PointerMoveRequest{0, 1, 2});
  record_held_input(s, ReleaseRequest{15});

  const auto ended = end_host_lease(s);
  EXPECT_EQ(ended.keys, (std::vector<HeldKey>{{0x30, false, 0x50}}));
  EXPECT_TRUE(ended.buttons.empty());
  EXPECT_FALSE(s.deadline);
  EXPECT_FALSE(s.restart_permit);
  EXPECT_TRUE(s.held.keys.empty());
}

TEST(HeldInput, EndingALeaseReleasesAllFiveButtons) {
  HostLeaseState s;
  record_held_input(s, ButtonRequest{0, true});
  record_held_input(s, ButtonRequest{3, true});  // first extra button
  record_held_input(s, ButtonRequest{4, true});
  record_held_input(s, ButtonRequest{4, false});
  record_held_input(s, ButtonRequest{1, true});
  record_held_input(s, ButtonRequest{7, true});  // no such button: nothing

  const auto ended = end_host_lease(s);
  // The extra buttons are released too: a held extra button must not stay
  // pressed on the host after the lease.
  EXPECT_EQ(ended.buttons, (std::vector<std::uint8_t>{0, 1, 3}));
  for (bool b : s.held.buttons) {
    EXPECT_FALSE(b);
  }
  EXPECT_TRUE(end_host_lease(s).empty());
}

TEST(HeldInput, OnlyAnExpiredLeaseIsEnded) {
  const base::MonoTime t0{};
  HostLeaseState s;
  record_held_input(s, ButtonRequest{0, true});
  EXPECT_FALSE(end_expired_host_lease(s, t0));  // no deadline
  EXPECT_TRUE(s.held.buttons[0]);

  s.deadline = t0 + std::chrono::seconds(5);
  EXPECT_TRUE(host_lease_valid(s, t0 + std::chrono::seconds(4)));
  EXPECT_FALSE(end_expired_host_lease(s, t0 + std::chrono::seconds(4)));
  EXPECT_TRUE(s.deadline);

  EXPECT_FALSE(host_lease_valid(s, t0 + std::chrono::seconds(5)));
  auto ended = end_expired_host_lease(s, t0 + std::chrono::seconds(5));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->buttons, (std::vector<std::uint8_t>{0}));
  EXPECT_FALSE(s.deadline);
}

}  // namespace
}  // namespace ostrel::windows_native
