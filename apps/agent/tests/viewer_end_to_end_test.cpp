// The first whole session, all real: the local support service over TLS,
// the host's `ostrel stream-network` (the real executable, also its own
// capture helper) on Xvfb, and `ostrel remote-view` as the supporter: it
// signs in with the password on its standard input, creates the session,
// waits for the consent the host records, signs its offer, verifies the
// host's answer, connects over the loopback path and decodes the host's
// H.264 pictures.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../../libs/ice/tests/coturn.hpp"
#include "child_lines.hpp"
#include "enrolled_host.hpp"
#include "ostrel/controller_client/login.hpp"
#include "ostrel/local_stores/blocked_devices.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/signaling/lease_trust.hpp"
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

constexpr const char* kEmail = "helper@example.test";
constexpr const char* kPassword = "correct horse battery";

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string ostrel_path() {
  return (testing::binary_dir() / "apps" / "agent" / "ostrel").string();
}

class ViewerEndToEnd : public ::testing::Test {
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
    ++n;
    device_id_ = "dev-v" + std::to_string(n);
    const std::string org = "org-v" + std::to_string(n);
    identity_ = dir_ / ("id" + std::to_string(n));
    email_ = "v" + std::to_string(n) + "-" + kEmail;
    trust_ = dir_ / "trust.json";
    ASSERT_TRUE(
        test::enrol_host(*service_, {org, device_id_, email_, kPassword, identity_, trust_}));
    profile_ = dir_ / "profile.json";
    write_file(
        profile_,
        R"({"version": 1, "bind_ip": "127.0.0.1", "scope": {"mode": "loopback", "peer_ips": ["127.0.0.1"],)"
        R"( "relay_ips": ["127.0.0.1"]}})");
    home_ = dir_ / ("home" + std::to_string(n));
    std::filesystem::create_directories(home_);
  }

  // The host shares this process's configuration folder (its device key is
  // protected by a key kept there); the supporter has a home of its own.
  std::vector<std::string> host_env() const {
    return {"DISPLAY=" + xvfb_->display(), "SSL_CERT_FILE=" + service_->ca_file().string()};
  }
  std::vector<std::string> viewer_env() const {
    return {"SSL_CERT_FILE=" + service_->ca_file().string(), "HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string()};
  }

  // `printf 'password\n' | ostrel remote-view <server> <email> <device> <mode> - <transport>`
  std::unique_ptr<test::ChildLines> run_viewer(const std::string& mode,
                                               const std::string& transport) {
    return std::make_unique<test::ChildLines>(
        "/bin/sh",
        std::vector<std::string>{"-c", "printf '%s\\n' \"$0\" | exec \"$@\" 2>&1", kPassword,
                                 ostrel_path(), "remote-view", service_->https_origin(), email_,
                                 device_id_, mode, "-", transport},
        viewer_env());
  }

  std::unique_ptr<test::ChildLines> run_host(const std::string& sid) {
    return std::make_unique<test::ChildLines>(
        ostrel_path(),
        std::vector<std::string>{"stream-network", service_->https_origin(), identity_.string(),
                                 sid, trust_.string(), profile_.string(), "direct"},
        host_env());
  }

  // The session the viewer asked for, once the service has it.
  std::optional<std::string> pending_session(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      const auto model = service_->model();
      for (const auto& s : model["sessions"]) {
        if (s.value("target_device_id", "") == device_id_) {
          return s["session_id"].get<std::string>();
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  static testing::SupportService* service_;
  static testing::Xvfb* xvfb_;
  testing::TempDir dir_;
  std::string device_id_, email_;
  std::filesystem::path identity_, trust_, profile_, home_;
};
testing::SupportService* ViewerEndToEnd::service_ = nullptr;
testing::Xvfb* ViewerEndToEnd::xvfb_ = nullptr;

TEST_F(ViewerEndToEnd, RemoteViewDecodes30PicturesOfTheHostsScreenDirectly) {
  test::ScreenPainter painter(xvfb_->display());
  const auto started = Clock::now();
  auto viewer = run_viewer("30", "direct");
  ASSERT_TRUE(viewer->started());
  const auto sid = pending_session(30s);
  ASSERT_TRUE(sid) << viewer->log();
  auto host = run_host(*sid);
  ASSERT_TRUE(host->started());
  const auto asked = Clock::now();
  const auto live = viewer->wait_for("live control=", 60s);
  ASSERT_TRUE(live) << viewer->log() << host->log();
  const auto connected = Clock::now();
  EXPECT_EQ(*live, "live control=false");
  const auto decoded = viewer->wait_for("decoded ", 60s);
  ASSERT_TRUE(decoded) << viewer->log() << host->log();
  EXPECT_EQ(*decoded, "decoded 30 640x480");
  const auto code = viewer->wait_exit(30s);
  ASSERT_TRUE(code) << viewer->log();
  EXPECT_EQ(*code, 0);
  const auto ms = [](auto d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf(
      "session requested after %lld ms, connected %lld ms later, 30 pictures %lld ms later\n",
      ms(asked - started), ms(connected - asked), ms(Clock::now() - connected));
  std::printf("%s", host->log().c_str());
  // The supporter ended the session: the host stops.
  const auto host_code = host->wait_exit(30s);
  EXPECT_TRUE(host_code) << host->log();
}

TEST_F(ViewerEndToEnd, RemoteViewHoldsTheSessionForTwoSeconds) {
  test::ScreenPainter painter(xvfb_->display());
  auto viewer = run_viewer("hold:2", "direct");
  const auto sid = pending_session(30s);
  ASSERT_TRUE(sid) << viewer->log();
  auto host = run_host(*sid);
  const auto held = viewer->wait_for("held 2 frames ", 90s);
  ASSERT_TRUE(held) << viewer->log() << host->log();
  const auto code = viewer->wait_exit(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// The person at the host refuses: remote-view ends with the session's last
// status, the refusal with the host's reason.
TEST_F(ViewerEndToEnd, ARefusedSessionEndsWithTheHostsText) {
  auto viewer = run_viewer("30", "direct");
  const auto sid = pending_session(30s);
  ASSERT_TRUE(sid) << viewer->log();
  service_->control(http::Method::Post, "controller/sessions/" + *sid + "/reject",
                    nlohmann::json{{"reason", "busy"}});
  const std::string expected =
      "ended: " + local_stores::refusal_notice_text(std::optional<std::string>("busy"));
  const auto ended = viewer->wait_for("ended: ", 30s);
  ASSERT_TRUE(ended) << viewer->log();
  EXPECT_EQ(*ended, expected);
  EXPECT_EQ(viewer->wait_exit(10s), 1);
}

// The supporter forced onto a TURN relay (coturn on loopback, credentials
// minted by the service), over UDP and then over TCP; the host goes direct.
TEST_F(ViewerEndToEnd, RemoteViewDecodesOverAForcedTurnRelay) {
  ice::testing::Coturn turn({});
  service_->seed(
      {{"settings",
        {{"turn_secret", turn.secret()},
         {"turn_urls", {turn.url(ice::TurnTransport::Udp), turn.url(ice::TurnTransport::Tcp)}}}}});
  test::ScreenPainter painter(xvfb_->display());
  for (const std::string transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    auto viewer = run_viewer("10", transport);
    const auto sid = pending_session(30s);
    ASSERT_TRUE(sid) << viewer->log();
    auto host = run_host(*sid);
    const auto decoded = viewer->wait_for("decoded ", 60s);
    ASSERT_TRUE(decoded) << viewer->log() << host->log() << turn.log();
    EXPECT_EQ(*decoded, "decoded 10 640x480");
    EXPECT_EQ(viewer->wait_exit(30s), 0);
    EXPECT_TRUE(host->wait_exit(30s)) << host->log();
    // The next round's session is a new one.
    service_->control(http::Method::Post, "controller/sessions/" + *sid + "/end",
                      nlohmann::json::object());
    SetUp();
  }
}

// The host shares a folder with `files-network` (no capture helper, so no
// picture is offered) and the supporter asks for files only, in this
// process: the session comes out files-only on both sides and the viewer
// reaches the files-only connected state.
TEST_F(ViewerEndToEnd, AFilesOnlySessionWithFilesNetworkReachesItsConnectedState) {
  const auto shared = dir_ / "shared";
  std::filesystem::create_directories(shared);
  write_file(shared / "report.txt", "quarterly figures\n");
  auto client =
      controller_client::login_with_password(service_->https_origin(), email_, kPassword, "", "");
  ASSERT_TRUE(client) << client.error().diagnostic_text();
  auto hub = ViewerShared::create();
  ViewerSessionParams params;
  params.target_device_id = device_id_;
  params.peer_name = "remote";
  params.peer_keys_path = home_ / "peer-keys.json";
  params.outgoing_queue_path = home_ / "controller-outgoing.json";
  params.share_folder = home_ / "received";
  std::filesystem::create_directories(*params.share_folder);
  params.hub = hub;
  params.services = controller_services(std::move(*client));
  params.files_mode = true;
  params.env.media_worker = false;
  auto stop = params.stop;
  std::thread session([p = std::move(params)]() mutable { run_power_reconnect(p); });
  struct Join {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread& t;
    ~Join() {
      stop->store(true);
      t.join();
    }
  } join{stop, session};

  const auto sid = pending_session(30s);
  ASSERT_TRUE(sid);
  test::ChildLines host(
      ostrel_path(),
      {"files-network", service_->https_origin(), identity_.string(), *sid, trust_.string(),
       shared.string(), "read-write", profile_.string(), "direct"},
      host_env());
  ASSERT_TRUE(host.started());
  const auto end = Clock::now() + 60s;
  std::optional<ActiveSessionDisplay> reached;
  while (Clock::now() < end) {
    const ViewerState state = hub->snapshot_state();
    if (state.active_session && state.active_session->phase == ConnectPhase::Connected) {
      reached = state.active_session;
      break;
    }
    if (state.active_session && state.active_session->phase == ConnectPhase::Ended) {
      host.wait_exit(10s);
      FAIL() << state.active_session->status << "\n" << host.log();
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(reached) << host.log();
  EXPECT_TRUE(reached->status.starts_with("Bağlandı · yalnızca dosya aktarımı")) << reached->status;
  EXPECT_FALSE(reached->control);
  EXPECT_FALSE(hub->latest_picture()) << "a files-only session has no picture";
  // A file sent from the supporter arrives in the host's shared folder.
  const auto outgoing = home_ / "notes.txt";
  write_file(outgoing, "from the supporter\n");
  auto table = hub->transfer_table();
  ASSERT_TRUE(table && *table);
  file_transfer::transfer_table_push_command(**table,
                                             file_transfer::command::SendPaths{{outgoing}});
  std::optional<std::filesystem::path> arrived;
  for (const auto stop_at = Clock::now() + 30s; !arrived && Clock::now() < stop_at;) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(shared)) {
      if (e.is_regular_file() && e.path().filename() == "notes.txt") {
        arrived = e.path();
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(arrived) << host.log();
  std::ifstream in(*arrived, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "from the supporter\n");
  // A copy from the host's shared folder over the version 1 file channel
  // (the copy pump against the host's own file service): it arrives in the
  // supporter's folder, verified.
  ASSERT_TRUE(hub->copy_request()->offer(CopyRequest{"report.txt", CopyDirection::FromHost}));
  const auto copied = home_ / "received" / "report.txt";
  for (const auto stop_at = Clock::now() + 30s;
       hub->snapshot_state().notice != "Dosya aktarıldı ve doğrulandı." &&
       Clock::now() < stop_at;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(hub->snapshot_state().notice, "Dosya aktarıldı ve doğrulandı.") << host.log();
  std::ifstream copy_in(copied, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy_in), {}), "quarterly figures\n");
  // The service recorded the files-only grant the host made.
  const auto model = service_->model();
  for (const auto& s : model["sessions"]) {
    if (s.value("session_id", "") == *sid) {
      auto granted = s.value("granted_capabilities", std::vector<std::string>{});
      std::sort(granted.begin(), granted.end());
      EXPECT_EQ(granted, (std::vector<std::string>{"read_files", "write_files"})) << s.dump();
    }
  }
}

// The host is killed mid-session after it answered the supporter's restart
// request, and started again: the session thread ends the first session on
// the service, waits for the device book to show the device back online
// (it was seen offline first) and connects again with a new session, which
// the restarted `stream-network` serves.
TEST_F(ViewerEndToEnd, AHostKilledAndRestartedMidSessionIsReconnectedByTheWrapper) {
  test::ScreenPainter painter(xvfb_->display());
  auto client =
      controller_client::login_with_password(service_->https_origin(), email_, kPassword, "", "");
  ASSERT_TRUE(client) << client.error().diagnostic_text();
  auto hub = ViewerShared::create();
  ViewerSessionParams params;
  params.scope = device_client::NetworkScope::loopback_bound();
  params.target_device_id = device_id_;
  params.peer_name = "remote";
  params.hub = hub;
  params.services = controller_services(std::move(*client));
  params.env.media_worker = false;
  auto stop = params.stop;
  std::thread session([p = std::move(params)]() mutable { run_power_reconnect(p); });
  struct Join {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread& t;
    ~Join() {
      stop->store(true);
      t.join();
    }
  } join{stop, session};
  // Waits for the phase; an ended session fails the test with its text.
  const auto reach = [&](ConnectPhase phase, std::chrono::seconds limit,
                         const std::string& log) -> std::optional<ActiveSessionDisplay> {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      const ViewerState state = hub->snapshot_state();
      if (state.active_session && state.active_session->phase == phase) {
        return state.active_session;
      }
      if (state.active_session && state.active_session->phase == ConnectPhase::Ended) {
        ADD_FAILURE() << state.active_session->status << "\n" << log;
        return std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "phase not reached\n" << log;
    return std::nullopt;
  };

  // Waits for a decoded picture newer than the sequence.
  const auto picture_after = [&](std::uint64_t sequence, std::chrono::seconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      if (const auto p = hub->latest_picture(); p && p->sequence > sequence) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };

  const auto first = pending_session(30s);
  ASSERT_TRUE(first);
  auto host = run_host(*first);
  ASSERT_TRUE(host->started());
  ASSERT_TRUE(reach(ConnectPhase::Connected, 60s, host->log()));
  ASSERT_TRUE(picture_after(0, 30s)) << host->log();
  // The host's reply to a restart request (restarting, no new consent).
  ASSERT_TRUE(hub->power_print()->apply_power_reply(4));
  // The computer goes down: the host dies without a word.
  ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
  host->wait_exit(10s);
  const auto waiting = reach(ConnectPhase::Authenticating, 90s, host->log());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, "Yeniden başlatılıyor… bağlantı bekleniyor");
  // The first session was ended on the service before the wait.
  bool first_ended = false;
  for (const auto end = Clock::now() + 10s; !first_ended && Clock::now() < end;) {
    const auto now = service_->model();
    for (const auto& s : now["sessions"]) {
      first_ended =
          first_ended || (s.value("session_id", "") == *first && s.value("state", "") == "ended");
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(first_ended) << service_->model().dump();
  // The device book saw it offline; a while later it is back online.
  std::this_thread::sleep_for(1s);
  auto key = local_stores::load_device_key(identity_);
  ASSERT_TRUE(key);
  const auto model = service_->model();
  std::string org;
  for (const auto& d : model["devices"]) {
    if (d.value("id", "") == device_id_) {
      org = d.value("organization_id", "");
    }
  }
  service_->seed({{"devices",
                   {{{"id", device_id_},
                     {"organization_id", org},
                     {"name", "Host PC"},
                     {"public_key", local_stores::device_public_key_b64(*key)},
                     {"online", true},
                     {"access_token", false}}}}});
  // The wrapper asks for a new session; the restarted host serves it.
  std::optional<std::string> second;
  for (const auto end = Clock::now() + 30s; !second && Clock::now() < end;) {
    const auto now = service_->model();
    for (const auto& s : now["sessions"]) {
      if (s.value("target_device_id", "") == device_id_ && s.value("session_id", "") != *first &&
          s.value("state", "") != "ended") {
        second = s["session_id"].get<std::string>();
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(second) << service_->model().dump();
  auto restarted = run_host(*second);
  ASSERT_TRUE(restarted->started());
  ASSERT_TRUE(reach(ConnectPhase::Connected, 60s, restarted->log()));
  const auto before = hub->latest_picture();
  EXPECT_TRUE(picture_after(before ? before->sequence : 0, 30s)) << restarted->log();
}

}  // namespace
}  // namespace ostrel::agent
