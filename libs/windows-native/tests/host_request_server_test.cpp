#include "ostrel/windows-native/host_request_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "host_support.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::windows_native {
namespace {

using test::bytes;
constexpr std::uint64_t kNow = 1'900'000'000;

// Privileges that record what the server asked for.
class TestPrivileges final : public HostPrivileges {
 public:
  std::string input_desktop = "Default";
  bool sas_allowed = true;
  int prompt_disabled = 0;
  std::vector<std::uint8_t> power_modes;
  std::vector<std::string> restart_texts;
  std::vector<std::pair<std::string, std::string>> helper_env;
  int helpers_terminated = 0;

  expected<InputDesktop, NativeError> follow_input_desktop() override {
    return InputDesktop{false, input_desktop};
  }
  expected<std::filesystem::path, NativeError> windows_directory() override {
    return std::filesystem::path("/win");
  }
  expected<SecureHandover, NativeError> hand_over_to_secure_client(
      const std::filesystem::path&, std::string_view,
      const std::vector<std::pair<std::string, std::string>>& env, pid_t) override {
    helper_env = env;
    class Helper final : public SecureHelper {
     public:
      explicit Helper(int& count) : count_(count) {}
      void terminate() override { ++count_; }

     private:
      int& count_;
    };
    return SecureHandover{std::make_unique<Helper>(helpers_terminated), {4, 8, 12}};
  }
  bool software_sas_allowed() override { return sas_allowed; }
  bool signal_sas_event() override { return true; }
  expected<void, NativeError> prepare_power_mode(std::uint8_t mode) override {
    power_modes.push_back(mode);
    return {};
  }
  expected<void, NativeError> restart_system(std::string_view message) override {
    restart_texts.emplace_back(message);
    return {};
  }
  expected<void, NativeError> disable_secure_desktop_prompt() override {
    ++prompt_disabled;
    return {};
  }
  expected<void, NativeError> restore_secure_desktop_prompt() override { return {}; }
};

class HostServer : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server_pipe = PipeConnection(platform::UniqueFd{fds[0]}, true);
    client = PipeConnection(platform::UniqueFd{fds[1]}, false);
    context.trust = &minter.trust();
    context.device_id = "dev-1";
    context.lease = std::make_shared<base::Guarded<HostLeaseState>>();
    context.helper = std::make_shared<base::Guarded<std::unique_ptr<SecureHelper>>>();
    context.injection = [this]() -> LocalInjection& { return injection; };
    context.privileges = &privileges;
    context.clock = &clock;
    context.random = &random;
    context.record_event = [this](std::string_view e) {
      std::lock_guard l(events_mutex);
      events.emplace_back(e);
    };
    context.server_now = [this] { return std::optional<std::uint64_t>(server_now.load()); };
    context.executable = std::filesystem::path("/opt/ostrel/ostrel-host");
    // The virtual clock moves by minutes here; the idle rule has cases of its own.
    context.idle_limit = std::chrono::hours(24);
  }
  void TearDown() override {
    client.close();
    if (server.joinable()) {
      server.join();
    }
  }

  // Starts serving at the level and reads the hello reply.
  ReplyText start(std::uint8_t level) {
    server = std::thread([this, level] { (void)serve_host_client(server_pipe, level, context); });
    auto hello = read_pipe_message_within(client, std::chrono::seconds(5));
    EXPECT_TRUE(hello);
    EXPECT_EQ(hello->type, host_status::kDone);
    auto text = decode_host_message(hello->payload);
    EXPECT_TRUE(text);
    nonce = text->text;
    return *text;
  }
  PipeMessage ask(std::uint8_t type, std::vector<std::uint8_t> payload = {}) {
    EXPECT_TRUE(write_pipe_message(client, type, payload));
    auto r = read_pipe_message_within(client, std::chrono::seconds(5));
    EXPECT_TRUE(r);
    return r ? *r : PipeMessage{255, {}};
  }
  std::uint8_t status(std::uint8_t type, std::vector<std::uint8_t> payload = {}) {
    return ask(type, std::move(payload)).type;
  }
  // Presents a token; the reply's nonce becomes the current one.
  std::uint8_t lease(const std::string& token) {
    auto r = ask(host_request::kLease, bytes(token));
    auto next = parse_reply_line(r.payload);
    EXPECT_TRUE(next);
    EXPECT_NE(*next, nonce);
    nonce = next.value_or("");
    return r.type;
  }
  std::uint8_t lease_for(std::uint64_t lifetime,
                         std::vector<std::string> caps = {"view_screen", "control_input"}) {
    return lease(minter.mint(nonce, server_now, server_now + lifetime, "dev-1", std::move(caps)));
  }
  bool saw(std::string_view event) {
    std::lock_guard l(events_mutex);
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  std::optional<base::MonoTime> deadline() { return context.lease->lock()->deadline; }

  // The default privileges write the machine registry: a system root of the
  // test's own keeps them out of the real one.
  test::SystemRoot root;
  test::LeaseMinter minter = test::LeaseMinter::of_byte(5);
  base::ManualClock clock;
  base::SeededRandom random{7};
  std::atomic<std::uint64_t> server_now{kNow};
  test::RecordingInjection injection;
  TestPrivileges privileges;
  HostServerContext context;
  PipeConnection server_pipe, client;
  std::thread server;
  std::string nonce;
  std::mutex events_mutex;
  std::vector<std::string> events;
};

