// The privileged host's clients while its pipe keeps listening: a client
// without a lease is displaced by the next hello once its first half second
// is over, never a client holding a lease (newcomers get busy then), and a
// client that stalls in the middle of a frame holds no newcomer up.
#include "ostrel/windows-native/host_clients.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_support.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/platform/host_socket.hpp"

namespace ostrel::windows_native {
namespace {

using namespace std::chrono_literals;
using test::bytes;
constexpr std::uint64_t kNow = 1'900'000'000;

// Privileges that do nothing a lease would start.
class QuietPrivileges final : public HostPrivileges {
 public:
  expected<void, NativeError> disable_secure_desktop_prompt() override { return {}; }
  expected<void, NativeError> restore_secure_desktop_prompt() override { return {}; }
};

class HostClients : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the host pipe is root's";
    }
    context.trust = &minter.trust();
    context.device_id = "dev-1";
    context.lease = std::make_shared<base::Guarded<HostLeaseState>>();
    context.helper = std::make_shared<base::Guarded<std::unique_ptr<SecureHelper>>>();
    context.injection = [this]() -> LocalInjection& { return injection; };
    context.privileges = &privileges;
    context.clock = &base::system_clock();
    context.random = &random;
    context.server_now = [] { return std::optional<std::uint64_t>(kNow); };
    context.record_event = [this](std::string_view e) {
      std::lock_guard l(events_mutex);
      events.emplace_back(e);
    };
    auto listener = open_host_pipe_listener(1);
    ASSERT_TRUE(listener);
    HostClientsHooks hooks;
    hooks.admit = [this](const PipeConnection&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(admit_delay_ms.exchange(0)));
      return refuse.load() ? ClientVerdict::hash_mismatch : ClientVerdict::admitted;
    };
    hooks.ended = [this] { ++ended; };
    hooks.stop = [this] { return stop.load(); };
    server = std::thread([this, hooks, l = std::move(*listener)]() mutable {
      (void)serve_host_clients(l, context, hooks);
    });
  }
  void TearDown() override {
    stop = true;
    if (server.joinable()) {
      server.join();
    }
  }

  // A client that connected and said hello, with the host's answer.
  struct Client {
    PipeConnection pipe;
    std::uint8_t status = 255;
    std::string nonce;
  };
  Client hello() {
    Client c;
    auto fd = platform::connect_system_socket(host_pipe_name(1));
    EXPECT_TRUE(fd);
    if (!fd) {
      return c;
    }
    c.pipe = PipeConnection(std::move(*fd), false);
    const std::uint8_t level[1] = {kHostProtocolLevel};
    EXPECT_TRUE(write_pipe_message(c.pipe, host_request::kHello, level));
    auto reply = read_pipe_message_within(c.pipe, 5s);
    EXPECT_TRUE(reply);
    if (reply) {
      c.status = reply->type;
      if (auto text = decode_host_message(reply->payload)) {
        c.nonce = text->text;
      }
    }
    return c;
  }
  std::uint8_t lease(Client& c) {
    EXPECT_TRUE(write_pipe_message(
        c.pipe, host_request::kLease,
        bytes(minter.mint(c.nonce, kNow, kNow + 15, "dev-1", {"view_screen", "control_input"}))));
    auto reply = read_pipe_message_within(c.pipe, 5s);
    EXPECT_TRUE(reply);
    if (!reply) {
      return 255;
    }
    c.nonce = parse_reply_line(reply->payload).value_or("");
    return reply->type;
  }
  // The host has closed the client's pipe.
  static bool dropped(Client& c) {
    auto m = read_pipe_message_within(c.pipe, 2s);
    return !m && m.error().kind == NativeError::Kind::System;
  }

  test::SystemRoot root;
  test::LeaseMinter minter = test::LeaseMinter::of_byte(5);
  base::SeededRandom random{7};
  test::RecordingInjection injection;
  QuietPrivileges privileges;
  HostServerContext context;
  std::atomic<bool> refuse{false};
  std::atomic<int> admit_delay_ms{0};
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};
  std::mutex events_mutex;
  std::vector<std::string> events;
  std::thread server;
};

TEST_F(HostClients, AHelloDisplacesAClientWithoutALeaseButNeverOneHoldingALease) {
  Client squatter = hello();
  ASSERT_EQ(squatter.status, host_status::kDone);
  // In its first half second a served client is not displaced.
  Client early = hello();
  EXPECT_EQ(early.status, host_status::kBusy);
  std::this_thread::sleep_for(kHostClientGrace + 100ms);
  // Past it, the next hello is served and the squatter is closed.
  Client genuine = hello();
  ASSERT_EQ(genuine.status, host_status::kDone);
  EXPECT_TRUE(dropped(squatter));
  EXPECT_EQ(ended.load(), 1);
  // Coming back at once: busy (the genuine client's first half second).
  Client back = hello();
  EXPECT_EQ(back.status, host_status::kBusy);
  ASSERT_EQ(lease(genuine), host_status::kDone) << ::testing::PrintToString(events);
  // A client holding a lease is never displaced.
  std::this_thread::sleep_for(kHostClientGrace + 100ms);
  for (int i = 0; i < 3; ++i) {
    Client again = hello();
    EXPECT_EQ(again.status, host_status::kBusy);
  }
  EXPECT_EQ(lease(genuine), host_status::kDone);
  // A client that may not talk is refused, whoever is served.
  refuse = true;
  Client stranger = hello();
  EXPECT_EQ(stranger.status, host_status::kRefusedClient);
  EXPECT_EQ(ended.load(), 1);
}

TEST_F(HostClients, AClientStallingInAFrameHoldsNoNewcomerUp) {
  Client stalled = hello();
  ASSERT_EQ(stalled.status, host_status::kDone);
  // Half a frame, then nothing.
  const std::uint8_t half[2] = {host_request::kLease, 40};
  ASSERT_TRUE(stalled.pipe.write_some(half));
  std::this_thread::sleep_for(kHostClientGrace + 100ms);
  const auto before = std::chrono::steady_clock::now();
  Client next = hello();
  EXPECT_EQ(next.status, host_status::kDone);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_TRUE(dropped(stalled));
}

// A newcomer whose hello came within its limit is answered, also when the
// host was weighing another newcomer's hello past that limit.
TEST_F(HostClients, AHelloInTimeIsAnsweredAfterASlowAdmission) {
  auto fd = platform::connect_system_socket(host_pipe_name(1));
  ASSERT_TRUE(fd);
  PipeConnection waiting(std::move(*fd), false);
  std::this_thread::sleep_for(100ms);  // taken in by the host, without a hello
  admit_delay_ms = static_cast<int>(std::chrono::milliseconds(kHostHelloLimit).count()) + 500;
  std::thread first([this] {
    Client c = hello();
    EXPECT_EQ(c.status, host_status::kDone);
  });
  std::this_thread::sleep_for(500ms);  // the host is weighing the first one now
  const std::uint8_t level[1] = {kHostProtocolLevel};
  ASSERT_TRUE(write_pipe_message(waiting, host_request::kHello, level));
  auto reply = read_pipe_message_within(waiting, 10s);
  first.join();
  ASSERT_TRUE(reply);
  // The first one is in its first half second still: busy.
  EXPECT_EQ(reply->type, host_status::kBusy);
}

}  // namespace
}  // namespace ostrel::windows_native
