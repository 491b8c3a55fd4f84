// Chat, the remote terminal and a tunnel between a host handler and a viewer
// handler over a real peer connection on loopback: the host's handler runs
// on the program's own peer thread, the viewer's on a loop of an I/O pass,
// the extras drain and a wait for the socket, as the viewer session drives
// it. Each side counts the tunnel bytes it sent that the other has not yet
// credited.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "../../webrtc-transport/tests/real_pair.hpp"
#include "extras_fixture.hpp"
#include "loopback.hpp"
#include "ostrel/webrtc-transport/channels.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"

namespace ostrel::session_extras {
namespace {

namespace wt = webrtc_transport;
using namespace std::chrono_literals;
using testing::TcpServer;

// The largest amount of stream bytes one side had sent and not yet seen
// credited, over all its streams. Called from one thread only, read after.
struct Flight {
  std::map<std::uint32_t, std::int64_t> open;
  std::atomic<std::int64_t> peak{0};
};

class CountingHandler final : public ExtrasHandler {
 public:
  CountingHandler(ExtrasHandler& inner, Flight& flight) : inner_(inner), flight_(flight) {}
  void on_features(ExtrasFeatures features) override { inner_.on_features(features); }
  int on_message(ExtrasMessage&& message) override {
    if (const auto* c = std::get_if<StreamCredit>(&message)) {
      flight_.open[c->stream_id] -= c->count;
    }
    return inner_.on_message(std::move(message));
  }
  void pump() override { inner_.pump(); }
  std::optional<ExtrasMessage> next_outgoing() override {
    auto m = inner_.next_outgoing();
    if (m) {
      if (const auto* d = std::get_if<StreamData>(&*m)) {
        auto& f = flight_.open[d->stream_id];
        f += static_cast<std::int64_t>(d->bytes.size());
        if (f > flight_.peak) {
          flight_.peak = f;
        }
      }
    }
    return m;
  }

 private:
  ExtrasHandler& inner_;
  Flight& flight_;
};

// The host's handler as the peer thread owns it, with its counter.
class OwningCountingHandler final : public ExtrasHandler {
 public:
  OwningCountingHandler(std::unique_ptr<ExtrasHandler> inner, Flight& flight)
      : inner_(std::move(inner)), counting_(*inner_, flight) {}
  void on_features(ExtrasFeatures features) override { counting_.on_features(features); }
  int on_message(ExtrasMessage&& message) override {
    return counting_.on_message(std::move(message));
  }
  void pump() override { counting_.pump(); }
  std::optional<ExtrasMessage> next_outgoing() override { return counting_.next_outgoing(); }

 private:
  std::unique_ptr<ExtrasHandler> inner_;
  CountingHandler counting_;
};

bool extras_open(const wt::PeerSlot& slot) {
  if (!slot.get()) {
    return false;
  }
  for (const auto& label : slot.get()->channel_labels()) {
    if (label == wt::kExtrasLabel) {
      return true;
    }
  }
  return false;
}

// One session's extras on a real peer connection, running from start() to
// stop() (or the end of the test).
struct RealExtras {
  base::ManualClock host_clock;
  base::ManualClock viewer_clock;
  std::shared_ptr<ExtrasShared> host_state = ExtrasShared::create(host_clock);
  std::shared_ptr<ExtrasShared> viewer_state = ExtrasShared::create(viewer_clock);
  std::shared_ptr<testing::FakeGate> gate = std::make_shared<testing::FakeGate>();
  std::shared_ptr<testing::ShellScript> shell = std::make_shared<testing::ShellScript>();
  Flight host_flight;
  Flight viewer_flight;
  std::unique_ptr<wt::testing::RealPair> pair;
  std::unique_ptr<ViewerExtrasHandler> viewer;
  std::optional<wt::PeerThreadHandle> thread;
  std::thread viewer_loop;
  std::atomic<bool> stopping{false};
  std::atomic<bool> viewer_failed{false};
  bool running = false;

  RealExtras() { viewer_state->set_session_grants("Host PC", true, true); }
  ~RealExtras() { stop(); }

