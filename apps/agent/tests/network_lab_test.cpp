// Whole sessions on a bad network: the supporter, the host and coturn each
// in a network namespace of the lab (libs/testing netlab.hpp), LAN network
// profiles naming the lab's addresses, the local support service on this
// process's loopback relayed into every namespace. The host is the real
// `ostrel stream-network` on Xvfb; the supporter is the viewer session
// thread of this process, run inside the supporter's namespace, decoding
// the host's pictures.
//
// - A 3 s blackout of the host's link: the same peer carries on (no new
//   offer, the host never reports the transport lost) and pictures flow
//   again soon after the link is back.
// - A blackout past the peer's silence limit (14 s without a health reply)
//   ends the peer on both sides; the viewer connects again with a new
//   offer once the link is back and the host, still within its 60 s
//   reconnect window, serves it.
// - The relay policy with UDP blocked on the supporter's link: TURN over
//   UDP fails and the session runs over TURN / TCP; with only TCP 443
//   passing, over TURN / TLS (coturn's TLS listener on 443).
// - 5 % loss each way with a 200 ms round trip and 20 ms of jitter on the
//   host's link, a 1080p screen: the picture keeps coming (no freeze of
//   2 s).
// - A 2 Mbit/s bottleneck with a 200 ms queue on the host's link: the
//   host's rate comes under it within 10 s and stays there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../../libs/ice/tests/coturn.hpp"
#include "../../../libs/ice/tests/test_pki.hpp"
#include "child_lines.hpp"
#include "enrolled_host.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/netlab.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "viewer/session_wrapper.hpp"
#include "viewer/viewer_services.hpp"

// Last: Xlib's macros would clash with the names above.
// clang-format off
#include "screen_painter.hpp"
// clang-format on

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace http = base::http;
using Clock = std::chrono::steady_clock;
using testing::NetLab;

constexpr const char* kEmail = "lab@example.test";
constexpr const char* kPassword = "correct horse battery";
// The lossy session's screen.
constexpr int kLossyWidth = 1920;
constexpr int kLossyHeight = 1080;

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

long long ms(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string ostrel_path() {
  return (testing::binary_dir() / "apps" / "agent" / "ostrel").string();
}

std::uint16_t port_of(const std::string& origin) {
  const auto colon = origin.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(origin.substr(colon + 1)));
}

