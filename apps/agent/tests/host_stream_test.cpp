// The host session over the real stack: `ostrel stream-network` (the real
// executable, which is also its own capture helper, under Xvfb) against the
// local support service over TLS, and a viewer scripted here with the peer
// library: the host approves the pending offer, renews its lease about
// every 3 s, answers the viewer's signed offer ("real WebRTC answer
// published") and streams H.264 that the viewer decodes; a viewer whose
// peer is gone is waited for, and its next exchange reconnects; a session
// the service ends stops the host within a renewal. The signaling-only
// answer runs from a description file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "child_lines.hpp"
#include "host/session/session_worker.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/signaling/envelope.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/openh264_codec.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "system_host/host_awake.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
namespace http = base::http;
namespace sig = signaling;
namespace wt = webrtc_transport;
using Clock = std::chrono::steady_clock;

std::uint64_t server_now() {
  return device_client::server_clock_now().value_or(0);
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The supporter's side, scripted: one exchange, one offering peer.
class ScriptedViewer {
 public:
  explicit ScriptedViewer(testing::SupportService& service) : service_(service) {}

  // Opens an exchange, posts the signed offer; false on any failure.
  bool offer(const std::string& sid) {
    auto key = sig::generate_controller_key();
    if (!key) {
      return false;
    }
    key_.emplace(std::move(*key));
    const auto opened =
        service_.control(http::Method::Post, "device/sessions/" + sid + "/exchange",
                         nlohmann::json{{"controller_key", sig::controller_key_public_b64(*key_)}});
    auto exchange = device_client::parse_exchange(opened.dump());
    if (!exchange) {
      return false;
    }
    context_ = exchange->context;
    auto peer = wt::peer_new_offerer(
        context_,
        [](const wt::Context&) -> expected<base::MonoTime, wt::PeerCode> {
          return base::MonoTime::max();
        },
        device_client::NetworkScope::loopback_bound(), std::nullopt, true, true);
    if (!peer) {
      return false;
    }
    slot_ = wt::PeerSlot(std::move(*peer));
    const auto& local = slot_.get()->local_description();
    auto envelope = sig::sign_offer_description(*key_, context_, {local.sdp, local.fingerprint},
                                                context_.origin, server_now());
    if (!envelope) {
      return false;
    }
    auto own = sig::verify_signal_envelope(*envelope, context_, sig::Role::Controller, "",
                                           context_.origin, server_now());
    if (!own || wt::peer_check_published_description(slot_, *own) != wt::PeerCode::Ok) {
      return false;
    }
    digest_ = own->digest;
    service_.control(http::Method::Post, "device/sessions/" + sid + "/offer",
                     nlohmann::json{{"envelope", *envelope}});
    sid_ = sid;
    return true;
  }

  // Waits for the host's answer and applies it.
  bool take_answer(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      const auto model = service_.model();
      for (const auto& ex : model["exchanges"]) {
        if (ex["context"]["session_id"] == sid_ &&
            ex["context"]["exchange_id"] == context_.exchange_id &&
            !ex["answer"].get<std::string>().empty()) {
          auto answer = sig::verify_signal_envelope(ex["answer"].get<std::string>(), context_,
                                                    sig::Role::Device, digest_, context_.origin,
                                                    server_now());
          if (!answer) {
            return false;
          }
          return wt::peer_apply_remote_answer(slot_, *answer) == wt::PeerCode::Ok;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Drives the peer until a received key frame decodes; the frames counted.
  int decode_video(std::chrono::milliseconds limit, int width, int height) {
    testing::OpenH264Decoder decoder;
    int decoded = 0;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && decoded < 3) {
      auto io = wt::peer_drive_io(slot_);
      if (!io) {
        std::printf("viewer closed: %s\n", std::string(wt::peer_code_name(io.error())).c_str());
        return decoded;
      }
      // Frames are read once connected (before, reading closes the peer).
      if (io->connected && !drain_side_channels()) {
        return decoded;
      }
      while (io->connected) {
        auto frame = wt::peer_next_video_frame(slot_);
        if (!frame || !*frame) {
          break;
        }
        if (!(*frame)->hevc && decoder.decode((*frame)->access_unit, width, height)) {
          ++decoded;
        }
      }
      wt::peer_wait_io(slot_, 10ms);
    }
    return decoded;
  }

  // What a viewer reads beside the picture (cursor, the files channel's
  // budget); false when the peer closed.
  bool drain_side_channels() {
    if (!wt::peer_take_cursor_state(slot_)) {
      return false;
    }
    while (true) {
      auto m = wt::peer_next_files_message(slot_);
      if (!m) {
        std::printf("viewer closed: %s\n", std::string(wt::peer_code_name(m.error())).c_str());
        return false;
      }
      if (!*m) {
        return true;
      }
    }
  }

  // Keeps the peer going for a while.
  // false when the peer closed first.
  bool drive(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
      auto io = wt::peer_drive_io(slot_);
      if (!io) {
        std::printf("viewer closed: %s\n", std::string(wt::peer_code_name(io.error())).c_str());
        return false;
      }
      if (io->connected && !drain_side_channels()) {
        return false;
      }
      while (io->connected) {
        auto f = wt::peer_next_video_frame(slot_);
        if (!f) {
          std::printf("viewer closed: %s\n", std::string(wt::peer_code_name(f.error())).c_str());
          return false;
        }
        if (!*f) {
          break;
        }
      }
      wt::peer_wait_io(slot_, 10ms);
    }
    return true;
  }
  // The viewer's process dies: its peer goes without a word.
  void vanish() { slot_.close(); }
  bool open() const { return slot_.is_open(); }

 private:
  testing::SupportService& service_;
  std::optional<sig::ControllerKey> key_;
  device_client::Context context_;
  wt::PeerSlot slot_;
  std::string digest_;
  std::string sid_;
};

class HostStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new testing::SupportService();
    service_->trust_in_environment();
    xvfb_ = testing::Xvfb::start(640, 480).release();
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_) << "Xvfb is needed";
    static int n = 0;
    device_id_ = "dev-s" + std::to_string(++n);
    identity_ = dir_ / "id";
    ASSERT_TRUE(local_stores::create_device_key(identity_));
    auto key = local_stores::load_device_key(identity_);
    ASSERT_TRUE(key);
    const std::string public_key = local_stores::device_public_key_b64(*key);
    service_->seed({{"devices",
                     {{{"id", device_id_},
                       {"organization_id", "org-s"},
                       {"name", "PC"},
                       {"public_key", public_key}}}}});
    ASSERT_TRUE(local_stores::save_binding(
        identity_, local_stores::Binding{"org-s", device_id_, service_->https_origin()}));
    trust_ = dir_ / "trust.json";
    write_file(trust_, sig::make_signing_key_document(service_->https_origin(),
                                                      service_->lease_public_key()));
    profile_ = dir_ / "profile.json";
    write_file(
        profile_,
        R"({"version": 1, "bind_ip": "127.0.0.1", "scope": {"mode": "loopback", "peer_ips": ["127.0.0.1"],)"
        R"( "relay_ips": ["127.0.0.1"]}})");
  }

  std::string pending_session(const nlohmann::json& capabilities) {
    const auto s = service_->control(
        http::Method::Post, "device/sessions",
        nlohmann::json{
            {"device_id", device_id_}, {"controller_id", "ctl-1"}, {"capabilities", capabilities}});
    return s["session_id"];
  }

  std::unique_ptr<test::ChildLines> run_host(std::vector<std::string> args) {
    return std::make_unique<test::ChildLines>(
        (testing::binary_dir() / "apps" / "agent" / "ostrel").string(), std::move(args),
        std::vector<std::string>{"DISPLAY=" + xvfb_->display(),
                                 "SSL_CERT_FILE=" + service_->ca_file().string()});
  }

  bool wait_active(const std::string& sid, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      const auto model = service_->model();
      for (const auto& s : model["sessions"]) {
        if (s["session_id"] == sid && s["state"] == "active") {
          return true;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::size_t lease_requests(const std::string& sid) {
    std::size_t n = 0;
    const auto log = service_->requests();
    for (const auto& r : log) {
      if (r.path.find(sid) != std::string::npos && r.path.ends_with("/lease")) {
        ++n;
      }
    }
    return n;
  }

  static testing::SupportService* service_;
  static testing::Xvfb* xvfb_;
  testing::TempDir dir_;
  std::string device_id_;
  std::filesystem::path identity_, trust_, profile_;
};
testing::SupportService* HostStream::service_ = nullptr;
testing::Xvfb* HostStream::xvfb_ = nullptr;

TEST_F(HostStream, StreamNetworkStreamsH264ToTheViewerAndRenewsItsLease) {
  const std::string sid = pending_session({"view_screen", "control_input"});
  auto host =
      run_host({"stream-network", service_->https_origin(), identity_.string(), sid,
                trust_.string(), profile_.string(), "direct",
                (testing::binary_dir() / "apps" / "agent" / "ostrel").string(), "--control"});
  ASSERT_TRUE(host->started());
  ASSERT_TRUE(wait_active(sid, 30s)) << host->log();
  ASSERT_TRUE(host->wait_for("Session: verified lease active", 20s)) << host->log();
  ScriptedViewer viewer(*service_);
  ASSERT_TRUE(viewer.offer(sid));
  ASSERT_TRUE(host->wait_for("Session " + sid + ": real WebRTC answer published", 20s))
      << host->log();
  ASSERT_TRUE(viewer.take_answer(10s)) << host->log();
  EXPECT_GE(viewer.decode_video(30s, 640, 480), 1) << host->log();
  EXPECT_TRUE(host->wait_for("WebRTC peer authenticated by signed SDP", 10s)) << host->log();
  // Control was granted: the line names the input engine's real state.
  EXPECT_TRUE(host->wait_for("WebRTC H264 video sent over SRTP; input engine is running.", 10s))
      << host->log();
  // The lease is renewed about every 3 s.
  const std::size_t before = lease_requests(sid);
  EXPECT_TRUE(viewer.drive(9500ms));
  const std::size_t renewals = lease_requests(sid) - before;
  EXPECT_GE(renewals, 2u);
  EXPECT_LE(renewals, 4u);
  // The service ends the session: the host stops at its next renewal.
  const auto ended_at = Clock::now();
  service_->control(http::Method::Post, "controller/sessions/" + sid + "/end",
                    nlohmann::json::object());
  const auto code = host->wait_exit(10s);
  ASSERT_TRUE(code) << host->log();
  EXPECT_EQ(*code, 0) << host->log();
  EXPECT_LE(Clock::now() - ended_at, 5s);
}

TEST_F(HostStream, AViewerThatVanishedIsWaitedForAndItsNextExchangeReconnects) {
  const std::string sid = pending_session({"view_screen"});
  auto host = run_host({"stream-network", service_->https_origin(), identity_.string(), sid,
                        trust_.string(), profile_.string(), "direct"});
  ASSERT_TRUE(wait_active(sid, 30s)) << host->log();
  {
    ScriptedViewer viewer(*service_);
    ASSERT_TRUE(viewer.offer(sid));
    ASSERT_TRUE(viewer.take_answer(20s)) << host->log();
    ASSERT_GE(viewer.decode_video(30s, 640, 480), 1) << host->log();
    viewer.vanish();
  }
  // 14 s without a pong: the transport is lost and the host waits.
  ASSERT_TRUE(
      host->wait_for("Session: transport dropped; waiting for the viewer to reconnect.", 25s))
      << host->log();
  ScriptedViewer again(*service_);
  ASSERT_TRUE(again.offer(sid));
  ASSERT_TRUE(again.take_answer(20s)) << host->log();
  EXPECT_GE(again.decode_video(30s, 640, 480), 1) << host->log();
  EXPECT_TRUE(host->wait_for("Session: transport reconnected.", 10s)) << host->log();
  service_->control(http::Method::Post, "controller/sessions/" + sid + "/end",
                    nlohmann::json::object());
  EXPECT_EQ(host->wait_exit(10s).value_or(-1), 0) << host->log();
}

// A viewer that does not come back within 60 s of the drop ends the
// session with an error; the host posts the end.
TEST_F(HostStream, AViewerGoneLongerThanTheWindowEndsTheSession) {
  const std::string sid = pending_session({"view_screen"});
  auto host = run_host({"stream-network", service_->https_origin(), identity_.string(), sid,
                        trust_.string(), profile_.string(), "direct"});
  ASSERT_TRUE(wait_active(sid, 30s)) << host->log();
  {
    ScriptedViewer viewer(*service_);
    ASSERT_TRUE(viewer.offer(sid));
    ASSERT_TRUE(viewer.take_answer(20s)) << host->log();
    ASSERT_GE(viewer.decode_video(30s, 640, 480), 1) << host->log();
    viewer.vanish();
  }
  ASSERT_TRUE(
      host->wait_for("Session: transport dropped; waiting for the viewer to reconnect.", 25s))
      << host->log();
  const auto dropped = Clock::now();
  const auto code = host->wait_exit(90s);
  ASSERT_TRUE(code) << host->log();
  EXPECT_EQ(*code, 1) << host->log();
  EXPECT_GE(Clock::now() - dropped, 59s);
  EXPECT_LE(Clock::now() - dropped, 70s);
  bool ended = false;
  for (const auto& r : service_->requests()) {
    ended = ended || r.path == "/api/v1/sessions/" + sid + "/end";
  }
  EXPECT_TRUE(ended);
}

// The session in this process (the executable as its helper): the peer
// thread's figures become the quality report's usage events, the computer
// is held awake, and the stop flag ends the session normally.
TEST_F(HostStream, TheSessionsQualityBucketsAreRecorded) {
  RecordingUsageSink sink;
  install_usage_uploader(&sink);
  sink.start();
  ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
  const std::string sid = pending_session({"view_screen"});
  std::ifstream in(profile_);
  const std::string profile_text((std::istreambuf_iterator<char>(in)), {});
  auto scope = device_client::parse_network_profile(profile_text);
  ASSERT_TRUE(scope);
  std::atomic<bool> stop{false};
  SessionRequest r;
  r.kind = SessionKind::ScopedWebRtc;
  r.transport = TransportChoice::Direct;
  r.source = testing::binary_dir() / "apps" / "agent" / "ostrel";
  r.scope = *scope;
  r.server = service_->https_origin();
  r.identity_dir = identity_;
  r.session_id = sid;
  r.permissions = "view_screen";
  r.lease_trust_path = trust_;
  r.stop = &stop;
  // Held awake as in the desktop program, by a holder of the test's own
  // that lets the display go before the test's X server stops.
  auto awake = std::make_shared<KeepAwakeHolder>(start_host_awake);
  r.hold_awake = true;
  r.take_awake_hold = [awake] {
    awake->hold();
    return std::static_pointer_cast<void>(awake);
  };
  r.webrtc_env.print = [](std::string_view) { return true; };
  std::optional<Result<>> result;
  std::thread session([&] { result = start_agent_session(std::move(r)); });
  const bool active = wait_active(sid, 30s);
  bool streamed = false;
  if (active) {
    ScriptedViewer viewer(*service_);
    streamed = viewer.offer(sid) && viewer.take_answer(20s) &&
               viewer.decode_video(30s, 640, 480) >= 1 && viewer.drive(11s);
  }
  stop = true;
  session.join();
  EXPECT_TRUE(awake->awake());
  awake.reset();
  install_usage_uploader(nullptr);
  ASSERT_TRUE(active);
  ASSERT_TRUE(streamed);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error().display();
  std::set<std::string> names;
  std::size_t holds = 0;
  for (const auto& e : sink.events()) {
    names.insert(e.event);
    holds += e.event == "host_awake" && e.outcome == "on";
  }
  // The computer is held awake on the session's display, once per session.
  EXPECT_EQ(holds, 1u);
  for (const char* name : {"host_net", "host_mbps", "host_fps", "host_height", "host_codec"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

// A renewal the service refuses with 404: before any renewal succeeded it
// is the session's error; after one, the service ended the session and the
// host stops quietly. Either way the host posts the session's end.
TEST_F(HostStream, ARefusedRenewalIsAnErrorOnlyBeforeTheFirstSuccess) {
  for (const bool after_success : {false, true}) {
    SCOPED_TRACE(after_success ? "after a renewal" : "first renewal");
    const std::string sid = pending_session({"view_screen"});
    const std::string lease_path = "/api/v1/sessions/" + sid + "/lease";
    if (!after_success) {
      service_->script({{"method", "POST"}, {"path", lease_path}, {"status", 404}});
    }
    auto host = run_host({"accept", service_->https_origin(), identity_.string(), sid,
                          "view_screen", trust_.string()});
    if (after_success) {
      ASSERT_TRUE(host->wait_for("Session: verified lease active", 20s)) << host->log();
      service_->script({{"method", "POST"}, {"path", lease_path}, {"status", 404}});
    }
    const auto code = host->wait_exit(20s);
    ASSERT_TRUE(code) << host->log();
    EXPECT_EQ(*code, after_success ? 0 : 1) << host->log();
    bool ended = false;
    for (const auto& r : service_->requests()) {
      ended = ended || r.path == "/api/v1/sessions/" + sid + "/end";
    }
    EXPECT_TRUE(ended);
  }
}

TEST_F(HostStream, TheSignalingOnlyAnswerIsPublishedFromADescriptionFile) {
  const std::string sid = pending_session({"view_screen"});
  const std::string fingerprint =
      "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
      "67:89";
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "a=fingerprint:sha-256 " +
      fingerprint + "\r\n";
  const auto description = dir_ / "desc.json";
  write_file(description, nlohmann::json{{"sdp", sdp}, {"fingerprint", fingerprint}}.dump());
  auto host = run_host({"negotiate", service_->https_origin(), identity_.string(), sid,
                        trust_.string(), description.string()});
  ASSERT_TRUE(wait_active(sid, 30s)) << host->log();
  ASSERT_TRUE(
      host->wait_for("Session: verified lease active; screen/input engine is not running.", 10s))
      << host->log();
  ScriptedViewer viewer(*service_);
  ASSERT_TRUE(viewer.offer(sid));
  ASSERT_TRUE(host->wait_for(
      "Session: signed signaling answer published; DTLS/media engine is not running.", 10s))
      << host->log();
  bool published = false;
  const auto model = service_->model();
  for (const auto& ex : model["exchanges"]) {
    if (ex["context"]["session_id"] == sid) {
      auto parsed = device_client::parse_exchange(ex.dump());
      ASSERT_TRUE(parsed);
      auto offer =
          sig::verify_signal_envelope(parsed->offer, parsed->context, sig::Role::Controller, "",
                                      parsed->context.origin, server_now());
      ASSERT_TRUE(offer);
      auto answer =
          sig::verify_signal_envelope(parsed->answer, parsed->context, sig::Role::Device,
                                      offer->digest, parsed->context.origin, server_now());
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->description.sdp, sdp);
      published = true;
    }
  }
  EXPECT_TRUE(published);
  service_->control(http::Method::Post, "controller/sessions/" + sid + "/end",
                    nlohmann::json::object());
  EXPECT_EQ(host->wait_exit(10s).value_or(-1), 0) << host->log();
}

}  // namespace
}  // namespace ostrel::agent
