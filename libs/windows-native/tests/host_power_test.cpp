#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "host_support.hpp"
#include "logind_restart_fixture.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/testing/logind_mock.hpp"
#include "ostrel/windows-native/host_request_server.hpp"
#include "ostrel/windows-native/safe_mode.hpp"

namespace ostrel::windows_native {
namespace {

class HostPower : public test::LogindRestartTest {};

// A power request over the host link with this build's privileges: the
// boot prepared in the registry stand-in and a reboot scheduled at logind.
TEST_F(HostPower, RequestPreparesTheBootAndRestarts) {
  static constexpr std::uint64_t kNow = 1'900'000'000;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  PipeConnection server_pipe(platform::UniqueFd{fds[0]}, true);
  PipeConnection client(platform::UniqueFd{fds[1]}, false);
  auto minter = test::LeaseMinter::of_byte(5);
  base::ManualClock clock;
  base::SeededRandom random{7};
  std::vector<std::string> events;
  std::mutex events_mutex;
  HostServerContext context;
  context.trust = &minter.trust();
  context.device_id = "dev-1";
  context.lease = std::make_shared<base::Guarded<HostLeaseState>>();
  context.helper = std::make_shared<base::Guarded<std::unique_ptr<SecureHelper>>>();
  context.privileges = &default_host_privileges();
  context.clock = &clock;
  context.random = &random;
  context.record_event = [&](std::string_view e) {
    std::lock_guard l(events_mutex);
    events.emplace_back(e);
  };
  context.server_now = [] { return std::optional<std::uint64_t>(kNow); };
  std::thread server([&] { (void)serve_host_client(server_pipe, 4, context); });
  struct Joiner {
    PipeConnection& client;
    std::thread& server;
    ~Joiner() {
      client.close();
      if (server.joinable()) {
        server.join();
      }
    }
  } joiner{client, server};

  auto ask = [&](std::uint8_t type, std::vector<std::uint8_t> payload) {
    EXPECT_TRUE(write_pipe_message(client, type, payload));
    auto r = read_pipe_message_within(client, std::chrono::seconds(10));
    EXPECT_TRUE(r);
    return r ? *r : PipeMessage{255, {}};
  };
  auto hello = read_pipe_message_within(client, std::chrono::seconds(5));
  ASSERT_TRUE(hello);
  auto nonce = decode_host_message(hello->payload)->text;
  auto leased = ask(host_request::kLease,
                    test::bytes(minter.mint(nonce, kNow, kNow + 15, "dev-1",
                                            {"view_screen", "control_input", "restart_device"})));
  ASSERT_EQ(leased.type, host_status::kDone) << [&] {
    std::lock_guard l(events_mutex);
    return events.empty() ? std::string() : events.back();
  }();

  EXPECT_EQ(ask(host_request::kPower, {1}).type, host_status::kDone);
  EXPECT_EQ(read_safe_boot_pending(), 1u);
  EXPECT_TRUE(safe_mode_service_registered());
  EXPECT_EQ(bcd_safeboot_set(), true);
  auto calls = logind->calls_of("ScheduleShutdown");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], "\"reboot\"");
  auto wall = logind->calls_of("SetWallMessage");
  ASSERT_EQ(wall.size(), 1u);
  EXPECT_NE(wall[0].args[0].find("güvenli modda"), std::string::npos);

  // A normal-mode restart takes the preparation away again.
  EXPECT_EQ(ask(host_request::kPower, {2}).type, host_status::kDone);
  EXPECT_FALSE(read_safe_boot_pending());
  EXPECT_FALSE(safe_mode_service_registered());
  EXPECT_EQ(logind->calls_of("ScheduleShutdown").size(), 2u);

  // logind refusing: the safe-mode preparation is undone.
  logind->stop();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  EXPECT_EQ(ask(host_request::kPower, {1}).type, host_status::kFailed);
  EXPECT_FALSE(read_safe_boot_pending());
  EXPECT_FALSE(safe_mode_service_registered());
  EXPECT_EQ(bcd_safeboot_set(), false);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

  client.close();
  server.join();
  std::lock_guard l(events_mutex);
  EXPECT_NE(std::find(events.begin(), events.end(), "power_safe_mode"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "power_normal"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "power_failed"), events.end());
}

}  // namespace
}  // namespace ostrel::windows_native
