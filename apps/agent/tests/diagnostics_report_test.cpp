// The diagnostics report: the peer address rules and the UDP round trip
// against small echo peers, the document's sorted two-space form, and the
// real executable under Xvfb writing the whole report (the OpenH264 encoder
// rows, the desktop grab, the HEVC probe, the real capture helper's permit
// discipline and the UDP row 6/6 against an echo peer of the test); an
// existing report file is never overwritten.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/checks.hpp"
#include "diagnostics/client_report.hpp"
#include "diagnostics/report.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/testing/files.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/xvfb.hpp"

namespace ostrel::agent::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A UDP peer on loopback that answers each datagram as its mode says.
class EchoPeer {
 public:
  enum class Mode { All, EveryOther, OneByteChanged, MarkerOnly };
  explicit EchoPeer(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~EchoPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int received() const { return received_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        continue;
      }
      std::uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // Only the check's probes count: other tests on this loopback may send
      // a stray datagram to a port that was theirs a moment ago.
      if (n != 28 || std::memcmp(buf, "OSTREL-DIAGNOSTIC-V1", 20) != 0) {
        continue;
      }
      const int index = received_++;
      std::size_t size = static_cast<std::size_t>(n);
      switch (mode_) {
        case Mode::All:
          break;
        case Mode::EveryOther:
          if (index % 2 == 1) {
            continue;
          }
          break;
        case Mode::OneByteChanged:
          buf[size - 1] ^= 0x01;
          break;
        case Mode::MarkerOnly:
          size = 20;
          break;
      }
      ::sendto(fd_, buf, size, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Mode mode_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

TEST(DiagnosticsPeer, AddressRules) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: accepted
  };
  const std::string_view kSyntax = "invalid socket address syntax";
  const std::string_view kPrivate =
      "test peer must be an explicitly selected private/loopback endpoint";
  const std::vector<Case> cases{
      {"127.0.0.1:9", ""},
      {"10.1.2.3:5000", ""},
      {"172.16.0.1:1", ""},
      {"172.31.255.255:65535", ""},
      {"192.168.1.20:7", ""},
      {"127.0.0.1", kSyntax},
      {"localhost:9", kSyntax},
      {"example.com:80", kSyntax},
      {"127.0.0.1:", kSyntax},
      {"127.0.0.1:65536", kSyntax},
      {"127.0.0.01:9", kSyntax},
      {"", kSyntax},
      {"[::1]:9", "IPv4 test peer required"},
      {"[fe80::1]:443", "IPv4 test peer required"},
      {"[nonsense]:9", kSyntax},
      {"127.0.0.1:0", kPrivate},
      {"172.32.0.1:9", kPrivate},
      {"172.15.0.1:9", kPrivate},
      {"192.169.0.1:9", kPrivate},
      {"8.8.8.8:53", kPrivate},
      {"0.0.0.0:9", kPrivate},
  };
  for (const auto& c : cases) {
    auto r = parse_test_peer(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(DiagnosticsPeer, ProbesAndTheirEchoes) {
  const auto d = probe_datagram(5);
  ASSERT_EQ(d.size(), 28u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 20), "OSTREL-DIAGNOSTIC-V1");
  EXPECT_EQ(std::vector<std::uint8_t>(d.begin() + 20, d.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 5}));

  {
    EchoPeer peer(EchoPeer::Mode::All);
    const CaseRow row = check_selected_peer_udp_rtt(peer.address());
    ASSERT_TRUE(row.ok) << row.error.value_or("");
    EXPECT_EQ((*row.metadata).find("sent")->as_u64(), 6u);
    EXPECT_EQ((*row.metadata).find("received")->as_u64(), 6u);
    EXPECT_EQ((*row.metadata).find("rtt_us")->as_array()->size(), 6u);
    EXPECT_GE(row.elapsed_ms, 600u);  // a pause of 100 ms after every probe
  }
  {
    EchoPeer peer(EchoPeer::Mode::EveryOther);
    const CaseRow row = check_selected_peer_udp_rtt(peer.address());
    ASSERT_TRUE(row.ok);
    EXPECT_EQ((*row.metadata).find("received")->as_u64(), 3u);
  }
  for (auto mode : {EchoPeer::Mode::OneByteChanged, EchoPeer::Mode::MarkerOnly}) {
    EchoPeer peer(mode);
    const CaseRow row = check_selected_peer_udp_rtt(peer.address());
    EXPECT_FALSE(row.ok);
    EXPECT_EQ(row.error, "selected peer did not echo a diagnostic packet");
    EXPECT_FALSE(row.metadata);
    EXPECT_EQ(peer.received(), 6);
  }
  const CaseRow bad = check_selected_peer_udp_rtt("peer.example:9");
  EXPECT_EQ(bad.error, "invalid socket address syntax");
}

TEST(DiagnosticsReport, SortedTwoSpaceDocument) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<CaseRow> rows{
      pass_row("b_check", start,
               Value::object({{"zeta", Value::array()},
                              {"alpha", Value::object()},
                              {"mid", Value::array({Value::string("ü"),
                                                    Value::integer(std::uint64_t{2})})}})),
      fail_row("a_check", start, "kaputt"),
  };
  rows[0].elapsed_ms = 12;
  rows[1].elapsed_ms = 3;
  EXPECT_EQ(report_text(rows, "0.2.21"),
            "{\n"
            "  \"architecture\": \"x86_64\",\n"
            "  \"cases\": [\n"
            "    {\n"
            "      \"case\": \"b_check\",\n"
            "      \"elapsed_ms\": 12,\n"
            "      \"error\": null,\n"
            "      \"metadata\": {\n"
            "        \"alpha\": {},\n"
            "        \"mid\": [\n"
            "          \"ü\",\n"
            "          2\n"
            "        ],\n"
            "        \"zeta\": []\n"
            "      },\n"
            "      \"ok\": true\n"
            "    },\n"
            "    {\n"
            "      \"case\": \"a_check\",\n"
            "      \"elapsed_ms\": 3,\n"
            "      \"error\": \"kaputt\",\n"
            "      \"metadata\": null,\n"
            "      \"ok\": false\n"
            "    }\n"
            "  ],\n"
            "  \"contains_credentials\": false,\n"
            "  \"contains_screen_content\": false,\n"
            "  \"ok\": false,\n"
            "  \"proves_authenticated_remote_session\": false,\n"
            "  \"schema\": \"ostrel-windows-diagnostics-v1\",\n"
            "  \"version\": \"0.2.21\"\n"
            "}");
  const auto pixels = synthetic_frame_bytes(128, 96);
  ASSERT_EQ(pixels.size(), 49'152u);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 8),
            (std::vector<std::uint8_t>{0x99, 0x66, 0x33, 0xFF, 0x99, 0x66, 0x33, 0xFF}));
}

TEST(DiagnosticsReport, EncoderChecksOnOpenH264) {
  const CaseRow negotiation = check_h264_input_negotiation();
  ASSERT_TRUE(negotiation.ok) << negotiation.error.value_or("");
  const Value* accepted = negotiation.metadata->find("accepted");
  ASSERT_TRUE(accepted && accepted->as_string());
  EXPECT_TRUE(*accepted->as_string() == "I420" || *accepted->as_string() == "NV12");
  const auto* attempts = negotiation.metadata->find("attempts")->as_array();
  ASSERT_FALSE(attempts->empty());
  EXPECT_EQ(attempts->back().find("hresult")->as_i64(), 0);

  const CaseRow matrix = check_h264_negotiation_matrix();
  ASSERT_TRUE(matrix.ok) << matrix.error.value_or("");
  const auto* rows = matrix.metadata->find("rows")->as_array();
  ASSERT_EQ(rows->size(), 9u);
  EXPECT_EQ((*rows)[0].find("fps")->as_u64(), 1u);
  EXPECT_EQ((*rows)[8].find("fps")->as_u64(), 15u);
  EXPECT_EQ((*(*rows)[8].find("size")->as_array())[0].as_u64(), 1280u);

  const CaseRow synthetic = check_synthetic_h264();
  ASSERT_TRUE(synthetic.ok) << synthetic.error.value_or("");
  EXPECT_EQ(synthetic.metadata->find("frames")->as_u64(), 3u);
  EXPECT_EQ(synthetic.metadata->find("encoded_bytes")->as_array()->size(), 3u);

  const CaseRow probe = check_hevc_hardware_probe();
  ASSERT_TRUE(probe.ok);  // whatever it found: the verdict is in the reasons
  EXPECT_EQ(probe.metadata->find("hardware_encoders")->as_u64(), 0u);
  EXPECT_FALSE(probe.metadata->find("reasons")->as_array()->empty());
}

// --- the real executable ---

struct Outcome {
  int code = -1;
  std::string out, err;
};

Outcome run_ostrel(const std::vector<std::string>& args, const fs::path& dir,
                   const std::vector<std::string>& env_in) {
  const fs::path program = testing::binary_dir() / "apps" / "agent" / "ostrel";
  const fs::path out = dir / "stdout", err = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string prog = program.string();
  std::vector<std::string> args_copy = args;
  std::vector<char*> argv{prog.data()};
  for (auto& a : args_copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env = env_in;
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  Outcome o;
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      o.code = WEXITSTATUS(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  o.out = testing::read_file_text(out);
  o.err = testing::read_file_text(err);
  return o;
}

class DiagnosticsExecutable : public ::testing::Test {
 protected:
  DiagnosticsExecutable() {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "config");
    fs::create_directories(dir_.path() / "tmp");
  }
  std::vector<std::string> env(const std::string& display) const {
    std::vector<std::string> e{"PATH=/usr/bin:/bin",
                               "HOME=" + (dir_.path() / "home").string(),
                               "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                               "TMPDIR=" + (dir_.path() / "tmp").string(),
                               "OSTREL_CLIENT_DIR=" + (dir_.path() / "client").string(),
                               "DISPLAY=" + display};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) {
        e.push_back(std::string(name) + "=" + v);
      }
    }
    return e;
  }
  testing::TempDir dir_{"ostrel-diag"};
};