const std::vector<std::uint8_t> kKeyADown = {0x1E, 0, 0, 0x41, 0, 1};

TEST_F(HostServer, EverythingNeedsALeaseFirst) {
  const auto hello = start(4);
  EXPECT_EQ(hello, (ReplyText{4, std::string(build::version), nonce}));
  EXPECT_EQ(nonce.size(), 43u);
  EXPECT_EQ(status(host_request::kKey, kKeyADown), host_status::kNoLease);
  EXPECT_EQ(status(host_request::kReleaseModifiers, {0}), host_status::kNoLease);
  // No lease comes before a malformed payload for input...
  EXPECT_EQ(status(host_request::kKey, {1, 2}), host_status::kNoLease);
  EXPECT_EQ(status(99), host_status::kNoLease);
  // ...but not for the secure capture and power requests.
  EXPECT_EQ(status(host_request::kSecureCapture, std::vector<std::uint8_t>(9, 0)),
            host_status::kNoLease);
  EXPECT_EQ(status(host_request::kSecureCapture, {0, 0, 0, 0, 0, 0, 64, 0, 1}),
            host_status::kInvalid);
  EXPECT_EQ(status(host_request::kAttention), host_status::kNoLease);
  EXPECT_EQ(status(host_request::kPower, {0}), host_status::kNoLease);
  EXPECT_EQ(status(host_request::kPower, {3}), host_status::kInvalid);
  EXPECT_TRUE(injection.take().empty());
}

TEST_F(HostServer, LeaseGrantsWhatIsLeftOfTheTokenAndInputIsInjected) {
  start(4);
  const auto t0 = clock.mono_now();
  // The token's lifetime is at most 15 s (the host's own cap of 30 s is the
  // verdict's, below); five seconds have passed on the service's clock.
  server_now = kNow + 5;
  EXPECT_EQ(lease(minter.mint(nonce, kNow, kNow + 15)), host_status::kDone);
  EXPECT_EQ(deadline(), t0 + std::chrono::seconds(10));
  EXPECT_EQ(privileges.prompt_disabled, 1);

  EXPECT_EQ(status(host_request::kKey, kKeyADown), host_status::kDone);
  EXPECT_EQ(status(host_request::kButton, {3, 1}), host_status::kDone);
  EXPECT_EQ(status(host_request::kPointerMove, {0, 0, 0, 0, 0x10, 0, 0x20, 0}), host_status::kDone);
  EXPECT_EQ(status(host_request::kWheel, {0, 0, 0x88, 0xFF}), host_status::kDone);
  EXPECT_EQ(status(host_request::kCharacter, {0xE7, 0, 0, 0, 1, 1}), host_status::kDone);
  EXPECT_EQ(status(host_request::kReleaseModifiers, {0x0F}), host_status::kDone);
  EXPECT_EQ(status(host_request::kKey, {1, 2}), host_status::kInvalid);
  EXPECT_EQ(injection.take(),
            (std::vector<std::string>{"key 30 vk65 down", "button 3 down", "move 0 16 32",
                                      "wheel 0 -120", "char 231 down ctrl", "release 16843009"}));
  {
    auto s = context.lease->lock();
    EXPECT_EQ(s->held.keys.size(), 1u);
    EXPECT_TRUE(s->held.buttons[3]);
  }
  // A failed injection answers 1; a modifier release is always done.
  injection.refuse(true);
  EXPECT_EQ(status(host_request::kButton, {0, 0}), host_status::kFailed);
  EXPECT_EQ(status(host_request::kReleaseModifiers, {1}), host_status::kDone);

  // A renewal while the lease holds does not save the prompt policy again.
  clock.advance(std::chrono::seconds(9));
  EXPECT_EQ(lease_for(5), host_status::kDone);
  EXPECT_EQ(deadline(), clock.mono_now() + std::chrono::seconds(5));
  EXPECT_EQ(privileges.prompt_disabled, 1);
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(status(host_request::kKey, kKeyADown), host_status::kNoLease);
}

