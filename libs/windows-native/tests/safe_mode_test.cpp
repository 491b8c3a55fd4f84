#include "ostrel/windows-native/safe_mode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_support.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::windows_native {
namespace {

using platform::MachineRegistry;
using platform::RegistryValue;

class SafeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the machine registry is root's";
    }
  }
  void TearDown() override { (void)replace_bcdedit_runner(nullptr); }

  static MachineRegistry registry() { return *MachineRegistry::for_writing(); }
  static void boot_in_safe_mode() {
    ASSERT_TRUE(registry().set(kSafeBootOptionKey, "OptionValue", RegistryValue::of_dword(1)));
  }
  static void set_pending(std::uint32_t v) {
    ASSERT_TRUE(registry().set(kHostKey, kSafeBootPendingValue, RegistryValue::of_dword(v)));
  }
  static bool clean() {
    return bcd_safeboot_set() == false && !safe_mode_service_registered() &&
           !read_safe_boot_pending();
  }

  test::SystemRoot root;
};

TEST(BcdText, SafebootLineNeedsTheFirstWordAndAValue) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"identifier {current}\nsafeboot Network\n", true},
      {"identifier {current}\r\nSAFEBOOT\tNetwork\r\n", true},
      {"  SafeBoot   Minimal", true},
      {"safeboot\n", false},
      {"safeboot   \r\n", false},
      {"description safeboot Network\n", false},
      {"safebootx Network\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bcd_has_safeboot_line(c.text), c.expected) << c.text;
  }
}

TEST_F(SafeMode, TheBootEntryStandInAnswersLikeBcdedit) {
  const std::vector<std::string> enum_list{"/enum", "{current}"};
  auto out = run_bcdedit(enum_list);
  ASSERT_TRUE(out);
  EXPECT_FALSE(bcd_has_safeboot_line(*out));
  EXPECT_EQ(bcd_safeboot_set(), false);

  // Removing an element that is not there fails as bcdedit does (exit 1),
  // but turning the setting off still succeeds: /enum shows none.
  const std::vector<std::string> del{"/deletevalue", "{current}", "safeboot"};
  auto removed = run_bcdedit(del);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), NativeError::api("bcdedit", 1));
  EXPECT_TRUE(set_safeboot_network(false));

  ASSERT_TRUE(set_safeboot_network(true));
  EXPECT_EQ(bcd_safeboot_set(), true);
  out = run_bcdedit(enum_list);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("safeboot                Network"), std::string::npos);
  ASSERT_TRUE(set_safeboot_network(false));
  EXPECT_EQ(bcd_safeboot_set(), false);

  // Unknown lists and values are bcdedit's exit code 1.
  EXPECT_EQ(run_bcdedit(std::vector<std::string>{"/set", "{current}", "safeboot", "x"}).error(),
            NativeError::api("bcdedit", 1));
  EXPECT_EQ(run_bcdedit(std::vector<std::string>{"/bootsequence"}).error(),
            NativeError::api("bcdedit", 1));
}

TEST_F(SafeMode, SafeModeRestartRunsThroughItsRegistryStates) {
  EXPECT_FALSE(settle_safe_mode());  // nothing pending: nothing touched
  EXPECT_TRUE(clean());

  ASSERT_TRUE(prepare_power_mode(PowerMode::safe_mode));
  EXPECT_EQ(bcd_safeboot_set(), true);
  EXPECT_TRUE(safe_mode_service_registered());
  EXPECT_EQ(read_safe_boot_pending(), 1u);
  EXPECT_EQ(registry().get_string(kSafeBootServiceKey, ""), "Service");

  // The computer comes up in safe mode.
  boot_in_safe_mode();
  EXPECT_TRUE(in_safe_mode_now());
  EXPECT_EQ(settle_safe_mode(), kSafeModeEntered);
  EXPECT_EQ(bcd_safeboot_set(), false);         // the next boot is normal
  EXPECT_TRUE(safe_mode_service_registered());  // the service keeps running in safe mode
  EXPECT_EQ(read_safe_boot_pending(), 2u);

  // Restarted again, now in a normal boot.
  ASSERT_TRUE(registry().remove(kSafeBootOptionKey, "OptionValue"));
  EXPECT_FALSE(in_safe_mode_now());
  EXPECT_EQ(settle_safe_mode(), kSafeModeLeft);
  EXPECT_TRUE(clean());
}

