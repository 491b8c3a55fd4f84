// The network commands' argument rules and the session worker's set-up,
// up to where the session starts.
#include "tools/network_command.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "host/session/session_worker.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/testing/temp_dir.hpp"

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

}  // namespace
}  // namespace ostrel::agent
