// The network commands' argument rules and the session worker's set-up,
// up to where the session starts; the session's host link over the
// privileged host's link, against a scripted host on a socket pair.
#include "tools/network_command.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "host/link/native_host_link.hpp"
#include "host/session/reconnect_window.hpp"
#include "host/session/session_worker.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/platform/host_link.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/windows-native/host_link_wire.hpp"
#include "usage/recording_usage_sink.hpp"

namespace ostrel::agent {
namespace {

class NetworkCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(profile_)
        << R"({"version": 1, "bind_ip": "127.0.0.1", "scope": {"mode": )"
           R"("loopback", "peer_ips": ["127.0.0.1"], "relay_ips": ["127.0.0.1"]}})";
  }
  std::string run(std::vector<std::string> args) {
    auto r = run_network_command(args, false);
    return r ? "ok" : r.error().display();
  }
  std::vector<std::string> base(std::string command, std::string transport) {
    return {std::move(command),   "https://127.0.0.1:9/", (dir_ / "none").string(), "s-1",
            "/nonexistent/trust", profile_.string(),      std::move(transport)};
  }
  testing::TempDir dir_;
  std::filesystem::path profile_ = dir_ / "profile.json";
};

TEST_F(NetworkCommand, ArgumentRules) {
  EXPECT_EQ(run({"transport-network", "a", "b", "c", "d", "e"}), std::string(kNetworkCommandUsage));
  // Seven arguments reach the session (which fails on the missing identity).
  EXPECT_NE(run(base("transport-network", "direct")).find("No such file or directory"),
            std::string::npos);
  auto control = base("transport-network", "tcp");
  control.push_back("--control");
  EXPECT_NE(run(control).find("No such file or directory"), std::string::npos);
  auto other = base("transport-network", "tcp");
  other.push_back("--other");
  EXPECT_EQ(run(other), "invalid network command arguments");
  EXPECT_EQ(run(base("stream-network", "udp")), "invalid network command arguments");
  auto stream = base("stream-network", "udp");
  stream.push_back("/bin/true");
  stream.push_back("--control");
  EXPECT_NE(run(stream).find("No such file or directory"), std::string::npos);
  EXPECT_EQ(run(base("transport-network", "UDP")), "ICE transport must be udp, tcp or tls");
  auto bad_profile = base("transport-network", "udp");
  bad_profile[5] = (dir_ / "missing.json").string();
  EXPECT_NE(run(bad_profile), "ok");
  EXPECT_EQ(run(base("other-network", "udp")), "invalid network command arguments");
}

// The transport variable: exact words only, else the profile's default.
TEST(SessionWorker, TheTransportVariableTakesExactWordsOnly) {
  struct Case {
    const char* value;
    bool internet;
    TransportChoice want;
  };
  const Case cases[] = {
      {nullptr, false, TransportChoice::Direct}, {nullptr, true, TransportChoice::UdpRelay},
      {"udp", false, TransportChoice::UdpRelay}, {"tcp", false, TransportChoice::TcpRelay},
      {"tls", true, TransportChoice::TlsRelay},  {"direct", true, TransportChoice::Direct},
      {"UDP", false, TransportChoice::Direct},   {"Direct", true, TransportChoice::UdpRelay},
      {"udp ", false, TransportChoice::Direct},  {"", true, TransportChoice::UdpRelay},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("OSTREL_CLIENT_TRANSPORT", c.value, 1);
    } else {
      ::unsetenv("OSTREL_CLIENT_TRANSPORT");
    }
    EXPECT_EQ(transport_from_environment(c.internet), c.want) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("OSTREL_CLIENT_TRANSPORT");
}

