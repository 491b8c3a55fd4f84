// A connect by code served by the worker with the real session thread: the
// worker's guest connect against the local support service over TLS, the
// viewer's connect flow on the session thread, and the host's real
// `ostrel stream-network` on Xvfb, up to the connected phase; then the
// worker's stop ends the session.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ostrel/local_stores/binding.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"
#include "supporter/supporter_worker.hpp"

namespace ostrel::agent::supporter {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct IdleAgent final : AgentLink {
  void usage_event(std::string_view, std::string_view) override {}
  std::vector<std::string> shared_files() override { return {}; }
  void refresh_trust_lists() override {}
  AgentSnapshot snapshot() override { return {}; }
  void enrol_with_invitation(std::string) override {}
  local_stores::FavoritesSnapshot favorites() override { return {}; }
  void queue_pending_favorite(std::string) override {}
};

constexpr std::string_view kLoopbackProfile =
    R"({"version": 1, "bind_ip": "127.0.0.1", "scope": {"mode": "loopback", "peer_ips": )"
    R"(["127.0.0.1"], "relay_ips": ["127.0.0.1"]}})";

TEST(SupporterConnect, ACodeConnectReachesTheConnectedPhase) {
  auto xvfb = ostrel::testing::Xvfb::start(640, 480);
  ASSERT_TRUE(xvfb) << "Xvfb is needed";
  ostrel::testing::SupportService service;
  service.trust_in_environment();
  ostrel::testing::TempDir dir;

  // The host: a device of its own organisation with its key and binding.
  const auto identity = dir.path() / "host-id";
  ASSERT_TRUE(local_stores::create_device_key(identity));
  auto key = local_stores::load_device_key(identity);
  ASSERT_TRUE(key);
  service.seed(json{{"devices",
                     {{{"id", "dev-h"},
                       {"organization_id", "org-h"},
                       {"name", "Host PC"},
                       {"public_key", local_stores::device_public_key_b64(*key)}}}}});
  ASSERT_TRUE(local_stores::save_binding(
      identity, local_stores::Binding{"org-h", "dev-h", service.https_origin()}));
  const auto trust = dir.path() / "trust.json";
  std::ofstream(trust) << signaling::make_signing_key_document(service.https_origin(),
                                                               service.lease_public_key());
  const auto profile = dir.path() / "profile.json";
  std::ofstream(profile) << kLoopbackProfile;
  service.control(base::http::Method::Post, "controller/guest-codes",
                  json{{"device_id", "dev-h"}, {"code", "246813579"}});

  // The supporter: the worker with the real session body on the loopback scope.
  auto hub = ViewerShared::create();
  auto display = std::make_shared<LocalDisplay>();
  auto queue = std::make_shared<CommandQueue>();
  LabelReloads labels;
  WorkerOptions o;
  o.server_origin = service.https_origin();
  o.data_dir = dir.path() / "supporter";
  std::filesystem::create_directories(o.data_dir);
  o.open_browser = [](const std::string&) { return false; };
  o.label_reloads = &labels;
  o.session_body = viewer_session_body(device_client::parse_network_profile(kLoopbackProfile));
  o.stop_limit = 10s;
  SupporterWorker worker(hub, display, std::make_shared<IdleAgent>(), queue, std::move(o));
  worker.start();
  queue->push(ConnectByCode{"246813579", ConnectMode::Full});
  worker.pass();
  ASSERT_EQ(worker.session_count(), 1U) << display->snapshot().view.page_notice.value_or("");

  // The session the guest connect made, once the service has it; the host serves it.
  std::optional<std::string> sid;
  for (int i = 0; i < 300 && !sid; ++i) {
    const auto model = service.model();
    for (const auto& s : model["sessions"]) {
      if (s.value("target_device_id", "") == "dev-h") {
        sid = s["session_id"].get<std::string>();
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(sid);
  platform::SpawnOptions host_options;
  host_options.program = ostrel::testing::binary_dir() / "apps" / "agent" / "ostrel";
  host_options.args = {"stream-network", service.https_origin(), identity.string(), *sid,
                       trust.string(),   profile.string(),       "direct"};
  host_options.env = {"DISPLAY=" + xvfb->display(), "SSL_CERT_FILE=" + service.ca_file().string(),
                      "PATH=/usr/bin:/bin"};
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) {
      host_options.env.push_back(std::string(name) + "=" + v);
    }
  }
  host_options.discard_stderr = false;
  auto host = platform::spawn_process(host_options);
  ASSERT_TRUE(host);

  auto session_hub = hub->find_session(1);
  ASSERT_TRUE(session_hub);
  bool connected = false;
  for (int i = 0; i < 1200 && !connected; ++i) {
    worker.pass();
    const auto active = (*session_hub)->snapshot_state().active_session;
    connected = active && active->phase == ConnectPhase::Connected;
    std::this_thread::sleep_for(50ms);
  }
  const auto last = (*session_hub)->snapshot_state().active_session;
  EXPECT_TRUE(connected) << (last ? last->status : std::string("no display"));

  // The worker's stop ends the session within its limit.
  const auto started = std::chrono::steady_clock::now();
  worker.stop_sessions();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(worker.session_count(), 0U);
  host->wait_for(15s);
}

}  // namespace
}  // namespace ostrel::agent::supporter
