// A viewer and a host, each in a process of its own on 127.0.0.1, meet
// through the local support service: the viewer connects by code, the
// service's signaling routes carry the signed offer and answer, the peers
// connect over the real stack, the host opens exactly the negotiated
// channels and health pongs count up. Stopping the host (SIGSTOP) ends the
// viewer with Liveness 14 s after the last pong; an answer whose
// fingerprint line differs from the signed fingerprint in one letter's case
// is refused by the host's own check and by the viewer.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "ostrel/device_client/device_key.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace http = base::http;

// The lines a child writes, read as they come.
class Child {
 public:
  Child(std::string name, std::vector<std::string> args, const std::string& ca_file)
      : name_(std::move(name)) {
    platform::SpawnOptions options;
    options.program = OSTREL_PEER_PROCESS;
    options.args = std::move(args);
    options.env = {"SSL_CERT_FILE=" + ca_file, "PATH=/usr/bin:/bin"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      options.env.push_back(std::string("ASAN_OPTIONS=") + asan);
    }
    options.pipe_stdout = true;
    options.discard_stderr = false;
    auto p = platform::spawn_process(options);
    EXPECT_TRUE(p) << "spawn " << name_;
    if (p) {
      process_ = std::move(*p);
    }
  }
  pid_t pid() const { return process_.pid(); }

  // The next line that starts with `prefix` (earlier lines are kept in the
  // log), or none after the time-out.
  std::optional<std::string> wait_for(std::string_view prefix, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
      while (next_ < lines_.size()) {
        const std::string& line = lines_[next_++];
        if (line.starts_with(prefix)) {
          return line;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0 || !read_some(left)) {
        return std::nullopt;
      }
    }
  }
  std::string log() const {
    std::string out;
    for (const auto& l : lines_) {
      out += name_ + ": " + l + "\n";
    }
    return out;
  }

 private:
  bool read_some(std::chrono::milliseconds limit) {
    pollfd fd{process_.stdout_pipe().get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) {
      return true;  // time-out: the caller checks the clock
    }
    char buf[4096];
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n <= 0) {
      return false;  // the child closed its output
    }
    partial_.append(buf, static_cast<std::size_t>(n));
    std::size_t at;
    while ((at = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, at));
      partial_.erase(0, at + 1);
    }
    return true;
  }

  std::string name_;
  platform::Process process_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  std::string partial_;
};

class TwoProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new testing::SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  // A host device with its key on disk, and a connection code for it.
  void seed_host(const std::string& device_id) {
    auto pkcs8 = device_client::generate_device_key_pkcs8();
    ASSERT_TRUE(pkcs8);
    auto key = device_client::load_device_key_pkcs8(pkcs8->view());
    ASSERT_TRUE(key);
    key_file_ = (dir_ / (device_id + ".pkcs8")).string();
    std::ofstream(key_file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(pkcs8->view().data()),
               static_cast<std::streamsize>(pkcs8->view().size()));
    auto made = service_->seed({{"devices",
                                 {{{"id", device_id},
                                   {"organization_id", "desktop_guests"},
                                   {"name", "PC"},
                                   {"public_key", device_client::device_public_key_b64(*key)}}}}});
    token_ = made["devices"][0]["access_token"];
    code_ = service_->control(http::Method::Post, "controller/guest-codes",
                              nlohmann::json{{"device_id", device_id}})["code"];
  }

  // Starts the viewer, approves its session, starts the host.
  std::pair<std::unique_ptr<Child>, std::unique_ptr<Child>> start(bool tamper) {
    const std::string origin = service_->https_origin();
    const std::string ca = service_->ca_file().string();
    auto viewer =
        std::make_unique<Child>("viewer", std::vector<std::string>{"viewer", origin, code_}, ca);
    const auto session = viewer->wait_for("session ", 30s);
    EXPECT_TRUE(session) << viewer->log();
    if (!session) {
      return {std::move(viewer), nullptr};
    }
    const std::string sid = session->substr(8);
    service_->control(http::Method::Post, "controller/sessions/" + sid + "/approve",
                      nlohmann::json::object());
    std::vector<std::string> args = {"host", origin, token_, sid, key_file_};
    if (tamper) {
      args.push_back("fingerprint-case");
    }
    auto host = std::make_unique<Child>("host", std::move(args), ca);
    return {std::move(viewer), std::move(host)};
  }

  static testing::SupportService* service_;
  testing::TempDir dir_;
  std::string key_file_;
  std::string token_;
  std::string code_;
};
testing::SupportService* TwoProcesses::service_ = nullptr;