// File rights attach a transfer table for the worker's whole life (files
// only without view_screen); the profile and share folder end it early with
// their own texts, and the table is detached all the same.
TEST(SessionWorker, FileRightsAttachATableUntilTheWorkerReturns) {
  testing::TempDir dir;
  struct Seen {
    int attached = 0, detached = 0;
    bool files_only = false;
  };
  auto args_for = [&](std::string permissions, Seen& seen) {
    SessionWorkerArgs a;
    a.server = "https://127.0.0.1:9/";
    a.identity_dir = dir / "none";
    a.lease_trust_path = "/nonexistent/trust";
    a.network_profile_path = dir / "no-profile.json";
    a.session_id = "s-1";
    a.permissions = std::move(permissions);
    a.attach_transfer_table = [&seen](std::shared_ptr<file_transfer::TransferTable> t, bool only) {
      EXPECT_TRUE(t);
      ++seen.attached;
      seen.files_only = only;
    };
    a.detach_transfer_table = [&seen] { ++seen.detached; };
    a.share_folder = [&dir]() -> expected<std::filesystem::path, std::string> {
      return dir.path();
    };
    a.own_executable = [] { return std::optional<std::filesystem::path>("/bin/true"); };
    return a;
  };
  {
    Seen seen;
    auto r = run_session_worker(args_for("read_files", seen));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("No such file or directory"), std::string::npos);
    EXPECT_EQ(seen.attached, 1);
    EXPECT_TRUE(seen.files_only);
    EXPECT_EQ(seen.detached, 1);
  }
  {
    Seen seen;
    auto a = args_for("view_screen,write_files", seen);
    a.share_folder = []() -> expected<std::filesystem::path, std::string> {
      return make_unexpected(std::string("share folder refused"));
    };
    auto r = run_session_worker(std::move(a));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "share folder refused");
    EXPECT_FALSE(seen.files_only);
    EXPECT_EQ(seen.detached, 1);
  }
  {
    // Pieces are not trimmed: " read_files" is no file right.
    Seen seen;
    auto a = args_for("view_screen, read_files", seen);
    a.network_profile_document = "{not a profile";
    auto r = run_session_worker(std::move(a));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid network profile");
    EXPECT_EQ(seen.attached, 0);
    EXPECT_EQ(seen.detached, 0);
  }
}

