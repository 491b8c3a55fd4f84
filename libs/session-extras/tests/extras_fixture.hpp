#pragma once

// A host handler and a viewer handler joined by an in-memory extras channel,
// with a scripted lease gate, a shell in memory and loopback TCP servers.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel/session-extras/handlers.hpp"
#include "ostrel/session-extras/memory_channel.hpp"

namespace ostrel::session_extras::testing {

class FakeGate final : public ExtrasLeaseGate {
 public:
  bool terminal_allowed() override { return terminal; }
  bool tunnel_allowed() override { return tunnel; }
  bool remote_input_recent() override { return input_recent; }

  std::atomic<bool> terminal{true};
  std::atomic<bool> tunnel{true};
  std::atomic<bool> input_recent{false};
};

// What the in-memory shells of a test share with it.
struct ShellScript {
  int spawned = 0;
  bool fail_spawn = false;
  // Input past this many unread bytes fails with InputBacklog.
  std::size_t backlog_after = SIZE_MAX;
  bool echo = true;
  std::string input;  // everything written
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;
  std::string output;  // waiting to be polled
  bool exit_requested = false;
  bool alive = false;
};

// Echoes its input; "exit\r" ends it.
class FakeShell final : public RemoteShell {
 public:
  explicit FakeShell(std::shared_ptr<ShellScript> s) : s_(std::move(s)) { s_->alive = true; }
  ~FakeShell() override { s_->alive = false; }
  expected<void, PtyError> write_input(std::string_view bytes) override {
    if (s_->input.size() + bytes.size() > s_->backlog_after) {
      return make_unexpected(PtyError{PtyErrorKind::InputBacklog, "input backlog"});
    }
    s_->input.append(bytes);
    if (s_->echo) {
      s_->output.append(bytes);
    }
    if (s_->input.find("exit\r") != std::string::npos) {
      s_->exit_requested = true;
    }
    return {};
  }
  expected<void, PtyError> flush_input() override { return {}; }
  expected<void, PtyError> resize(std::uint16_t cols, std::uint16_t rows) override {
    s_->sizes.emplace_back(cols, rows);
    return {};
  }
  expected<ShellPoll, PtyError> poll_output() override {
    if (!s_->output.empty()) {
      const std::size_t n = std::min<std::size_t>(s_->output.size(), pty::kOutputChunkBytes);
      ShellPoll p{ShellPollKind::Output, s_->output.substr(0, n)};
      s_->output.erase(0, n);
      return p;
    }
    return ShellPoll{s_->exit_requested ? ShellPollKind::Exited : ShellPollKind::NoOutput, {}};
  }
  std::string shell_name() const override { return "fakesh"; }

 private:
  std::shared_ptr<ShellScript> s_;
};

inline ShellSpawner fake_spawner(std::shared_ptr<ShellScript> script) {
  return [script](ShellChoice, std::uint16_t cols,
                  std::uint16_t rows) -> expected<std::unique_ptr<RemoteShell>, PtyError> {
    ++script->spawned;
    if (script->fail_spawn) {
      return make_unexpected(PtyError{PtyErrorKind::System, "no shell"});
    }
    script->sizes.emplace_back(cols, rows);
    return std::make_unique<FakeShell>(script);
  };
}

struct UsageLog {
  std::vector<std::pair<std::string, std::string>> events;
  UsageSink sink() {
    return [this](std::string_view e, std::string_view o) { events.emplace_back(e, o); };
  }
  int count(std::string_view e, std::string_view o) const {
    int n = 0;
    for (const auto& [ev, out] : events) {
      n += ev == e && out == o ? 1 : 0;
    }
    return n;
  }
};

inline constexpr ExtrasFeatures kAllFeatures{true, true, true};

// Two sides of one session. Each side has its own clock, as two computers do.
struct ExtrasPair {
  base::ManualClock host_clock;
  base::ManualClock viewer_clock;
  std::shared_ptr<ExtrasShared> host_state = ExtrasShared::create(host_clock);
  std::shared_ptr<ExtrasShared> viewer_state = ExtrasShared::create(viewer_clock);
  std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
  std::shared_ptr<ShellScript> shell = std::make_shared<ShellScript>();
  ShellSpawner spawner;  // the fake shell unless set before connect()
  UsageLog host_usage;
  UsageLog viewer_usage;
  std::unique_ptr<MemoryExtrasLink> link;
  std::unique_ptr<HostExtrasHandler> host;
  std::unique_ptr<ViewerExtrasHandler> viewer;
  ExtrasDrainState host_drain;
  ExtrasDrainState viewer_drain;
  std::uint8_t host_code = peer_code::kOk;
  std::uint8_t viewer_code = peer_code::kOk;
  // Sent messages by kind and sender, and the bytes in flight per stream.
  std::map<std::pair<ExtrasRole, ExtrasKind>, int> sent;
  std::map<std::pair<ExtrasRole, std::uint32_t>, std::int64_t> in_flight;
  std::int64_t peak_in_flight = 0;

