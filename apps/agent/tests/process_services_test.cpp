/*
 * Checks that process start-up connects the local stores to the device client's server clock and
 * to the usage sink. Both tests go through process-wide hooks, so each one sets state, reads it
 * back through the stores' own functions, and then puts empty hooks in place for whatever runs
 * next.
 */
#include "process_services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/services.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

std::int64_t wall_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(ProcessServices, TheStoresReadTheDeviceClientsServerClock) {
  install_process_services();
  install_process_services();  // a second call changes nothing

  device_client::set_server_clock_offset_ms(90'000);
  // The wall clock is read on both sides of the call, so a second ticking over in between cannot
  // fail the test: 90'000 ms must show up as 90 s over a value from before to after.
  const std::int64_t before = wall_secs();
  const auto ahead = local_stores::server_clock_now_secs();
  const std::int64_t after = wall_secs();
  ASSERT_TRUE(ahead);
  EXPECT_GE(static_cast<std::int64_t>(*ahead), before + 90);
  EXPECT_LE(static_cast<std::int64_t>(*ahead), after + 90);

  // A learned offset that puts the service before the epoch gives no time at
  // all (the stores' own default would have given the wall clock).
  device_client::set_server_clock_offset_ms(-(wall_secs() + 3600) * 1000);
  // The sum lands about 3600 s before the epoch.
  EXPECT_EQ(local_stores::server_clock_now_secs(), std::nullopt);

  device_client::set_server_clock_offset_ms(0);
  local_stores::set_server_clock({});
}

TEST(ProcessServices, TheStoresUsageEventsReachTheUploaderOnceItIsStarted) {
  install_process_services();
  auto& sink = recording_usage_sink();
  sink.clear();
  local_stores::record_usage_event("request_blocked", "blocked");  // not started: dropped
  sink.start();
  local_stores::record_usage_event("request_blocked", "requests_off");
  local_stores::classify_error_code("grant_failed", "Bu cihazın güvenlik anahtarı değişti.");
  // The whole list is compared, so an event kept from before start() would fail here as an extra
  // entry. The second entry carries a fixed label, not the message text.
  EXPECT_EQ(sink.events(), (std::vector<UsageEvent>{{"request_blocked", "requests_off"},
                                                    {"grant_failed", "peer_key_changed"}}));
  sink.clear();
  local_stores::set_usage_event_sink({});
  local_stores::set_journal_sink({});
  local_stores::set_server_clock({});
}

}  // namespace
}  // namespace ostrel::agent