// Whether the service is asked why the session ended.
TEST(SessionWorker, TheEndReasonIsAskedAfterTheServiceOrTheViewerEndedIt) {
  namespace wt = webrtc_transport;
  const Result<> ok;
  auto http = [](std::uint16_t status) -> Result<> {
    return make_unexpected(AnyError(device_client::ApiError::http(status, std::nullopt)));
  };
  auto peer = [](wt::PeerCode c) -> Result<> { return make_unexpected(AnyError(c)); };
  struct Case {
    bool stopped;
    Result<> result;
    bool server_ended;
    bool want;
  };
  const std::vector<Case> cases = {
      {false, ok, false, false},
      {false, ok, true, true},
      {true, ok, true, false},
      {true, http(410), false, false},
      {false, http(401), false, true},
      {false, http(403), false, true},
      {false, http(404), false, true},
      {false, http(409), false, true},
      {false, http(410), false, true},
      {false, http(500), false, false},
      {false, peer(wt::PeerCode::Closed), false, true},
      {false, peer(wt::PeerCode::Timeout), false, false},
      {false, fail_text("WebRTC signaling setup timed out"), true, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(session_end_wants_reason(c.stopped, c.result, c.server_ended), c.want) << i;
  }
}

// The command-line sink's lines, the input engine's real state included.
TEST(SessionWorker, ProgressLinesNameWhatRuns) {
  const std::vector<std::tuple<HostSessionEvent, bool, std::string>> cases = {
      {SessionAuthorized{std::nullopt, false, false}, false,
       "Session: verified lease active; screen/input engine is not running."},
      {SessionAuthorized{std::nullopt, true, false}, false,
       "Session: verified lease active; WebRTC worker reports media status separately; input "
       "engine is not running."},
      {SessionAuthorized{std::nullopt, true, true}, true,
       "Session: verified lease active; WebRTC worker reports media status separately; input "
       "engine is running."},
      {SessionAuthorized{12, false, false}, false,
       "Session: verified lease active; local capture frames=12; no network media output."},
      {SessionLinkLost{}, false,
       "Session: transport dropped; waiting for the viewer to reconnect."},
      {SessionReconnected{}, false, "Session: transport reconnected."},
      {SessionCaptureStarted{3}, false,
       "Session: local capture frames=3; no network media output."},
      {SessionAnswerPublished{}, false,
       "Session: signed signaling answer published; DTLS/media engine is not running."},
      {SessionViewOnlyHint{}, false,
       "Session: remote input granted but the operating system does not allow injection."},
  };
  for (const auto& [event, running, line] : cases) {
    EXPECT_EQ(progress_line(event, running), line);
  }
  EXPECT_EQ(lease_gap_bucket(std::chrono::milliseconds(4999)), std::nullopt);
  EXPECT_EQ(lease_gap_bucket(std::chrono::seconds(5)), "gap_5_10");
  EXPECT_EQ(lease_gap_bucket(std::chrono::milliseconds(9999)), "gap_5_10");
  EXPECT_EQ(lease_gap_bucket(std::chrono::seconds(10)), "gap_10plus");
}

// The reconnect window on a virtual clock: a viewer back after 59 s keeps
// the session, a loss still open at 60 s ends it, and only the first
// Resources error of an authenticated peer counts as a loss.
TEST(ReconnectWindowRule, SixtySecondsFromTheFirstLoss) {
  using namespace std::chrono_literals;
  using V = ReconnectWindow::Verdict;
  base::ManualClock clock;
  const base::MonoTime t0 = clock.mono_now();
  {
    ReconnectWindow w;
    EXPECT_EQ(w.on_step_error(t0, true, false), V::FirstLoss);
    EXPECT_EQ(w.on_step_error(t0 + 30s, true, false), V::StillLost);
    EXPECT_FALSE(w.on_step_ok(false));  // stepping, but the viewer is not back
    EXPECT_TRUE(w.lost());
    EXPECT_FALSE(w.expired(t0 + 59s));
    EXPECT_TRUE(w.on_step_ok(true));  // back after 59 s
    EXPECT_FALSE(w.lost());
    EXPECT_FALSE(w.expired(t0 + 120s));
    // A later loss has a window of its own.
    EXPECT_EQ(w.on_step_error(t0 + 100s, true, false), V::FirstLoss);
    EXPECT_EQ(w.on_step_error(t0 + 159s, true, false), V::StillLost);
    EXPECT_TRUE(w.expired(t0 + 160s));
  }
  {
    ReconnectWindow w;
    EXPECT_EQ(w.on_step_error(t0, true, false), V::FirstLoss);
    EXPECT_FALSE(w.expired(t0 + 60s - 1ns));
    EXPECT_TRUE(w.expired(t0 + 60s));
    EXPECT_EQ(w.on_step_error(t0 + 60s, true, false), V::Fatal);
  }
  {
    ReconnectWindow w;
    EXPECT_EQ(w.on_step_error(t0, false, false), V::Fatal);  // not a loss at all
    EXPECT_FALSE(w.lost());
  }
}

TEST(ReconnectWindowRule, OnlyTheFirstResourcesErrorOfAnAuthenticatedPeerIsALoss) {
  using namespace std::chrono_literals;
  using V = ReconnectWindow::Verdict;
  base::ManualClock clock;
  const base::MonoTime t0 = clock.mono_now();
  ReconnectWindow w;
  // Resources before the peer authenticated: fatal, and no tolerance used.
  ReconnectWindow early;
  EXPECT_EQ(early.on_step_error(t0, false, false), V::Fatal);
  EXPECT_EQ(early.on_step_error(t0, false, true), V::FirstLoss);
  // Tolerated once, the viewer comes back, the second one ends the session.
  EXPECT_EQ(w.on_step_error(t0, false, true), V::FirstLoss);
  EXPECT_TRUE(w.on_step_ok(true));
  EXPECT_EQ(w.on_step_error(t0 + 10s, false, true), V::Fatal);
  // Recoverable losses still are.
  EXPECT_EQ(w.on_step_error(t0 + 20s, true, false), V::FirstLoss);
  EXPECT_EQ(w.on_step_error(t0 + 21s, false, true), V::Fatal);
}

namespace wn = windows_native;

// A privileged host on the other end of a socket pair: hello answered with
// level 4 and version "9.9.9", a lease with the configured status and a new
// nonce, every other request as done. It records what it was sent.
class ScriptedHost {
 public:
  std::uint8_t lease_status = wn::host_status::kDone;

  expected<wn::PipeConnection, std::string_view> open() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return make_unexpected(wn::kPipeOther);
    }
    threads_.emplace_back(
        [this, fd = fds[0]] { serve(wn::PipeConnection(platform::UniqueFd(fd), true)); });
    return wn::PipeConnection(platform::UniqueFd{fds[1]}, false);
  }
  ~ScriptedHost() {
    for (auto& t : threads_) {
      t.join();
    }
  }
  std::vector<wn::PipeMessage> requests() {
    std::lock_guard l(m_);
    return requests_;
  }

 private:
  void serve(wn::PipeConnection pipe) {
    int counter = 0;
    while (auto m = wn::read_pipe_message(pipe)) {
      {
        std::lock_guard l(m_);
        requests_.push_back(*m);
      }
      const std::string nonce = "nonce" + std::to_string(++counter);
      const std::vector<std::uint8_t> text(nonce.begin(), nonce.end());
      if (m->type == wn::host_request::kHello) {
        (void)wn::write_pipe_message(pipe, wn::host_status::kDone,
                                     wn::encode_host_message(4, nonce, "9.9.9"));
      } else if (m->type == wn::host_request::kLease) {
        (void)wn::write_pipe_message(pipe, lease_status, text);
      } else {
        (void)wn::write_pipe_message(pipe, wn::host_status::kDone, {});
      }
    }
  }
  std::mutex m_;
  std::vector<wn::PipeMessage> requests_;
  std::vector<std::thread> threads_;
};

