// The agent runtime end to end: the real runtime thread with the real host
// session worker against the local support service over TLS on Xvfb, and
// `ostrel remote-view` as the supporter. The supporter's account holds a
// stored unattended grant, so the runtime approves the request by itself,
// starts "client-session", and the supporter decodes the host's pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_lines.hpp"
#include "core/notice_texts.hpp"
#include "core/worker_threads.hpp"
#include "ostrel/local_stores/identity.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
namespace ls = local_stores;
using namespace std::chrono_literals;

constexpr const char* kEmail = "core-helper@example.test";
constexpr const char* kPassword = "correct horse battery";
constexpr const char* kLoopbackProfile =
    R"({"version": 1, "bind_ip": "127.0.0.1", "scope": {"mode": "loopback", "peer_ips": )"
    R"(["127.0.0.1"], "relay_ips": ["127.0.0.1"]}})";

std::string ostrel_path() {
  return (testing::binary_dir() / "apps" / "agent" / "ostrel").string();
}

TEST(CoreEndToEnd, AGrantCoveredSupporterReachesTheHostWithoutAnyoneAnswering) {
  auto xvfb = testing::Xvfb::start(640, 480);
  ASSERT_TRUE(xvfb) << "Xvfb is needed";
  testing::SupportService service;
  service.trust_in_environment();
  testing::TempDir dir("ostrel-core-e2e");
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);

  // An enrolled device with its binding, and a grant for the supporter.
  ls::ClientPaths paths{dir / "client", dir / "client" / "lease-trust.json",
                        dir / "client" / "network.json"};
  // The folder has to be ready before the key is loaded, and the key before the service is seeded,
  // since the seeded device carries its public half.
  ASSERT_TRUE(prepare_client_folder(paths));
  auto key = ls::load_device_key(paths.folder);
  ASSERT_TRUE(key);
  service.seed({{"devices",
                 {{{"id", "dev-e2e"},
                   {"organization_id", "org-e2e"},
                   {"name", "Host PC"},
                   {"public_key", ls::device_public_key_b64(*key)}}}},
                {"accounts",
                 {{{"email", kEmail},
                   {"password", kPassword},
                   {"user_id", "u-core"},
                   {"organization_ids", {"org-e2e"}}}}}});
  ASSERT_TRUE(
      ls::save_binding(paths.folder, ls::Binding{"org-e2e", "dev-e2e", service.https_origin()}));
  // The grant is found by the user_id of the account seeded above. It covers ViewScreen alone,
  // which is why the session below must show exactly {0}.
  ASSERT_TRUE(ls::save_unattended_grants(
      paths.folder, {ls::Grant{"u-core", {ls::Capability::ViewScreen}, 1'700'000'000, {}}}));

  DesktopAgentOptions options;
  options.sweeps = false;
  RuntimeEnv env = RuntimeEnv::production(production_session_worker());
  // The running program is the test binary, so the capture helper is pointed at the built ostrel
  // program before the real session worker takes over.
  env.session_worker = [](SessionWorkerStart start) {
    start.capture_helper = ostrel_path();
    return run_client_session(std::move(start));
  };
  // The trust document is made from this service's own lease key, so that the leases it signs can
  // be verified by the host.
  env.documents.lease_trust =
      signaling::make_signing_key_document(service.https_origin(), service.lease_public_key());
  env.documents.network_profile = kLoopbackProfile;
  env.default_origin = service.https_origin();
  // The probe does nothing and leaves its flag untouched.
  env.start_hevc_probe = [](const fs::path&, std::shared_ptr<std::atomic<bool>>) {};
  options.env = std::move(env);
  auto agent = DesktopAgent::start(paths, std::move(options));
  ASSERT_TRUE(agent) << agent.error();

  const fs::path home = dir / "home";
  fs::create_directories(home);
  // With sh -c, the first argument after the script becomes $0 and the rest become "$@". The
  // password is therefore $0, and printf feeds it as one line to the standard input of
  // remote-view, which runs with the arguments that follow.
  test::ChildLines viewer(
      "/bin/sh",
      {"-c", "printf '%s\\n' \"$0\" | exec \"$@\"", kPassword, ostrel_path(), "remote-view",
       service.https_origin(), kEmail, "dev-e2e", "3", "-", "direct"},
      {"SSL_CERT_FILE=" + service.ca_file().string(), "HOME=" + home.string(),
       "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_DATA_HOME=" + (home / "data").string()});
  ASSERT_TRUE(viewer.started());
  const auto decoded = viewer.wait_for("decoded ", 90s);
  ASSERT_TRUE(decoded) << viewer.log();
  // The 3 is the count passed to remote-view, and 640x480 is the size the Xvfb screen was started
  // with.
  EXPECT_EQ(*decoded, "decoded 3 640x480");
  const auto shown = snapshot_app_state(*agent->app());
  ASSERT_TRUE(shown.host_session);
  EXPECT_EQ(shown.host_session->peer_id, "u-core");
  EXPECT_EQ(shown.host_session->granted, (std::vector<std::uint8_t>{0}));
  // By now the worker must have moved the status on from the line a session begins with.
  EXPECT_NE(shown.host_session->status_line, std::string(notice::kAuthorizing));
  (void)viewer.wait_exit(30s);
  EXPECT_TRUE(agent->stop(false));
  // A marker left behind would make the next start drop the stored grants.
  EXPECT_FALSE(fs::exists(paths.folder / ".unattended.running"));
}

}  // namespace
}  // namespace ostrel::agent