// The viewer session thread of this process, inside the supporter's
// namespace (its sockets, and the threads it starts, are there).
class LabViewer {
 public:
  LabViewer(const NetLab& lab, ViewerSessionParams params) : stop_(params.stop) {
    thread_ = std::thread([&lab, p = std::move(params)]() mutable {
      const auto inside = lab.enter("supporter");
      if (inside.entered()) {
        run_power_reconnect(p);
      }
    });
  }
  ~LabViewer() {
    stop_->store(true);
    thread_.join();
  }
  LabViewer(const LabViewer&) = delete;
  LabViewer& operator=(const LabViewer&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// Every status line the viewer shows, with its time (for failure messages).
class StatusTrail {
 public:
  explicit StatusTrail(std::shared_ptr<ViewerShared> hub) : hub_(std::move(hub)) {
    thread_ = std::thread([this] {
      const auto start = Clock::now();
      std::string last;
      while (!stop_.load()) {
        const ViewerState state = hub_->snapshot_state();
        const std::string status = state.active_session ? state.active_session->status : "";
        if (status != last) {
          last = status;
          std::lock_guard lock(mutex_);
          text_ += std::to_string(ms(Clock::now() - start)) + " ms: " + status + "\n";
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~StatusTrail() {
    stop_.store(true);
    thread_.join();
  }
  StatusTrail(const StatusTrail&) = delete;
  StatusTrail& operator=(const StatusTrail&) = delete;
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::shared_ptr<ViewerShared> hub_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

class NetworkLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      return;
    }
    service_ = new testing::SupportService();
    service_->trust_in_environment();
    xvfb_ = testing::Xvfb::start(640, 480).release();
    ca_ = new ice::testing::TestCa("lab CA", 11);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    delete service_;
    service_ = nullptr;
    delete ca_;
    ca_ = nullptr;
  }

  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the network lab needs root";
    }
    ASSERT_TRUE(xvfb_) << "Xvfb is needed";
    std::string why;
    lab_ = NetLab::make({.hosts = {{"supporter"}, {"host", host_shape_}, {"turn"}, {"service"}}},
                        &why);
    ASSERT_TRUE(lab_) << why;
    // The service as a lab host on 443: a dark link cuts a side off it too.
    ASSERT_TRUE(lab_->forward_loopback_port(port_of(service_->https_origin()), "service"));
    // coturn as the lab's "turn" host: UDP and TCP on 3478, TLS on 443.
    const auto issued = ca_->issue({lab_->address("turn")});
    {
      const auto inside = lab_->enter("turn");
      ASSERT_TRUE(inside.entered());
      turn_ = std::make_unique<ice::testing::Coturn>(
          ice::testing::Coturn::Options{.cert_pem = issued.cert_pem,
                                        .key_pem = issued.key_pem,
                                        .address = lab_->address("turn"),
                                        .port = 3478,
                                        .tls_port = 443});
    }
    turn_ca_ = dir_ / "turn-ca.pem";
    write_file(turn_ca_, ca_->cert_pem());
    ::setenv("OSTREL_TURN_CA_FILE", turn_ca_.c_str(), 1);

    static int n = 0;
    ++n;
    device_id_ = "dev-lab" + std::to_string(n);
    const std::string org = "org-lab" + std::to_string(n);
    identity_ = dir_ / "id";
    email_ = "lab" + std::to_string(n) + "-" + kEmail;
    trust_ = dir_ / "trust.json";
    ASSERT_TRUE(
        test::enrol_host(*service_, {org, device_id_, email_, kPassword, identity_, trust_}));
    home_ = dir_ / "home";
    std::filesystem::create_directories(home_);
  }

  void TearDown() override {
    ::unsetenv("OSTREL_TURN_CA_FILE");
    if (service_ != nullptr) {
      service_->seed({{"settings",
                       {{"ice_transport_policy", "all"},
                        {"network_scope", nullptr},
                        {"turn_urls", nlohmann::json::array()}}}});
    }
    turn_.reset();
    lab_.reset();
  }

  // The service's ICE configuration names the lab (LAN scope: both peers,
  // coturn as the relay) with the relay policy given.
  void seed_lab_settings(const std::string& policy) {
    service_->seed({{"settings",
                     {{"turn_secret", turn_->secret()},
                      {"turn_urls",
                       {turn_->url(ice::TurnTransport::Udp), turn_->url(ice::TurnTransport::Tcp),
                        turn_->url(ice::TurnTransport::Tls)}},
                      {"ice_transport_policy", policy},
                      {"network_scope", scope_json()}}}});
  }
  nlohmann::json scope_json() const {
    return {{"mode", "lan"},
            {"peer_ips", {lab_->address("supporter"), lab_->address("host")}},
            {"relay_ips", {lab_->address("turn")}}};
  }
  // A side's network profile: the lab scope, bound to its own address.
  std::string profile_text(const std::string& side) const {
    return nlohmann::json{{"version", 1}, {"bind_ip", lab_->address(side)}, {"scope", scope_json()}}
        .dump();
  }

  std::unique_ptr<test::ChildLines> run_host(const std::string& sid, const std::string& transport) {
    const auto profile = dir_ / "host-profile.json";
    write_file(profile, profile_text("host"));
    std::vector<std::string> argv{
        ostrel_path(), "stream-network", service_->https_origin(), identity_.string(),
        sid,           trust_.string(),  profile.string(),         transport};
    if (control_) {
      argv.insert(argv.end(), {ostrel_path(), "--control"});
    }
    return std::make_unique<test::ChildLines>(
        NetLab::kIp, lab_->exec_args("host", argv),
        std::vector<std::string>{"DISPLAY=" + (display_.empty() ? xvfb_->display() : display_),
                                 "SSL_CERT_FILE=" + service_->ca_file().string(),
                                 "OSTREL_TURN_CA_FILE=" + turn_ca_.string()});
  }

  std::unique_ptr<LabViewer> start_viewer() {
    auto client =
        controller_client::login_with_password(service_->https_origin(), email_, kPassword, "", "");
    EXPECT_TRUE(client) << (client ? "" : client.error().diagnostic_text());
    if (!client) {
      return nullptr;
    }
    hub_ = ViewerShared::create();
    ViewerSessionParams params;
    auto scope = device_client::parse_network_profile(profile_text("supporter"));
    EXPECT_TRUE(scope);
    if (!scope) {
      return nullptr;
    }
    params.scope = *scope;
    params.target_device_id = device_id_;
    params.peer_name = "remote";
    params.peer_keys_path = home_ / "peer-keys.json";
    params.hub = hub_;
    params.services = controller_services(std::move(*client));
    params.view_only = !control_;
    params.env.media_worker = false;
    trail_ = std::make_unique<StatusTrail>(hub_);
    return std::make_unique<LabViewer>(*lab_, std::move(params));
  }

  std::optional<std::string> pending_session(std::chrono::milliseconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      const auto model = service_->model();
      for (const auto& s : model["sessions"]) {
        if (s.value("target_device_id", "") == device_id_ && s.value("state", "") != "ended") {
          return s["session_id"].get<std::string>();
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // The active session once it is connected; none when it ended first or
  // the limit passed.
  std::optional<ActiveSessionDisplay> connected(std::chrono::milliseconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      const ViewerState state = hub_->snapshot_state();
      if (state.active_session && state.active_session->phase == ConnectPhase::Connected) {
        return state.active_session;
      }
      if (state.active_session && state.active_session->phase == ConnectPhase::Ended) {
        ADD_FAILURE() << state.active_session->status;
        return std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // When a picture newer than `sequence` was decoded (none within the limit).
  std::optional<Clock::time_point> picture_after(std::uint64_t sequence,
                                                 std::chrono::milliseconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      if (const auto p = hub_->latest_picture(); p && p->sequence > sequence) {
        return Clock::now();
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  std::uint64_t last_sequence() const {
    const auto p = hub_->latest_picture();
    return p ? p->sequence : 0;
  }

  // Offers the supporter published for the session so far.
  int offers(const std::string& sid) {
    int count = 0;
    for (const auto& r : service_->requests()) {
      if (r.method == "POST" && r.path.find(sid) != std::string::npos &&
          r.path.find("offer") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  // Connects a viewer-only session through the lab; the host process.
  std::unique_ptr<test::ChildLines> connect(const std::string& host_transport,
                                            std::unique_ptr<LabViewer>& viewer, std::string& sid,
                                            Clock::time_point* asked = nullptr) {
    viewer = start_viewer();
    if (!viewer) {
      return nullptr;
    }
    const auto session = pending_session(30s);
    EXPECT_TRUE(session);
    if (!session) {
      return nullptr;
    }
    sid = *session;
    if (asked != nullptr) {
      *asked = Clock::now();
    }
    return run_host(sid, host_transport);
  }

  // The host's output so far, the viewer's status lines, coturn's and the
  // lab's logs.
  std::string logs(test::ChildLines* host) const {
    std::string out;
    if (host != nullptr) {
      host->wait_for("\x7f", 300ms);  // reads what is there
      out += host->log();
    }
    if (trail_) {
      out += "viewer:\n" + trail_->text();
    }
    // coturn's last lines (its start-up banner is long).
    const std::string turn = turn_->log();
    std::size_t at = turn.size();
    for (int lines = 0; lines < 40 && at > 0; ++lines) {
      at = turn.rfind('\n', at - 1);
      if (at == std::string::npos) {
        at = 0;
      }
    }
    return out + "coturn:" + turn.substr(at) + "\n" + lab_->logs();
  }

  static testing::SupportService* service_;
  static testing::Xvfb* xvfb_;
  static ice::testing::TestCa* ca_;
  testing::TempDir dir_{"ostrel-network-lab"};
  std::unique_ptr<NetLab> lab_;
  std::optional<NetLab::Shape> host_shape_;  // set by a fixture's constructor
  std::string display_;                      // the host's X server when not the suite's
  bool control_ = false;                     // the viewer asks for control, the host grants it
  std::unique_ptr<ice::testing::Coturn> turn_;
  std::shared_ptr<ViewerShared> hub_;
  std::unique_ptr<StatusTrail> trail_;
  std::string device_id_, email_;
  std::filesystem::path identity_, trust_, home_, turn_ca_;
};
testing::SupportService* NetworkLab::service_ = nullptr;
testing::Xvfb* NetworkLab::xvfb_ = nullptr;
ice::testing::TestCa* NetworkLab::ca_ = nullptr;

// How the host's link goes dark for a while.
enum class Outage {
  Wire,      // frames vanish past the host's port; its sends succeed
  OwnLink,   // its own link goes down (a Wi-Fi drop): its sends fail at once
  PeerPath,  // only the path to the supporter goes dark; the service stays in reach
};

struct BlackoutCase {
  Outage outage;
  std::chrono::seconds length;
};

class NetworkLabBlackout : public NetworkLab, public ::testing::WithParamInterface<BlackoutCase> {
 protected:
  bool go_dark(bool dark) {
    switch (GetParam().outage) {
      case Outage::Wire:
        return lab_->set_faults("host", {.blackout = dark});
      case Outage::OwnLink:
        return lab_->set_link_up("host", !dark);
      case Outage::PeerPath:
        return dark ? lab_->set_faults("host", {.cut_from = {"supporter"}})
                    : lab_->set_faults("host", {});
    }
    return false;
  }
};

// Shorter than the peer's silence limit: the same peer carries on.
TEST_P(NetworkLabBlackout, ABlackoutOfTheHostsLinkWithinTheSilenceLimitIsRiddenOutByTheSamePeer) {
  seed_lab_settings("all");
  test::ScreenPainter painter(xvfb_->display());
  std::unique_ptr<LabViewer> viewer;
  std::string sid;
  auto host = connect("direct", viewer, sid);
  ASSERT_TRUE(host && host->started());
  const auto live = connected(60s);
  ASSERT_TRUE(live) << logs(host.get());
  EXPECT_TRUE(live->status.find("doğrudan") != std::string::npos ||
              live->status.find("ölçülüyor") != std::string::npos)
      << live->status;
  ASSERT_TRUE(picture_after(0, 30s)) << logs(host.get());
  std::this_thread::sleep_for(2s);  // settled
  const int offers_before = offers(sid);
  ASSERT_GE(offers_before, 1);

  ASSERT_TRUE(go_dark(true));
  std::this_thread::sleep_for(GetParam().length);
  const auto sequence = last_sequence();
  ASSERT_TRUE(go_dark(false));
  const auto lifted = Clock::now();
  const auto back = picture_after(sequence, 20s);
  ASSERT_TRUE(back) << logs(host.get());
  const auto recovery = ms(*back - lifted);
  std::printf(
      "%lld s blackout of the host's link (%s): pictures again %lld ms after it came back\n",
      static_cast<long long>(GetParam().length.count()),
      GetParam().outage == Outage::Wire      ? "on the wire"
      : GetParam().outage == Outage::OwnLink ? "its own link down"
                                             : "the path to the supporter",
      recovery);
  // A user waits a moment, not a reconnection.
  EXPECT_LT(recovery, 3000);
  // Still the same session and peer: no new offer, the host never lost it.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(offers(sid), offers_before) << logs(host.get());
  EXPECT_EQ(host->log().find("transport dropped"), std::string::npos) << host->log();
  const ViewerState state = hub_->snapshot_state();
  ASSERT_TRUE(state.active_session);
  EXPECT_EQ(state.active_session->phase, ConnectPhase::Connected) << state.active_session->status;
}

// The path between the two sides cut for 16 s while both still reach the
// service: 14 s without a health reply end the peer on both sides, the
// host keeps the session for the viewer (its 60 s window) and the viewer
// connects again with a new offer once the path is back.
TEST_F(NetworkLab, APartitionPastThePeersSilenceLimitEndsThePeerAndTheViewerConnectsAgain) {
  seed_lab_settings("all");
  test::ScreenPainter painter(xvfb_->display());
  std::unique_ptr<LabViewer> viewer;
  std::string sid;
  auto host = connect("direct", viewer, sid);
  ASSERT_TRUE(host && host->started());
  ASSERT_TRUE(connected(60s)) << logs(host.get());
  ASSERT_TRUE(picture_after(0, 30s)) << logs(host.get());
  const int offers_before = offers(sid);

  ASSERT_TRUE(lab_->set_faults("host", {.cut_from = {"supporter"}}));
  std::this_thread::sleep_for(16s);
  const auto sequence = last_sequence();
  ASSERT_TRUE(lab_->set_faults("host", {}));
  const auto lifted = Clock::now();
  const auto dropped = host->wait_for("transport dropped", 10s);
  EXPECT_TRUE(dropped) << logs(host.get());
  const auto back = picture_after(sequence, 60s);
  ASSERT_TRUE(back) << logs(host.get());
  std::printf(
      "16 s partition between the sides: reconnected, pictures again %lld ms after the path came "
      "back\n",
      ms(*back - lifted));
  EXPECT_GT(offers(sid), offers_before) << "the viewer connected again with a new offer";
  EXPECT_TRUE(host->wait_for("transport reconnected", 10s)) << host->log();
}

// The host's whole link dark for 16 s, the service cut off with it: its
// lease renewal fails (10 s per request, tried twice) and the host ends
// the session, as a host that cannot renew its lease must.
TEST_F(NetworkLab, ABlackoutOfTheHostsWholeLinkPastTheLimitsEndsTheHostsSession) {
  seed_lab_settings("all");
  test::ScreenPainter painter(xvfb_->display());
  std::unique_ptr<LabViewer> viewer;
  std::string sid;
  auto host = connect("direct", viewer, sid);
  ASSERT_TRUE(host && host->started());
  ASSERT_TRUE(connected(60s)) << logs(host.get());
  ASSERT_TRUE(picture_after(0, 30s)) << logs(host.get());
  const auto dark = Clock::now();
  ASSERT_TRUE(lab_->set_faults("host", {.blackout = true}));
  const auto code = host->wait_exit(40s);
  const auto ended = Clock::now();
  ASSERT_TRUE(lab_->set_faults("host", {}));
  ASSERT_TRUE(code) << logs(host.get());
  EXPECT_NE(*code, 0);
  std::printf("whole link of the host dark: the host ended its session after %lld ms\n",
              ms(ended - dark));
  EXPECT_GE(ms(ended - dark), 10'000) << "not before a renewal could time out";
}

// The long case darkens only the path between the sides: a blackout of the
// whole link also holds up the lease's renewals, whose tokens count 15 s
// from their request, renewed once a 3 s round with a 10 s limit on a
// request, so in its worst phase the lease runs out about 12 s into such a
// blackout and the host ends the session (CI saw one end so at 11 s).
INSTANTIATE_TEST_SUITE_P(Outages, NetworkLabBlackout,
                         ::testing::Values(BlackoutCase{Outage::Wire, 3s},
                                           BlackoutCase{Outage::OwnLink, 3s},
                                           BlackoutCase{Outage::PeerPath, 11s}),
                         [](const ::testing::TestParamInfo<BlackoutCase>& p) {
                           const char* where = p.param.outage == Outage::Wire ? "TheWire"
                                               : p.param.outage == Outage::OwnLink
                                                   ? "ItsOwnLink"
                                                   : "ThePathToTheSupporter";
                           return std::to_string(p.param.length.count()) + "sOn" + where;
                         });

struct FallbackCase {
  const char* test_name;
  const char* name;
  NetLab::Faults supporter_faults;
  const char* path_label;
};

class NetworkLabFallback : public NetworkLab, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(NetworkLabFallback, TheRelayPolicyFallsBackInOrderToTheTransportThatPasses) {
  const auto& c = GetParam();
  seed_lab_settings("relay");
  ASSERT_TRUE(lab_->set_faults("supporter", c.supporter_faults));
  test::ScreenPainter painter(xvfb_->display());
  std::unique_ptr<LabViewer> viewer;
  std::string sid;
  Clock::time_point asked;
  auto host = connect("udp", viewer, sid, &asked);
  ASSERT_TRUE(host && host->started());
  const auto first = picture_after(0, 90s);
  ASSERT_TRUE(first)
      << hub_->snapshot_state().active_session.value_or(ActiveSessionDisplay{}).status
      << logs(host.get());
  // The path label shows once the path was measured.
  std::string status;
  for (const auto end = Clock::now() + 10s; Clock::now() < end;) {
    const ViewerState state = hub_->snapshot_state();
    status = state.active_session ? state.active_session->status : "";
    if (status.find("ölçülüyor") == std::string::npos && status.starts_with("Bağlandı")) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(status.find(c.path_label), std::string::npos) << status;
  std::printf("%s: first relayed picture %lld ms after the host was started (%s)\n", c.name,
              ms(*first - asked), status.c_str());
  // What the supporter tried first was dropped (nothing when nothing is blocked).
  if (c.supporter_faults.block_udp || !c.supporter_faults.tcp_only_ports.empty()) {
    EXPECT_GT(lab_->dropped("supporter"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocked, NetworkLabFallback,
    ::testing::Values(FallbackCase{"NothingBlocked", "nothing blocked", {}, "TURN / UDP"},
                      FallbackCase{"UdpBlocked", "UDP blocked", {.block_udp = true}, "TURN / TCP"},
                      FallbackCase{
                          "OnlyTcp443", "only TCP 443", {.tcp_only_ports = {443}}, "TURN / TLS"}),
    [](const ::testing::TestParamInfo<FallbackCase>& p) { return std::string(p.param.test_name); });

// What the viewer decoded over a while: the moments new pictures appeared
// (polled every 5 ms; a sequence step of several counts them all).
class PictureWatch {
 public:
  explicit PictureWatch(std::shared_ptr<ViewerShared> hub) : hub_(std::move(hub)) {
    start_ = Clock::now();
    thread_ = std::thread([this] {
      const auto first = hub_->latest_picture();
      std::uint64_t last = first ? first->sequence : 0;
      Clock::time_point at = start_;
      while (!stop_.load()) {
        if (const auto p = hub_->latest_picture(); p && p->sequence > last) {
          const auto now = Clock::now();
          std::lock_guard lock(mutex_);
          decoded_ += p->sequence - last;
          last = p->sequence;
          longest_ = std::max(longest_, now - at);
          if (now - at > 500ms) {
            ++freezes_;
          }
          at = now;
        }
        std::this_thread::sleep_for(5ms);
      }
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      longest_ = std::max(longest_, now - at);
      if (now - at > 500ms) {
        ++freezes_;
      }
      elapsed_ = now - start_;
    });
  }
  ~PictureWatch() { stop(); }
  PictureWatch(const PictureWatch&) = delete;
  PictureWatch& operator=(const PictureWatch&) = delete;
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  // After stop().
  std::uint64_t decoded() const { return decoded_; }
  int freezes() const { return freezes_; }  // gaps over 500 ms
  long long longest_ms() const { return ms(longest_); }
  double per_second() const {
    const double s = std::chrono::duration<double>(elapsed_).count();
    return s > 0 ? static_cast<double>(decoded_) / s : 0;
  }

 private:
  std::shared_ptr<ViewerShared> hub_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Clock::time_point start_;
  Clock::duration elapsed_{};
  Clock::duration longest_{};
  std::uint64_t decoded_ = 0;
  int freezes_ = 0;
  std::thread thread_;
};

// The media scenarios: the host's link shaped by wirefilter (the service's
// traffic of the host crosses it too), the host on an X server of its own.
class NetworkLabMedia : public NetworkLab {
 protected:
  // Bytes a lab host's link sent ("tx_bytes") or received ("rx_bytes").
  std::uint64_t link_bytes(const std::string& host, const std::string& which) {
    const auto r = lab_->run(host, {"/bin/cat", "/sys/class/net/eth0/statistics/" + which});
    return r.code == 0 ? std::strtoull(r.output.c_str(), nullptr, 10) : 0;
  }
};

// 5 % loss each way, 100 ms each way with 20 ms of jitter (a 200 ms round
// trip): the session keeps decoding.
class NetworkLabLossy : public NetworkLabMedia {
 protected:
  NetworkLabLossy() {
    host_shape_ = NetLab::Shape{.delay_ms = 100, .jitter_ms = 20, .loss_percent = 5};
    control_ = true;  // as a support session usually runs
  }
};

TEST_F(NetworkLabLossy, ASessionKeepsDecodingUnderLossDelayAndJitter) {
  auto screen = testing::Xvfb::start(kLossyWidth, kLossyHeight);
  ASSERT_TRUE(screen) << "Xvfb is needed";
  display_ = screen->display();
  seed_lab_settings("all");
  test::ScreenPainter painter(display_, 40);
  std::unique_ptr<LabViewer> viewer;
  std::string sid;
  auto host = connect("direct", viewer, sid);
  ASSERT_TRUE(host && host->started());
  ASSERT_TRUE(connected(90s)) << logs(host.get());
  ASSERT_TRUE(picture_after(0, 60s)) << logs(host.get());
  const auto sent_before = link_bytes("host", "tx_bytes");
  PictureWatch watch(hub_);
  std::this_thread::sleep_for(20s);
  watch.stop();
  const auto sent = link_bytes("host", "tx_bytes") - sent_before;
  const auto picture = hub_->latest_picture();
  std::printf(
      "5 %% loss, 200 ms round trip, 20 ms jitter, %dx%d: %.1f pictures decoded a second "
      "(%llu in 20 s), %d freezes over 500 ms, longest %lld ms; the host sent %.2f Mbit/s; "
      "last picture %llux%llu\n",
      kLossyWidth, kLossyHeight, watch.per_second(),
      static_cast<unsigned long long>(watch.decoded()), watch.freezes(), watch.longest_ms(),
      static_cast<double>(sent) * 8 / 20 / 1e6,
      static_cast<unsigned long long>(picture ? picture->width : 0),
      static_cast<unsigned long long>(picture ? picture->height : 0));
  // A user sees a moving picture: never a freeze of 2 s, a few pictures a
  // second (4.6 to 12.1 in our runs: the loss reports of 3 % and more cut
  // the policy, down to 720 or 360 lines at 10 frames a second in some
  // runs).
  EXPECT_LT(watch.longest_ms(), 2000) << logs(host.get());
  EXPECT_GE(watch.per_second(), 2.0);
  const ViewerState state = hub_->snapshot_state();
  ASSERT_TRUE(state.active_session);
  EXPECT_EQ(state.active_session->phase, ConnectPhase::Connected) << state.active_session->status;
}

// A 2 Mbit/s bottleneck on the host's link with a queue of 200 ms
// (50 kB) and no delay of its own: the host's video comes under the rate
// within 10 s, stays under it and keeps decoding.
class NetworkLabBottleneck : public NetworkLabMedia {
 protected:
  static constexpr std::uint64_t kBytesPerSecond = 250'000;  // 2 Mbit/s
  NetworkLabBottleneck() {
    host_shape_ = NetLab::Shape{.bandwidth_bytes_per_second = kBytesPerSecond,
                                .queue_bytes = kBytesPerSecond / 5};
  }
};

TEST_F(NetworkLabBottleneck, TheVideoComesUnderTheBottlenecksRate) {
  seed_lab_settings("all");
  test::ScreenPainter painter(xvfb_->display(), 400);
  std::unique_ptr<LabViewer> viewer;
  std::string sid;
  auto host = connect("direct", viewer, sid);
  ASSERT_TRUE(host && host->started());
  ASSERT_TRUE(connected(90s)) << logs(host.get());
  ASSERT_TRUE(picture_after(0, 60s)) << logs(host.get());
  const auto first = Clock::now();
  PictureWatch watch(hub_);
  // The host's sending rate over each second, and what reached the
  // supporter (the difference is what the full queue dropped).
  std::string rates;
  std::optional<long long> under_after;
  std::uint64_t sent = link_bytes("host", "tx_bytes");
  std::uint64_t got = link_bytes("supporter", "rx_bytes");
  std::uint64_t sent_total = 0, got_total = 0;
  int under_in_a_row = 0;
  auto at = Clock::now();
  int over_after_under = 0, seconds_after_under = 0;
  double worst_after_under = 0;
  while (Clock::now() - first < 25s) {
    std::this_thread::sleep_for(1s);
    const auto now = Clock::now();
    const auto s = link_bytes("host", "tx_bytes");
    const auto g = link_bytes("supporter", "rx_bytes");
    const double seconds = std::chrono::duration<double>(now - at).count();
    const double sent_rate = static_cast<double>(s - sent) * 8 / seconds;
    const double got_rate = static_cast<double>(g - got) * 8 / seconds;
    sent_total += s - sent;
    got_total += g - got;
    char line[96];
    std::snprintf(line, sizeof line, " %.2f/%.2f", sent_rate / 1e6, got_rate / 1e6);
    rates += line;
    // Under the rate (with a little room for the wire's own headers) for
    // three seconds running.
    under_in_a_row = sent_rate < 2e6 ? under_in_a_row + 1 : 0;
    if (!under_after && under_in_a_row == 3) {
      under_after = ms(now - first) - 3000;
    } else if (under_after) {
      ++seconds_after_under;
      over_after_under += sent_rate >= 2e6 ? 1 : 0;
      worst_after_under = std::max(worst_after_under, sent_rate);
    }
    sent = s;
    got = g;
    at = now;
  }
  watch.stop();
  const double dropped_share =
      sent_total > 0 ? 100.0 * static_cast<double>(sent_total - std::min(got_total, sent_total)) /
                           static_cast<double>(sent_total)
                     : 0.0;
  std::printf(
      "2 Mbit/s bottleneck, 50 kB queue (200 ms): the host's rate under it %lld ms after the "
      "first picture; afterwards over it in %d of %d seconds, at most %.2f Mbit/s; sent/received "
      "Mbit/s each second:%s; %.1f %% of what was sent was "
      "dropped at the queue; %.1f pictures decoded a second, %d freezes over 500 ms, longest "
      "%lld ms\n",
      under_after.value_or(-1), over_after_under, seconds_after_under, worst_after_under / 1e6,
      rates.c_str(), dropped_share, watch.per_second(), watch.freezes(), watch.longest_ms());
  ASSERT_TRUE(under_after) << rates << "\n" << logs(host.get());
  EXPECT_LT(*under_after, 10'000) << rates;
  // And stays under it: the round trip under 25 ms while the queue is
  // empty does not put the path on the fast path (its floor of 8 Mbit/s
  // sent bursts of 7 to 13 Mbit/s every few seconds, half of what was sent
  // was dropped at the queue); a second a little over it at times is the
  // estimator's probe.
  EXPECT_LE(over_after_under, 3) << rates;
  EXPECT_LT(worst_after_under, 4e6) << rates;
  EXPECT_LT(dropped_share, 25.0) << rates;
  // It keeps decoding (3.2 to 5.0 pictures a second in our runs: the busy
  // screen's pictures are large for the rate).
  EXPECT_LT(watch.longest_ms(), 2000) << logs(host.get());
  EXPECT_GE(watch.per_second(), 1.5);
  const ViewerState state = hub_->snapshot_state();
  ASSERT_TRUE(state.active_session);
  EXPECT_EQ(state.active_session->phase, ConnectPhase::Connected) << state.active_session->status;
}

}  // namespace
}  // namespace ostrel::agent