TEST_F(DiagnosticsExecutable, WritesTheWholeReportUnderXvfb) {
  auto xvfb = testing::Xvfb::start(1280, 720);
  if (!xvfb) {
    GTEST_SKIP() << "Xvfb is not available";
  }
  EchoPeer peer(EchoPeer::Mode::All);
  const fs::path report = dir_.path() / "out.json";
  const Outcome o = run_ostrel({"windows-diagnostics", report.string(), "--peer", peer.address()},
                               dir_.path(), env(xvfb->display()));
  const std::string text = testing::read_file_text(report);
  ASSERT_FALSE(text.empty()) << o.err;
  EXPECT_EQ(o.out, std::string(kClosingLine));
  const auto doc = nlohmann::ordered_json::parse(text);
  // Members sorted at every level; two-space indentation; no final line feed.
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "architecture", "cases", "contains_credentials", "contains_screen_content",
                      "ok", "proves_authenticated_remote_session", "schema", "version"}));
  EXPECT_TRUE(text.starts_with("{\n  \"architecture\": \"x86_64\",\n"));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(doc["schema"], "ostrel-windows-diagnostics-v1");
  EXPECT_EQ(doc["version"], std::string(build::version));
  EXPECT_EQ(doc["contains_screen_content"], false);
  const std::vector<std::string> names{"private_acl_and_dpapi",
                                       "h264_input_negotiation",
                                       "h264_negotiation_matrix",
                                       "synthetic_h264",
                                       "desktop_h264_in_process",
                                       "hevc_hardware_probe",
                                       "screen_capture_and_independent_expiry",
                                       "selected_peer_udp_rtt"};
  ASSERT_EQ(doc["cases"].size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& row = doc["cases"][i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(row["case"], names[i]);
    std::vector<std::string> members;
    for (const auto& [k, v] : row.items()) {
      members.push_back(k);
    }
    EXPECT_EQ(members, (std::vector<std::string>{"case", "elapsed_ms", "error", "metadata", "ok"}));
    EXPECT_EQ(row["ok"], true) << row["error"];
    EXPECT_TRUE(row["error"].is_null());
    EXPECT_TRUE(row["metadata"].is_object());
  }
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const auto& udp = doc["cases"][7]["metadata"];
  EXPECT_EQ(udp["sent"], 6);
  EXPECT_EQ(udp["received"], 6);
  EXPECT_EQ(udp["rtt_us"].size(), 6u);
  const auto& desktop = doc["cases"][4]["metadata"];
  EXPECT_EQ(desktop["dimensions"], nlohmann::ordered_json::parse("[1280,720]"));
  const auto& helper = doc["cases"][6]["metadata"];
  EXPECT_GE(helper["frames"].get<int>(), 1);
  EXPECT_GE(helper["expiry_ms"].get<int>(), 500);
  EXPECT_LE(helper["expiry_ms"].get<int>(), 2100);
  EXPECT_EQ(helper["prepermit_frames"], 0);
  EXPECT_EQ(helper["prepermit_observation_ms"], 150);
  EXPECT_EQ(
      doc["cases"][0]["metadata"],
      nlohmann::ordered_json::parse(R"({"current_user_dpapi":true,"owner_system_only":true})"));
  EXPECT_EQ(peer.received(), 6);
  // The private test folder is gone again.
  for (const auto& e : fs::directory_iterator(dir_.path() / "tmp")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("ostrel-private-test-"));
  }

  // An existing report file: the checks run (here without a display, so
  // quickly), nothing is overwritten, and the file's error is the answer.
  const Outcome again =
      run_ostrel({"windows-diagnostics", report.string()}, dir_.path(), env(":4091"));
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "File exists (os error 17)\n");
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(testing::read_file_text(report), text);
}