// The process-wide service replaced for one test, and the usage events seen.
class SessionHostLink : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = host_service();
    install_usage_uploader(&sink_);
    sink_.start();
  }
  void TearDown() override {
    clear_host_service_link();
    host_service() = saved_;
    install_usage_uploader(nullptr);
  }
  void use(std::function<expected<wn::PipeConnection, std::string_view>()> open) {
    wn::HostLink::Options o;
    o.open_pipe = std::move(open);
    o.clock = &clock_;
    host_service() = native_host_service(std::move(o));
  }
  std::set<std::pair<std::string, std::string>> events() {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& e : sink_.events()) {
      out.insert({e.event, e.outcome});
    }
    return out;
  }
  base::ManualClock clock_;
  HostService saved_;
  RecordingUsageSink sink_;
};

// A running host: the session's link connects, the input path sends through
// it, the renewed lease is handed over with the nonce it was renewed for,
// and giving the link up returns input to this process.
TEST_F(SessionHostLink, ARunningHostCarriesInputAndTakesTheLease) {
  ScriptedHost host;
  use([&] { return host.open(); });
  std::optional<HostInputState> state(HostInputState{install_host_service_link(), {}, {}});
  ASSERT_TRUE(state->link);
  keep_host_link(&state);
  ASSERT_TRUE(state->link->is_connected());
  EXPECT_EQ(state->link->protocol_level(), 4u);
  EXPECT_TRUE(events().contains({"host_service", "svc_newer"}));

  auto input = platform::current_host_link();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->send_request(wn::host_request::kKey, std::vector<std::uint8_t>(6)),
            platform::HostLink::kDone);

  const auto nonce = state->link->current_nonce();
  ASSERT_TRUE(nonce);
  EXPECT_EQ(state->link->present_lease("token-1", *nonce), "ok");
  EXPECT_NE(state->link->current_nonce(), nonce);  // the host's next nonce
  host.lease_status = wn::host_status::kNoLease;
  EXPECT_NE(state->link->present_lease("token-2", state->link->current_nonce().value_or("")), "ok");

  std::vector<std::uint8_t> types;
  for (const auto& m : host.requests()) {
    types.push_back(m.type);
  }
  EXPECT_EQ(types, (std::vector<std::uint8_t>{wn::host_request::kHello, wn::host_request::kKey,
                                              wn::host_request::kLease, wn::host_request::kLease}));
  // Another round on a connected link makes no second connection.
  keep_host_link(&state);
  EXPECT_EQ(host.requests().size(), 4u);

  clear_host_service_link();
  EXPECT_FALSE(platform::current_host_link());
  EXPECT_FALSE(wn::current_host_link());
}

// No host behind the pipe: the link stays down, the reason is recorded once,
// and the input path answers "no answer" so that input is injected here.
TEST_F(SessionHostLink, WithoutAHostInputStaysInThisProcess) {
  int opens = 0;
  use([&]() -> expected<wn::PipeConnection, std::string_view> {
    ++opens;
    return make_unexpected(wn::kPipeMissing);
  });
  std::optional<HostInputState> state(HostInputState{install_host_service_link(), {}, {}});
  keep_host_link(&state);
  keep_host_link(&state);
  EXPECT_FALSE(state->link->is_connected());
  EXPECT_EQ(state->link->last_error(), "pipe_missing");
  EXPECT_EQ(opens, 1);  // a failed attempt waits before the next one
  EXPECT_EQ(state->link->present_lease("token", "nonce"), "no_link");
  auto input = platform::current_host_link();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->send_request(wn::host_request::kKey, std::vector<std::uint8_t>(6)),
            platform::HostLink::kNoAnswer);
  std::size_t fallbacks = 0;
  for (const auto& e : sink_.events()) {
    fallbacks += e.event == "host_fallback" && e.outcome == "pipe_missing";
  }
  EXPECT_EQ(fallbacks, 1u);
  clear_host_service_link();
  EXPECT_FALSE(platform::current_host_link());
}

// The service counts as installed when the installed host executable is
// there under the system root.
TEST_F(SessionHostLink, InstalledMeansTheInstalledHostIsThere) {
  testing::TempDir root("ostrel-root");
  const char* old = std::getenv(std::string(platform::kSystemRootVariable).c_str());
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv(std::string(platform::kSystemRootVariable).c_str(), root.path().c_str(), 1);
  const HostService service = native_host_service();
  EXPECT_FALSE(service.is_installed());
  std::filesystem::create_directories(root / "opt/ostrel");
  std::ofstream(root / "opt/ostrel/ostrel-host") << "x";
  EXPECT_TRUE(service.is_installed());
  if (saved) {
    ::setenv(std::string(platform::kSystemRootVariable).c_str(), saved->c_str(), 1);
  } else {
    ::unsetenv(std::string(platform::kSystemRootVariable).c_str());
  }
}

}  // namespace
}  // namespace ostrel::agent
