// The wake relay: the address and MAC rules; the network report and the
// wake jobs against the local support service over TLS on a virtual clock;
// and real magic packets broadcast in a network namespace of the test's own
// (a veth pair), caught on the far end of the pair.
#include "host/wake/wake_relay.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "ostrel/testing/support_service.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace http = base::http;

constexpr std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | d;
}

TEST(WakeRules, AddressesAndBroadcastTargets) {
  const std::vector<Ipv4Cidr> addrs = {{ip(192, 168, 1, 20), 24}, {ip(127, 0, 0, 1), 8},
                                       {ip(169, 254, 3, 4), 16},  {ip(10, 0, 0, 7), 31},
                                       {ip(10, 1, 0, 7), 32},     {ip(10, 2, 0, 1), 33}};
  EXPECT_EQ(local_ipv4_cidrs(addrs),
            (std::vector<std::string>{"192.168.1.20/24", "10.0.0.7/31", "10.1.0.7/32"}));
  EXPECT_EQ(wake_broadcast_targets(addrs),
            (std::vector<BroadcastTarget>{{ip(192, 168, 1, 20), ip(192, 168, 1, 255)}}));
}

TEST(WakeRules, MacTexts) {
  EXPECT_EQ(parse_mac_text("AA:bb:0c:0D:e0:ff"), (MacAddress{0xaa, 0xbb, 0x0c, 0x0d, 0xe0, 0xff}));
  EXPECT_EQ(parse_mac_text("aa-bb:cc-dd:ee-ff"), (MacAddress{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  EXPECT_EQ(parse_mac_text("+a:00:00:00:00:01"), (MacAddress{0x0a, 0, 0, 0, 0, 1}));
  for (const char* bad : {"aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:fg", "aa.bb.cc.dd.ee.ff",
                          "aaa:bb:cc:dd:ee:f", "-a:00:00:00:00:01", ""}) {
    EXPECT_FALSE(parse_mac_text(bad)) << bad;
  }
  EXPECT_EQ(format_mac({0xaa, 0x0b, 0, 1, 2, 0xff}), "aa:0b:00:01:02:ff");
  const auto p = magic_packet({1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(std::all_of(p.begin(), p.begin() + 6, [](std::uint8_t b) { return b == 0xff; }));
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(p[6 + i * 6], 1);
    EXPECT_EQ(p[11 + i * 6], 6);
  }
}

class WakeService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new testing::SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    recording_usage_sink().clear();
    recording_usage_sink().start();
    static int n = 0;
    token_ = service_->seed_device("org-w", "dev-w" + std::to_string(++n));
    auto c = device_client::DeviceClient::create(service_->https_origin(), false);
    ASSERT_TRUE(c);
    client_.emplace(std::move(*c));
    credential_.access_token = token_;
    credential_.server_origin = client_->server_origin();
  }
  WakeRelay relay(std::vector<NetworkAdapterInfo> adapters) {
    WakeRelay::Env env;
    env.clock = &clock_;
    env.adapters = [adapters] { return adapters; };
    env.restart_feature = [] { return false; };
    env.send = [this](const std::vector<MacAddress>& macs, const std::vector<Ipv4Cidr>&) {
      sends_.push_back(macs);
      // A MAC starting with ee stands for a network that takes no packet.
      return static_cast<std::size_t>(std::count_if(
          macs.begin(), macs.end(), [](const MacAddress& m) { return m[0] != 0xee; }));
    };
    env.sleep = [](std::chrono::milliseconds) {};
    return WakeRelay(env);
  }
  std::vector<testing::LoggedRequest> requests(std::string_view path) {
    std::vector<testing::LoggedRequest> out;
    for (auto& r : service_->requests()) {
      if (r.path == path) {
        out.push_back(r);
      }
    }
    return out;
  }

  static testing::SupportService* service_;
  base::ManualClock clock_;
  std::string token_;
  std::optional<device_client::DeviceClient> client_;
  device_client::DeviceCredential credential_;
  std::vector<std::vector<MacAddress>> sends_;
};
testing::SupportService* WakeService::service_ = nullptr;

TEST_F(WakeService, TheReportListsEligibleAdaptersAndFollowsTheServicesAnswer) {
  std::vector<NetworkAdapterInfo> adapters;
  adapters.push_back({"lo", {}, {{ip(127, 0, 0, 1), 8}}, false});
  adapters.push_back({"veth", {0x02, 1, 2, 3, 4, 5}, {{ip(10, 0, 0, 1), 24}}, false});  // local bit
  adapters.push_back(
      {"wlan0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {{ip(169, 254, 1, 1), 16}}, true});
  NetworkAdapterInfo many{"eth0", {0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}, {}, false};
  for (std::uint8_t i = 1; i <= 8; ++i) {
    many.addresses.push_back({ip(192, 168, i, 10), 24});
  }
  adapters.push_back(many);
  service_->clear_log();
  WakeRelay r = relay(adapters);
  r.run(*client_, credential_);
  const auto posted = requests("/api/v1/devices/self/network");
  ASSERT_EQ(posted.size(), 1u);
  const auto body = nlohmann::json::parse(posted[0].body);
  EXPECT_EQ(body["features"], nlohmann::json::array({"wake"}));
  ASSERT_EQ(body["interfaces"].size(), 8u);
  EXPECT_EQ(body["interfaces"][0],
            (nlohmann::json{{"mac", "00:11:22:33:44:55"}, {"cidr", ""}, {"wireless", true}}));
  EXPECT_EQ(body["interfaces"][1]["cidr"], "192.168.1.10/24");
  EXPECT_EQ(body["interfaces"][7]["cidr"], "192.168.7.10/24");
  EXPECT_TRUE(r.relay_enabled());
  EXPECT_EQ(*r.next_network_report(), clock_.mono_now() + 600s);
  // Not due again before 600 s; the jobs are fetched at every call.
  r.run(*client_, credential_);
  EXPECT_EQ(requests("/api/v1/devices/self/network").size(), 1u);
  EXPECT_EQ(requests("/api/v1/devices/self/wake-jobs").size(), 2u);
}

TEST_F(WakeService, ARefusedRouteWaitsSixHoursAndAFailureOneMinute) {
  service_->script({{"path", "/api/v1/devices/self/network"}, {"status", 404}});
  WakeRelay r = relay({});
  service_->clear_log();
  r.run(*client_, credential_);
  EXPECT_FALSE(r.relay_enabled());
  EXPECT_EQ(*r.next_network_report(), clock_.mono_now() + 21'600s);
  EXPECT_TRUE(requests("/api/v1/devices/self/wake-jobs").empty());
  clock_.advance(21'600s);
  service_->script({{"path", "/api/v1/devices/self/network"}, {"status", 503}});
  r.run(*client_, credential_);
  EXPECT_EQ(*r.next_network_report(), clock_.mono_now() + 60s);
}

TEST_F(WakeService, JobsAreBroadcastTwiceAndRecorded) {
  WakeRelay r = relay({});
  r.run(*client_, credential_);
  ASSERT_TRUE(r.relay_enabled());
  service_->script({{"path", "/api/v1/devices/self/wake-jobs"},
                    {"body_json",
                     {{"jobs",
                       {{{"id", "j1"}, {"macs", {"00:11:22:33:44:55", "00:11:22:33:44:56"}}},
                        {{"id", "j2"}, {"macs", {"ee:ee:ee:ee:ee:ee"}}}}}}}});
  r.run(*client_, credential_);
  ASSERT_EQ(sends_.size(), 4u);  // each job twice
  EXPECT_EQ(sends_[0], (std::vector<MacAddress>{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                                                {0x00, 0x11, 0x22, 0x33, 0x44, 0x56}}));
  EXPECT_EQ(sends_[1], sends_[0]);
  const auto events = recording_usage_sink().events();
  EXPECT_EQ(events, (std::vector<UsageEvent>{{"wake_relay", "sent"}, {"wake_relay", "failed"}}));
}

// Runs `body` in a child process with a network namespace of its own; the
// child's exit code is the result.
int in_namespace(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) {
      ::_exit(77);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

int sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST(WakePackets, MagicPacketsLeaveOnTheBroadcastAddress) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root for a network namespace";
  }
  const int rc = in_namespace([] {
    if (sh("ip link add wk0 type veth peer name wk1") != 0 ||
        sh("ip addr add 10.77.0.1/24 dev wk0") != 0 || sh("ip link set wk0 up") != 0 ||
        sh("ip link set wk1 up") != 0 || sh("ip link set lo up") != 0) {
      return 10;
    }
    // Everything that arrives on the far end of the pair.
    const int raw = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_IP);
    ll.sll_ifindex = static_cast<int>(::if_nametoindex("wk1"));
    if (raw < 0 || ::bind(raw, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) {
      return 11;
    }
    // Wait for the pair's carrier.
    for (int i = 0; i < 100 && sh("ip link show wk0 | grep -q LOWER_UP") != 0; ++i) {
      ::usleep(20'000);
    }
    const MacAddress mac{0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5d};
    const std::size_t sent = send_wake_packets({mac}, {{ip(10, 77, 0, 1), 24}});
    if (sent < 1) {
      return 12;
    }
    const auto expected = magic_packet(mac);
    int caught = 0;
    pollfd p{raw, POLLIN, 0};
    while (::poll(&p, 1, 1000) > 0) {
      std::uint8_t buf[2048];
      const ssize_t n = ::recv(raw, buf, sizeof buf, 0);
      if (n < 20) {
        continue;
      }
      const std::size_t ihl = (buf[0] & 15u) * 4u;
      if (buf[9] != IPPROTO_UDP || static_cast<std::size_t>(n) < ihl + 8 + expected.size()) {
        continue;
      }
      const std::uint32_t dst =
          static_cast<std::uint32_t>(buf[16]) << 24 | buf[17] << 16 | buf[18] << 8 | buf[19];
      const std::uint16_t port = static_cast<std::uint16_t>(buf[ihl + 2] << 8 | buf[ihl + 3]);
      if (dst == ip(10, 77, 0, 255) && port == 9 &&
          std::equal(expected.begin(), expected.end(), buf + ihl + 8)) {
        ++caught;
        break;
      }
    }
    return caught == 1 ? 0 : 13;
  });
  if (rc == 77) {
    GTEST_SKIP() << "no network namespaces here";
  }
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace ostrel::agent