TEST_F(SafeMode, SettleInANormalBootRemovesAPreparation) {
  ASSERT_TRUE(prepare_power_mode(PowerMode::safe_mode));
  EXPECT_EQ(settle_safe_mode(), kSafeModeSkipped);
  EXPECT_TRUE(clean());

  // Any other value than 2 is a preparation that never reached safe mode.
  set_pending(7);
  EXPECT_EQ(settle_safe_mode(), kSafeModeSkipped);
  set_pending(2);
  EXPECT_EQ(settle_safe_mode(), kSafeModeLeft);
  EXPECT_TRUE(clean());
}

TEST_F(SafeMode, NormalAndPlainRestartPreparations) {
  ASSERT_TRUE(prepare_power_mode(PowerMode::restart));
  EXPECT_TRUE(clean());
  ASSERT_TRUE(prepare_power_mode(PowerMode::safe_mode));
  // A plain restart changes nothing.
  ASSERT_TRUE(prepare_power_mode(PowerMode::restart));
  EXPECT_EQ(read_safe_boot_pending(), 1u);
  // Normal removes the boot setting and the registration.
  ASSERT_TRUE(prepare_power_mode(PowerMode::normal));
  EXPECT_TRUE(clean());
  // Already clean: normal still succeeds.
  ASSERT_TRUE(prepare_power_mode(PowerMode::normal));
  ASSERT_TRUE(clear_safe_mode_boot());
}

TEST_F(SafeMode, AFailingBcdeditRollsThePreparationBack) {
  std::vector<std::vector<std::string>> seen;
  auto stand_in = replace_bcdedit_runner(nullptr);
  (void)replace_bcdedit_runner(
      [&](std::span<const std::string> args) -> expected<std::string, NativeError> {
        seen.emplace_back(args.begin(), args.end());
        if (args[0] == "/set") {
          return make_unexpected(NativeError::api("bcdedit", 87));
        }
        return stand_in(args);
      });
  auto r = prepare_power_mode(PowerMode::safe_mode);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NativeError::api("bcdedit", 87));
  EXPECT_TRUE(clean());
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"/set", "{current}", "safeboot", "network"}));

  // The service left registered by a failed marker write is removed by clear.
  ASSERT_TRUE(register_safe_boot_service(true));
  EXPECT_TRUE(safe_mode_service_registered());
  ASSERT_TRUE(register_safe_boot_service(false));
  EXPECT_FALSE(safe_mode_service_registered());
  ASSERT_TRUE(register_safe_boot_service(false));  // not found counts as success
}

TEST_F(SafeMode, TurningOffFailsOnlyWhileTheSettingStays) {
  ASSERT_TRUE(set_safeboot_network(true));
  auto stand_in = replace_bcdedit_runner(nullptr);
  (void)replace_bcdedit_runner(
      [&](std::span<const std::string> args) -> expected<std::string, NativeError> {
        if (args[0] == "/deletevalue") {
          return make_unexpected(NativeError::api("bcdedit", 5));
        }
        return stand_in(args);
      });
  auto r = set_safeboot_network(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NativeError::api("bcdedit", 5));

  // clear runs every step and returns the boot setting's error.
  set_pending(1);
  ASSERT_TRUE(register_safe_boot_service(true));
  auto c = clear_safe_mode_boot();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), NativeError::api("bcdedit", 5));
  EXPECT_FALSE(safe_mode_service_registered());
  EXPECT_FALSE(read_safe_boot_pending());

  // Settling with the setting stuck fails, but still removes the rest.
  set_pending(1);
  EXPECT_EQ(settle_safe_mode(), kSafeModeSettleFailed);
  EXPECT_FALSE(read_safe_boot_pending());
  boot_in_safe_mode();
  set_pending(1);
  EXPECT_EQ(settle_safe_mode(), kSafeModeSettleFailed);
  EXPECT_EQ(read_safe_boot_pending(), 2u);
}

}  // namespace
}  // namespace ostrel::windows_native