TEST_F(DiagnosticsExecutable, ClientCommands) {
  const Outcome info = run_ostrel({"client-info"}, dir_.path(), env(":4091"));
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.out, client_info_line());
  EXPECT_EQ(info.out,
            "{\"distribution\":\"single-file\",\"embedded_capture\":false,\"interface\":"
            "\"development-cli\",\"target\":\"x86_64-pc-windows-msvc\",\"version\":\"0.2.21\","
            "\"windows_capture\":true,\"windows_key_provisioning\":true,"
            "\"windows_runtime_validation\":\"pending-device-test\"}\n");
  // The preflight child reaches the display through its cleaned environment.
  auto xvfb = testing::Xvfb::start(640, 480);
  if (!xvfb) {
    GTEST_SKIP() << "Xvfb is not available";
  }
  const Outcome shown = run_ostrel({"client-preflight", "x"}, dir_.path(), env(xvfb->display()));
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "{\"screen_capture\":true}\n");
  const Outcome none = run_ostrel({"client-preflight", "x"}, dir_.path(), env(":4091"));
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "{\"screen_capture\":false}\n");
  const Outcome alone = run_ostrel({"client-preflight"}, dir_.path(), env(":4091"));
  EXPECT_EQ(alone.code, 1);  // the usage error
}