TEST_F(HostServer, RefusedLeasesAndTheirReasons) {
  start(4);
  // A token bound to a stale nonce is refused; the reply's nonce is the next one.
  const std::string stale = nonce;
  EXPECT_EQ(lease(minter.mint("x" + stale.substr(1), kNow, kNow + 15)), host_status::kInvalid);
  EXPECT_EQ(lease(minter.mint(stale, kNow, kNow + 15)), host_status::kInvalid);
  EXPECT_TRUE(saw("lease_token"));
  EXPECT_EQ(lease(minter.mint(nonce, kNow, kNow + 15, "dev-2")), host_status::kDeviceMismatch);
  EXPECT_TRUE(saw("device_mismatch"));
  EXPECT_EQ(lease_for(15, {"view_screen"}), host_status::kInvalid);
  EXPECT_TRUE(saw("not_permitted"));
  EXPECT_EQ(lease(std::string("\xff\xfe", 2)), host_status::kInvalid);
  auto other = test::LeaseMinter::of_byte(6);
  EXPECT_EQ(lease(other.mint(nonce, kNow, kNow + 15)), host_status::kInvalid);
  EXPECT_FALSE(deadline());
  EXPECT_EQ(privileges.prompt_disabled, 0);
  EXPECT_EQ(lease_for(15), host_status::kDone);
}

TEST_F(HostServer, LevelOneGetsThreeForAnotherDevicesLease) {
  EXPECT_EQ(start(1).level, 1);
  EXPECT_EQ(lease(minter.mint(nonce, kNow, kNow + 15, "dev-2")), host_status::kInvalid);
  // Types 9 to 11 are above level 1.
  EXPECT_EQ(status(host_request::kAttention), host_status::kInvalid);
  EXPECT_EQ(status(host_request::kPower, {0}), host_status::kInvalid);
  // A hello of level 4 changes the reply's form and opens them (no new nonce).
  auto hello = ask(host_request::kHello, {4});
  EXPECT_EQ(decode_host_message(hello.payload), (ReplyText{4, std::string(build::version), nonce}));
  EXPECT_EQ(status(host_request::kAttention), host_status::kNoLease);
  // Back at level 1 the reply is the nonce alone.
  hello = ask(host_request::kHello, {});
  EXPECT_EQ(std::string(hello.payload.begin(), hello.payload.end()), nonce);
}

