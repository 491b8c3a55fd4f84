// The agent's small utilities and the session utility functions.
#include "util/agent_utils.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "ostrel/device_client/device_client.hpp"
#include "ostrel/testing/support_service.hpp"
#include "util/session_utils.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using local_stores::PendingRequest;

// Tests the agent's small free functions with literal input: capability names and tags, hex text,
// removal from the pending list, the minute deadline, the counted shared slot and the status line.
// The thread test and the Reentrant type cover what plain values can't show, namely one table for
// all callers and destruction outside the lock. The last test needs a running support service, on
// which it creates a session and then declines it twice.
TEST(CapabilityCodes, ListOperations) {
  EXPECT_EQ(capability_names(std::vector<std::uint8_t>{0, 1, 8}),
            (std::vector<std::string>{"view_screen", "control_input", "restart_device"}));
  // One unknown code voids the whole result: 0 has a name, 9 has none, so no partial list comes
  // back.
  EXPECT_EQ(capability_names(std::vector<std::uint8_t>{0, 9}), std::nullopt);
  // An empty list is valid and differs from nullopt.
  EXPECT_EQ(capability_names({}), std::vector<std::string>{});
}

TEST(CapabilityTags, BuiltOnceForEveryByte) {
  const auto& tags = capability_tags();
  EXPECT_EQ(tags[0], "caps_00");
  EXPECT_EQ(tags[171], "caps_ab");
  EXPECT_EQ(tags[255], "caps_ff");
  const std::array<std::string, 256>* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) {
    // s refers to an array element, not to a loop copy, so the reference stays valid in the
    // thread. Each thread writes its own element, and the joins come before the reads.
    threads.emplace_back([&s] { s = &capability_tags(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const auto* s : seen) {
    EXPECT_EQ(s, &tags);
  }
}

TEST(HexText, LowerCaseTwoDigitsPerByte) {
  std::string out = "x=";
  // Text already in out is kept, and 15 becomes "0f" with its leading zero.
  append_hex_bytes(std::vector<std::uint8_t>{0, 15, 255}, out);
  EXPECT_EQ(out, "x=000fff");
  EXPECT_EQ(hex_encode_bytes(std::vector<std::uint8_t>{0x00, 0xAB, 0x10}), "00ab10");
  EXPECT_EQ(hex_encode_bytes({}), "");
}

TEST(PendingRequests, Removals) {
  auto list = [] {
    return std::vector<PendingRequest>{{"s-1", "ctl-1", "A", {}, 10},
                                       {"s-2", "ctl-2", "B", {}, 10},
                                       {"s-1", "ctl-1", "A", {}, 10}};
  };
  auto l = list();
  remove_request(l, "s-9");
  EXPECT_EQ(l.size(), 3u);
  // Both entries with this id go, not just the first, which leaves one of three.
  remove_request(l, std::string("s-1"));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].session_id, "s-2");
  l = list();
  // Only the session id has to match: the blank fields don't stop s-2 from being removed, and s-7
  // matches nothing.
  const std::vector<PendingRequest> gone{{"s-2", "", "", {}, 0}, {"s-7", "", "", {}, 0}};
  remove_requests(l, gone);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].session_id, "s-1");
  EXPECT_EQ(l[1].session_id, "s-1");
}

TEST(MinuteDeadline, SixtySecondsOnTheMonotonicClock) {
  base::ManualClock clock;
  // The manual clock does not advance by itself, so both readings agree and the comparison can be
  // exact.
  EXPECT_EQ(minute_deadline(clock), clock.mono_now() + 60s);
}

struct Counted {
  explicit Counted(int* d) : destroyed(d) {}
  ~Counted() { ++*destroyed; }
  // Points to a counter outside the object, which can still be read after the destructor has run.
  int* destroyed;
};

TEST(SharedSlot, TheLastUserTakesTheValueOut) {
  int destroyed = 0;
  SharedSlot<Counted> slot;
  slot.users = 2;
  slot.value = std::make_unique<Counted>(&destroyed);
  // With two users the first release only lowers the count to 1; the second reaches 0 and destroys
  // the value.
  release_slot_user(slot);
  EXPECT_EQ(slot.users, 1u);
  EXPECT_TRUE(slot.value);
  release_slot_user(slot);
  EXPECT_EQ(slot.users, 0u);
  EXPECT_FALSE(slot.value);
  EXPECT_EQ(destroyed, 1);
  // A count already at 0 stays there and still empties the slot.
  slot.value = std::make_unique<Counted>(&destroyed);
  release_slot_user(slot);
  EXPECT_EQ(slot.users, 0u);
  EXPECT_FALSE(slot.value);
  EXPECT_EQ(destroyed, 2);
}

struct Reentrant {
  explicit Reentrant(SharedSlot<Reentrant>* s) : slot(s) {}
  // Destroying the value takes the slot's own lock: it must run outside it.
  ~Reentrant() { std::lock_guard lock(slot->mutex); }
  SharedSlot<Reentrant>* slot;
};

TEST(SharedSlot, TheValueIsDestroyedOutsideTheLock) {
  SharedSlot<Reentrant> slot;
  slot.users = 1;
  slot.value = std::make_unique<Reentrant>(&slot);
  // If the value were destroyed with the mutex held, its destructor would ask for a lock its own
  // thread already has.
  release_slot_user(slot);
  EXPECT_FALSE(slot.value);
}

TEST(StatusLine, PendingAndTheTextOnOneLine) {
  ::testing::internal::CaptureStdout();
  print_status_line("authorized");
  // Empty text still prints the prefix and its space.
  print_status_line("");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "pending authorized\npending \n");
}

TEST(DeclineSender, RefusesTheOfferOnTheService) {
  testing::SupportService service;
  service.trust_in_environment();
  const std::string token = service.seed_device("org-1", "dev-1");
  const nlohmann::json session = service.control(
      base::http::Method::Post, "device/sessions",
      nlohmann::json{
          {"device_id", "dev-1"}, {"controller_id", "c-1"}, {"capabilities", {"view_screen"}}});
  const std::string sid = session["session_id"];
  auto client = device_client::DeviceClient::create(service.https_origin(), false);
  ASSERT_TRUE(client);
  // The origin is taken from the client itself, so credential and client name the same server.
  const device_client::DeviceCredential credential{token, client->server_origin(), {}, 0};
  const auto decline = make_decline_sender(*client, credential);
  const auto sent = decline(sid);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(service.requests().back().header("X-ostrel-Decline"), "unavailable");
  // Refused already: the service's answer comes back as the error text.
  const auto again = decline(sid);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "server rejected request (HTTP 409)");
}

}  // namespace
}  // namespace ostrel::agent