  bool start() {
    pair = std::make_unique<wt::testing::RealPair>();
    if (!pair->negotiate() ||
        !pair->drive_until([&] { return extras_open(pair->viewer) && extras_open(pair->host); },
                           10s)) {
      return false;
    }
    HostExtrasSetup hs;
    hs.shared = host_state;
    hs.gate = gate;
    hs.spawner = testing::fake_spawner(shell);
    hs.usage = [](std::string_view, std::string_view) {};
    hs.peer_label = "Supporter";
    hs.clock = &host_clock;
    wt::HostHandlers handlers;
    handlers.extras = std::make_unique<OwningCountingHandler>(
        new_host_extras_handler(std::move(hs)), host_flight);
    auto spawned = wt::spawn_peer_thread(pair->host, std::move(handlers));
    if (!spawned) {
      return false;
    }
    thread.emplace(std::move(*spawned));
    ViewerExtrasSetup vs;
    vs.shared = viewer_state;
    vs.usage = [](std::string_view, std::string_view) {};
    vs.clock = &viewer_clock;
    viewer = std::make_unique<ViewerExtrasHandler>(std::move(vs));
    viewer_loop = std::thread([this] {
      ExtrasDrainState drain;
      CountingHandler counting(*viewer, viewer_flight);
      while (!stopping) {
        auto io = wt::peer_drive_io(pair->viewer);
        const wt::PeerCode c =
            !io ? io.error() : wt::drain_extras_events(pair->viewer, drain, counting);
        if (c != wt::PeerCode::Ok) {
          viewer_failed = true;
          return;
        }
        wt::peer_wait_io(pair->viewer, 1ms);
      }
    });
    running = true;
    // Both handlers have had the connection's features.
    const auto ready = [](const ExtrasState& s) {
      return s.chat_enabled && s.terminal_enabled && s.tunnel_enabled && s.terminal_permitted &&
             s.tunnel_permitted;
    };
    return wait_for([&] { return viewer_state->read(ready) && host_state->read(ready); }, 10s);
  }

  // Waits until `done` holds; false when a side ended or the time ran out.
  template <class Done>
  bool wait_for(Done&& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) {
        return true;
      }
      if (viewer_failed || thread->shared().ended) {
        return false;
      }
      std::this_thread::sleep_for(500us);
    }
    return done();
  }

  void stop() {
    if (!running) {
      return;
    }
    running = false;
    stopping = true;
    viewer_loop.join();
    wt::stop_and_join_worker(*thread);
    viewer.reset();
  }

  bool alive() const { return !viewer_failed && !thread->shared().ended; }
};

std::vector<ChatEntry> chat_of(const std::shared_ptr<ExtrasShared>& s) {
  return s->read([](const ExtrasState& st) {
    return std::vector<ChatEntry>(st.chat.entries.begin(), st.chat.entries.end());
  });
}

std::optional<TunnelEntry> viewer_tunnel(RealExtras& r, std::uint16_t id) {
  return r.viewer_state->read([&](const ExtrasState& s) -> std::optional<TunnelEntry> {
    for (const auto& t : s.tunnels) {
      if (t.id == id) {
        return t;
      }
    }
    return std::nullopt;
  });
}

TEST(ExtrasRealPeer, ChatBothWaysAndTheTwentyFirstMessageGivesOneNotice) {
  RealExtras r;
  ASSERT_TRUE(r.start());
  // The supporter's composer allows 10 in 10 s on the supporter's clock; the
  // host's clock stands still, so all 25 arrive within its window.
  for (int i = 0; i < 25; ++i) {
    if (i % 10 == 0 && i > 0) {
      r.viewer_clock.advance(10s);
    }
    ASSERT_TRUE(r.wait_for([&] {
      return r.viewer_state->check_chat_message("m" + std::to_string(i)) == ChatSendCheck::Queued;
    }));
  }
  // A later message, once both windows passed, shows everything before it
  // was handled (the channel keeps its order).
  ASSERT_TRUE(r.wait_for([&] { return chat_of(r.host_state).size() >= 21; }));
  // The host must have handled the last four (refused, leaving no trace)
  // before its clock moves on, or they would arrive inside the next window:
  // the supporter's side has sent them all, and the host gets a moment to
  // take them off the channel.
  ASSERT_TRUE(r.wait_for([&] {
    return r.viewer_state->read([](const ExtrasState& s) { return s.chat_outbox.empty(); });
  }));
  std::this_thread::sleep_for(1s);
  r.host_clock.advance(10s);
  r.viewer_clock.advance(10s);
  ASSERT_EQ(r.viewer_state->check_chat_message("after"), ChatSendCheck::Queued);
  ASSERT_TRUE(r.wait_for([&] { return chat_of(r.host_state).size() >= 22; }));
  const auto chat = chat_of(r.host_state);
  ASSERT_EQ(chat.size(), 22u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(chat[i].text, "m" + std::to_string(i));
    EXPECT_EQ(chat[i].kind, ChatEntryKind::Received);
  }
  EXPECT_EQ(chat[20].kind, ChatEntryKind::Notice);
  EXPECT_EQ(chat[20].text, "Çok fazla mesaj geldi; bazıları gösterilmedi.");
  EXPECT_EQ(chat[21].text, "after");

  ASSERT_EQ(r.host_state->check_chat_message("reply"), ChatSendCheck::Queued);
  ASSERT_TRUE(r.wait_for([&] {
    const auto v = chat_of(r.viewer_state);
    return !v.empty() && v.back().text == "reply";
  }));
  EXPECT_EQ(chat_of(r.viewer_state).back().kind, ChatEntryKind::Received);
  EXPECT_TRUE(r.alive());
}