TEST_F(DiagnosticsExecutable, ThePreflightChildGetsOnlyPathAndTheDisplay) {
  const fs::path seen = dir_.path() / "env";
  const fs::path child = dir_.path() / "child.sh";
  {
    std::ofstream(child) << "#!/bin/sh\n[ \"$1\" = --preflight ] || exit 3\nenv >" << seen.string()
                         << "\nexit 0\n";
  }
  fs::permissions(child, fs::perms(0755));
  ::setenv("OSTREL_CLIENT_DIR", "/should/not/pass", 1);
  ::setenv("DISPLAY", ":77", 1);
  EXPECT_TRUE(run_client_preflight(child));
  std::vector<std::string> names;
  {
    std::ifstream in(seen);
    for (std::string line; std::getline(in, line);) {
      names.push_back(line.substr(0, line.find('=')));
    }
  }
  std::sort(names.begin(), names.end());
  // (the shell adds PWD of its own)
  std::erase(names, "PWD");
  EXPECT_EQ(names, (std::vector<std::string>{"DISPLAY", "PATH"}));
  std::ofstream(child, std::ios::trunc) << "#!/bin/sh\nexit 4\n";
  const auto failed = run_client_preflight(child);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "native preflight failed");
  EXPECT_FALSE(run_client_preflight(std::nullopt));
  ::unsetenv("OSTREL_CLIENT_DIR");
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace ostrel::agent::diagnostics