TEST_F(HostServer, TokenRefusedOnlyForItsTimesPassesWithinAMinuteOfTheNonce) {
  start(4);
  // The host's clock is an hour ahead of the token's.
  server_now = kNow + 3600;
  clock.advance(std::chrono::seconds(20));
  EXPECT_EQ(lease(minter.mint(nonce, kNow, kNow + 10)), host_status::kDone);
  EXPECT_TRUE(saw("lease_clock_off"));
  EXPECT_EQ(deadline(), clock.mono_now() + std::chrono::seconds(10));

  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(lease(minter.mint(nonce, kNow, kNow + 10)), host_status::kDone);
  clock.advance(std::chrono::milliseconds(60'001));
  EXPECT_EQ(lease(minter.mint(nonce, kNow, kNow + 10)), host_status::kInvalid);
  EXPECT_TRUE(saw("lease_expired"));
}

TEST_F(HostServer, ANonceIsGoodForAMinuteWithTheClocksInStep) {
  start(4);
  server_now = kNow + 2;
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(lease(minter.mint(nonce, kNow, kNow + 10)), host_status::kDone);
  EXPECT_FALSE(saw("lease_clock_off"));
  EXPECT_FALSE(saw("lease_expired"));
  clock.advance(std::chrono::milliseconds(60'001));
  EXPECT_EQ(lease(minter.mint(nonce, kNow, kNow + 10)), host_status::kInvalid);
  EXPECT_TRUE(saw("lease_expired"));
}

TEST_F(HostServer, AClientThatPresentsNoLeaseIsDroppedWithinTheIdleLimit) {
  // Long enough for the request below to come first on a loaded machine.
  context.idle_limit = std::chrono::seconds(2);
  start(4);
  // Requests without a lease do not keep it: it is dropped after its hello's limit.
  EXPECT_EQ(status(host_request::kAttention), host_status::kNoLease);
  const auto asked = std::chrono::steady_clock::now();
  auto next = read_pipe_message_within(client, std::chrono::seconds(30));
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().code, kPipeReadAborted) << "the host ended the connection";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
  server.join();
  EXPECT_TRUE(saw("client_idle"));
}

TEST_F(HostServer, ALeaseHolderIsServedPastTheIdleLimitUntilItsLeaseRunsOut) {
  // Real time here: the lease has to run out while the host waits.
  context.clock = &base::system_clock();
  context.idle_limit = std::chrono::seconds(2);
  start(4);
  // Taken before the lease is sent: the lease cannot end earlier than 5 s after it.
  const auto leased = std::chrono::steady_clock::now();
  ASSERT_EQ(lease_for(5), host_status::kDone);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(status(host_request::kHello, {4}), host_status::kDone);
  EXPECT_FALSE(saw("client_idle"));
  // Once the lease has run out, the idle limit counts from its end.
  auto next = read_pipe_message_within(client, std::chrono::seconds(30));
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().code, kPipeReadAborted) << "the host ended the connection";
  EXPECT_GE(std::chrono::steady_clock::now() - leased, std::chrono::seconds(5));
  server.join();
  EXPECT_TRUE(saw("client_idle"));
}

TEST_F(HostServer, SecureCaptureAttentionAndPowerUnderALease) {
  start(4);
  ASSERT_EQ(lease_for(15, {"view_screen", "control_input"}), host_status::kDone);
  const auto capture = encode_secure_capture_request({2, 1280, 720, false});
  auto r =
      ask(host_request::kSecureCapture, std::vector<std::uint8_t>(capture.begin(), capture.end()));
  EXPECT_EQ(r.type, host_status::kDone);
  EXPECT_EQ(decode_secure_handles(r.payload), (SecureHandleValues{4, 8, 12}));
  EXPECT_EQ(privileges.helper_env,
            (std::vector<std::pair<std::string, std::string>>{{"SystemRoot", "/win"},
                                                              {"WINDIR", "/win"},
                                                              {"PATH", "/win/System32"},
                                                              {"OSTREL_CAPTURE_DISPLAY", "2"},
                                                              {"OSTREL_VIEWER_SIZE", "1280x720"},
                                                              {"OSTREL_HW_QP", "0"}}));
  EXPECT_TRUE(saw("secure_helper"));
  // A second helper ends the first.
  EXPECT_EQ(status(host_request::kSecureCapture, std::vector<std::uint8_t>(9, 0)),
            host_status::kDone);
  EXPECT_EQ(privileges.helpers_terminated, 1);

  EXPECT_EQ(status(host_request::kAttention), host_status::kDone);
  privileges.sas_allowed = false;
  EXPECT_EQ(status(host_request::kAttention), host_status::kFailed);

  // Power needs the restart right.
  EXPECT_EQ(status(host_request::kPower, {0}), host_status::kFailed);
  EXPECT_TRUE(saw("power_not_granted"));
  ASSERT_EQ(lease_for(15, {"view_screen", "control_input", "restart_device"}), host_status::kDone);
  EXPECT_EQ(status(host_request::kPower, {1}), host_status::kDone);
  EXPECT_TRUE(saw("power_safe_mode"));
  EXPECT_EQ(privileges.power_modes, (std::vector<std::uint8_t>{1}));
  ASSERT_EQ(privileges.restart_texts.size(), 1u);
  EXPECT_NE(privileges.restart_texts[0].find("güvenli mod"), std::string::npos);
}

TEST_F(HostServer, WhatThisBuildCannotDoFails) {
  // A system bus that is not there: the restart cannot reach any logind.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  context.privileges = &default_host_privileges();
  start(4);
  ASSERT_EQ(lease_for(15, {"view_screen", "control_input", "restart_device"}), host_status::kDone);
  EXPECT_EQ(status(host_request::kSecureCapture, std::vector<std::uint8_t>(9, 0)),
            host_status::kFailed);
  EXPECT_TRUE(saw("secure_spawn_failed"));
  EXPECT_EQ(status(host_request::kAttention), host_status::kFailed);
  EXPECT_EQ(status(host_request::kPower, {0}), host_status::kFailed);
  EXPECT_TRUE(saw("power_failed"));
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(HostServer, DefaultPrivilegesHandTheHelperOver) {
  // A seat with a secure display, a helper that echoes its input, the policy
  // that lets services send the attention sequence and the service's event.
  platform::SeatRecord seat;
  seat.session = 1;
  seat.display = ":98";
  seat.secure_display = ":99";
  ASSERT_TRUE(platform::write_seat_record(seat));
  const auto helper = root / "echo-helper";
  std::ofstream(helper) << "#!/bin/sh\nexec /bin/cat\n";
  std::filesystem::permissions(helper, std::filesystem::perms(0755));
  context.executable = helper;
  context.privileges = &default_host_privileges();
  {
    auto store = platform::MachineRegistry::for_writing();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->set(kPolicyKey, kSoftwareSasValue, platform::RegistryValue::of_dword(1)));
  }
  auto event = create_sas_event();
  ASSERT_TRUE(event);
  start(4);
  ASSERT_EQ(lease_for(15), host_status::kDone);
  const auto capture = encode_secure_capture_request({0, 0, 0, true});
  auto r =
      ask(host_request::kSecureCapture, std::vector<std::uint8_t>(capture.begin(), capture.end()));
  ASSERT_EQ(r.type, host_status::kDone);
  auto received = client.take_descriptors();
  auto values = match_secure_descriptors(*decode_secure_handles(r.payload), received);
  ASSERT_TRUE(values);
  auto adopted = adopt_secure_handles(*values);
  ASSERT_TRUE(adopted) << adopted.error().debug();
  ASSERT_EQ(::write(adopted->stdin_write.get(), "ping", 4), 4);
  char back[4] = {};
  ASSERT_EQ(::read(adopted->stdout_read.get(), back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "ping");

  // A second capture ends the first helper; the client's pidfd sees it.
  EXPECT_EQ(status(host_request::kSecureCapture, std::vector<std::uint8_t>(9, 0)),
            host_status::kDone);
  (void)client.take_descriptors();
  pollfd p{adopted->process.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);

  EXPECT_EQ(status(host_request::kAttention), host_status::kDone);
  EXPECT_TRUE(event->wait(std::chrono::seconds(2)));
}

TEST(HostLeaseChecks, FlagBitsAndVerdicts) {
  EXPECT_EQ(unpack_flag_bits({0, 1, 2, 3}, 0x0F), 0x01010101u);
  EXPECT_EQ(unpack_flag_bits({0, 1, 2, 3}, 0x05), 0x00010001u);
  EXPECT_EQ(unpack_flag_bits({8, 9, 10, 11}, 0x02), 0x00000100u);

  auto minter = test::LeaseMinter::of_byte(5);
  const std::string n = std::string(42, 'n') + "A";  // 32 bytes, base64url
  auto v = verify_presented_lease(minter.mint(n, kNow, kNow + 7), minter.trust(), n,
                                  std::chrono::seconds(1), "dev-1", kNow);
  EXPECT_TRUE(v.accepted);
  EXPECT_EQ(v.valid_secs, 7u);
  EXPECT_FALSE(v.restart_permit);
  EXPECT_FALSE(v.clock_off);
  // Exactly 60 s after the nonce still passes.
  v = verify_presented_lease(minter.mint(n, kNow, kNow + 7), minter.trust(), n,
                             std::chrono::seconds(60), "dev-1", kNow - 100);
  EXPECT_TRUE(v.accepted && v.clock_off);
  EXPECT_EQ(v.valid_secs, 7u);
  // Past the minute the nonce is used up, also with the clocks in step.
  for (const std::uint64_t now : {kNow, kNow - 100}) {
    v = verify_presented_lease(minter.mint(n, kNow, kNow + 7), minter.trust(), n,
                               std::chrono::milliseconds(60'001), "dev-1", now);
    EXPECT_FALSE(v.accepted) << now;
    EXPECT_EQ(v.reason, HostLeaseVerdict::Reason::lease_expired) << now;
  }
}

}  // namespace
}  // namespace ostrel::windows_native