  explicit ExtrasPair(bool grants = true) {
    viewer_state->set_session_grants("Host PC", grants, grants);
  }
  ~ExtrasPair() { disconnect(); }

  void connect(ExtrasFeatures features = kAllFeatures) {
    disconnect();
    link = std::make_unique<MemoryExtrasLink>(features);
    link->set_tap([this](ExtrasRole from, const ExtrasMessage& m) {
      ++sent[{from, extras_kind(m)}];
      const ExtrasRole other = from == ExtrasRole::Host ? ExtrasRole::Viewer : ExtrasRole::Host;
      if (const auto* d = std::get_if<StreamData>(&m)) {
        auto& f = in_flight[{from, d->stream_id}];
        f += static_cast<std::int64_t>(d->bytes.size());
        peak_in_flight = std::max(peak_in_flight, f);
      } else if (const auto* c = std::get_if<StreamCredit>(&m)) {
        in_flight[{other, c->stream_id}] -= c->count;
      }
    });
    HostExtrasSetup hs;
    hs.shared = host_state;
    hs.gate = gate;
    hs.spawner = spawner ? spawner : fake_spawner(shell);
    hs.usage = host_usage.sink();
    hs.peer_label = "Supporter";
    hs.clock = &host_clock;
    host = new_host_extras_handler(std::move(hs));
    ViewerExtrasSetup vs;
    vs.shared = viewer_state;
    vs.usage = viewer_usage.sink();
    vs.clock = &viewer_clock;
    viewer = std::make_unique<ViewerExtrasHandler>(std::move(vs));
    host_drain = {};
    viewer_drain = {};
    host_code = viewer_code = peer_code::kOk;
  }

  void disconnect() {
    if (link) {
      link->close();
    }
    host.reset();
    viewer.reset();
    link.reset();
  }

  int sent_count(ExtrasRole from, ExtrasKind kind) const {
    auto it = sent.find({from, kind});
    return it == sent.end() ? 0 : it->second;
  }

  // One round on each side; false once a side ended the connection.
  bool pass() {
    if (host_code == peer_code::kOk) {
      host_code = drain_extras_events(host_drain, link->host(), *host);
    }
    if (viewer_code == peer_code::kOk) {
      viewer_code = drain_extras_events(viewer_drain, link->viewer(), *viewer);
    }
    return host_code == peer_code::kOk && viewer_code == peer_code::kOk;
  }

  void passes(int n) {
    for (int i = 0; i < n && pass(); ++i) {
    }
  }

  // Passes until done() holds (true) or a side ends or the time runs out (false).
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) {
        return true;
      }
      if (!pass()) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

  template <typename F>
  auto host_read(F&& f) {
    return host_state->read(std::forward<F>(f));
  }
  template <typename F>
  auto viewer_read(F&& f) {
    return viewer_state->read(std::forward<F>(f));
  }
  TerminalStatus viewer_terminal() {
    return viewer_read([](const ExtrasState& s) { return s.terminal_status; });
  }
  TerminalStatus host_terminal() {
    return host_read([](const ExtrasState& s) { return s.terminal_status; });
  }
};

}  // namespace ostrel::session_extras::testing