TEST(ExtrasRealPeer, TerminalOpensAndEchoes) {
  RealExtras r;
  ASSERT_TRUE(r.start());
  r.viewer_state->push_terminal_open(ShellChoice::Default);
  ASSERT_TRUE(r.wait_for([&] {
    return r.viewer_state->read([](const ExtrasState& s) { return s.terminal_status.kind; }) ==
               TerminalStatus::Open &&
           r.host_state->read([](const ExtrasState& s) { return s.terminal_status.kind; }) ==
               TerminalStatus::Open;
  }));
  r.viewer_state->push_terminal_input("echo hi\r");
  ASSERT_TRUE(r.wait_for([&] {
    return r.viewer_state->read([](const ExtrasState& s) { return s.screen.screen_text(); }) ==
           "echo hi";
  }));
  EXPECT_TRUE(r.alive());
  r.stop();  // the shell's record belongs to the peer thread until here
  EXPECT_EQ(r.shell->spawned, 1);
  EXPECT_EQ(r.shell->input, "echo hi\r");
  ASSERT_FALSE(r.shell->sizes.empty());
  EXPECT_EQ(r.shell->sizes[0], (std::pair<std::uint16_t, std::uint16_t>{100, 30}));
}

TEST(ExtrasRealPeer, EightMebibytesToAnEchoServerWithAtMostAWindowInFlight) {
  TcpServer echo(TcpServer::Echo);
  RealExtras r;
  ASSERT_TRUE(r.start());
  const std::uint16_t local = testing::free_port();
  ASSERT_EQ(r.viewer_state->request_port_forward(local, "127.0.0.1", echo.port()), std::nullopt);
  ASSERT_TRUE(r.wait_for([&] { return !r.viewer_state->tunnel_ids().empty(); }));
  const std::uint16_t id = r.viewer_state->tunnel_ids().back();
  ASSERT_TRUE(r.wait_for([&] {
    return r.host_state->read([](const ExtrasState& s) { return s.pending_requests.size(); }) > 0;
  }));
  r.host_state->answer_tunnel_request(id, true);
  ASSERT_TRUE(
      r.wait_for([&] { return viewer_tunnel(r, id)->status.kind == TunnelStatus::Active; }));

  constexpr std::size_t kTotal = 8u << 20;
  std::string data(kTotal, '\0');
  for (std::size_t i = 0; i < kTotal; ++i) {
    data[i] = static_cast<char>((i * 131) >> 7);
  }
  const int fd = testing::connect_to(local);
  ASSERT_GE(fd, 0);
  std::thread writer([&] {
    testing::write_all(fd, data);
    ::shutdown(fd, SHUT_WR);  // the echo ends once everything came back
  });
  std::string got;
  std::atomic<bool> eof{false};
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    eof = true;
  });
  const bool done = r.wait_for([&] { return eof.load(); }, 120s);
  if (!done) {
    ::shutdown(fd, SHUT_RDWR);
  }
  writer.join();
  reader.join();
  ::close(fd);
  ASSERT_TRUE(done);
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == data);
  EXPECT_TRUE(r.wait_for([&] {
    const auto t = viewer_tunnel(r, id);
    return t->bytes_received == kTotal && t->connections == 0;
  }));
  EXPECT_EQ(viewer_tunnel(r, id)->bytes_sent, kTotal);
  EXPECT_TRUE(r.alive());
  r.stop();
  EXPECT_GT(r.viewer_flight.peak, 0);
  EXPECT_LE(r.viewer_flight.peak, 262144);
  EXPECT_GT(r.host_flight.peak, 0);
  EXPECT_LE(r.host_flight.peak, 262144);
}

}  // namespace
}  // namespace ostrel::session_extras