std::uint64_t pongs_of(const std::string& line) {
  return std::stoull(line.substr(6));
}

TEST_F(TwoProcesses, ConnectThenAStoppedHostEndsTheViewerWithLiveness) {
  ASSERT_NO_FATAL_FAILURE(seed_host("host-1"));
  auto [viewer, host] = start(false);
  ASSERT_TRUE(viewer && host);
  ASSERT_TRUE(host->wait_for("answer", 30s)) << viewer->log() << host->log();
  ASSERT_TRUE(viewer->wait_for("connected", 20s)) << viewer->log() << host->log();
  ASSERT_TRUE(host->wait_for("connected", 20s)) << viewer->log() << host->log();
  // The host opens exactly the negotiated channels: cursor (video), extras
  // (chat, terminal, tunnel) and the two transfer channels; no audio.
  const std::string all =
      "channels ostrel-health-v1,ostrel-files-v1,ostrel-input-v1,ostrel-cursor-v1,"
      "x-ostrel-extras,ostrel-xfer-ctl-v2,ostrel-xfer-data-v2";
  EXPECT_TRUE(viewer->wait_for(all, 10s)) << viewer->log();
  EXPECT_TRUE(host->wait_for(all, 10s)) << host->log();
  // Health pongs count up on both sides.
  for (Child* c : {viewer.get(), host.get()}) {
    std::uint64_t pongs = 0;
    while (pongs < 3) {
      const auto line = c->wait_for("pongs ", 10s);
      ASSERT_TRUE(line) << viewer->log() << host->log();
      pongs = std::max(pongs, pongs_of(*line));
    }
  }
  // The host stops answering: the viewer ends with Liveness 14 s after the
  // last pong it heard (about a second or less before the stop).
  ASSERT_EQ(::kill(host->pid(), SIGSTOP), 0);
  const auto stopped = Clock::now();
  const auto closed = viewer->wait_for("closed ", 20s);
  const auto waited = Clock::now() - stopped;
  ::kill(host->pid(), SIGKILL);
  const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  RecordProperty("liveness_after_stop_ms", std::to_string(waited_ms));
  std::printf("viewer closed %lld ms after the host stopped\n", static_cast<long long>(waited_ms));
  ASSERT_TRUE(closed) << viewer->log();
  EXPECT_EQ(*closed, "closed Liveness") << viewer->log();
  EXPECT_GE(waited, 12s);
  EXPECT_LE(waited, 15s);
}

TEST_F(TwoProcesses, AFingerprintLineInAnotherCaseDoesNotBind) {
  ASSERT_NO_FATAL_FAILURE(seed_host("host-2"));
  auto [viewer, host] = start(true);
  ASSERT_TRUE(viewer && host);
  // The host's own check refuses to publish it; sent anyway, the viewer
  // refuses it before its stack sees it.
  const auto checked = host->wait_for("publish-check ", 30s);
  ASSERT_TRUE(checked) << host->log();
  EXPECT_EQ(*checked, "publish-check Binding");
  const auto closed = viewer->wait_for("closed ", 30s);
  ASSERT_TRUE(closed) << viewer->log() << host->log();
  EXPECT_EQ(*closed, "closed Description");
  ::kill(host->pid(), SIGKILL);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
