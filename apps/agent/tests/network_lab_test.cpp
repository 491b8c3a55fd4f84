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
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../../libs/ice/tests/coturn.hpp"
#include "../../../libs/ice/tests/test_pki.hpp"
#include "child_lines.hpp"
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
#include <X11/Xlib.h>
// clang-format on

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace http = base::http;
using Clock = std::chrono::steady_clock;
using testing::NetLab;

constexpr const char* kEmail = "lab@example.test";
constexpr const char* kPassword = "correct horse battery";

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

long long ms(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Repaints the display's root window 30 times a second.
class Painter {
 public:
  explicit Painter(const std::string& display) {
    thread_ = std::thread([this, display] {
      Display* d = XOpenDisplay(display.c_str());
      if (d == nullptr) {
        return;
      }
      const Window root = DefaultRootWindow(d);
      for (unsigned long n = 0; !stop_.load(); ++n) {
        XSetWindowBackground(d, root, (n * 0x1f3d5bUL) & 0xffffffUL);
        XClearWindow(d, root);
        XFlush(d);
        std::this_thread::sleep_for(33ms);
      }
      XCloseDisplay(d);
    });
  }
  ~Painter() {
    stop_.store(true);
    thread_.join();
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
    lab_ = NetLab::make({.hosts = {{"supporter"}, {"host"}, {"turn"}, {"service"}}}, &why);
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
    ASSERT_TRUE(local_stores::create_device_key(identity_));
    auto key = local_stores::load_device_key(identity_);
    ASSERT_TRUE(key);
    email_ = "lab" + std::to_string(n) + "-" + kEmail;
    service_->seed({{"devices",
                     {{{"id", device_id_},
                       {"organization_id", org},
                       {"name", "Host PC"},
                       {"public_key", local_stores::device_public_key_b64(*key)}}}},
                    {"accounts",
                     {{{"email", email_}, {"password", kPassword}, {"organization_ids", {org}}}}}});
    ASSERT_TRUE(local_stores::save_binding(
        identity_, local_stores::Binding{org, device_id_, service_->https_origin()}));
    trust_ = dir_ / "trust.json";
    write_file(trust_, signaling::make_signing_key_document(service_->https_origin(),
                                                            service_->lease_public_key()));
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
    return std::make_unique<test::ChildLines>(
        NetLab::kIp,
        lab_->exec_args(
            "host", {ostrel_path(), "stream-network", service_->https_origin(), identity_.string(),
                     sid, trust_.string(), profile.string(), transport}),
        std::vector<std::string>{"DISPLAY=" + xvfb_->display(),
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
    params.view_only = true;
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
  Wire,     // frames vanish past the host's port; its sends succeed
  OwnLink,  // its own link goes down (a Wi-Fi drop): its sends fail at once
};

struct BlackoutCase {
  Outage outage;
  std::chrono::seconds length;
};

class NetworkLabBlackout : public NetworkLab, public ::testing::WithParamInterface<BlackoutCase> {
 protected:
  bool go_dark(bool dark) {
    return GetParam().outage == Outage::Wire ? lab_->set_faults("host", {.blackout = dark})
                                             : lab_->set_link_up("host", !dark);
  }
};

// Shorter than the peer's silence limit: the same peer carries on.
TEST_P(NetworkLabBlackout, ABlackoutOfTheHostsLinkWithinTheSilenceLimitIsRiddenOutByTheSamePeer) {
  seed_lab_settings("all");
  Painter painter(xvfb_->display());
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
      GetParam().outage == Outage::Wire ? "on the wire" : "its own link down", recovery);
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
  Painter painter(xvfb_->display());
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
  Painter painter(xvfb_->display());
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

INSTANTIATE_TEST_SUITE_P(Outages, NetworkLabBlackout,
                         ::testing::Values(BlackoutCase{Outage::Wire, 3s},
                                           BlackoutCase{Outage::OwnLink, 3s},
                                           BlackoutCase{Outage::Wire, 11s}),
                         [](const ::testing::TestParamInfo<BlackoutCase>& p) {
                           return std::to_string(p.param.length.count()) + "sOn" +
                                  (p.param.outage == Outage::Wire ? "TheWire" : "ItsOwnLink");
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
  Painter painter(xvfb_->display());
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

}  // namespace
}  // namespace ostrel::agent
