// The extras channel between two real peers on loopback, the host on the
// program's own peer thread and the viewer on a loop of its own: a tunnel
// stream (a local program sends 32 MiB through the viewer's listener to a
// target on 127.0.0.1 that counts them) and, in the same run, the bare
// channel (the viewer writes stream data messages of 16,384 bytes as fast as
// the channel's buffer takes them, the host only counts them).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../../webrtc-transport/tests/real_pair.hpp"
#include "../tests/extras_fixture.hpp"
#include "../tests/loopback.hpp"
#include "ostrel/webrtc-transport/channels.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"

namespace {

namespace se = ostrel::session_extras;
namespace wt = ostrel::webrtc_transport;
using namespace std::chrono_literals;

// An empty slot counts as not open, so the predicate can be polled during setup before the peer
// has its channels. The constructor of Running asks it of both ends.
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

// The host's side of the bare channel: counts what arrives.
class CountingSink final : public se::ExtrasHandler {
 public:
  // Only a reference is kept, so the counter must outlive the handler. The peer thread adds to it
  // while the benchmark thread reads it, hence the atomic.
  explicit CountingSink(std::atomic<std::uint64_t>& received) : received_(received) {}
  void on_features(se::ExtrasFeatures) override {}
  int on_message(se::ExtrasMessage&& m) override {
    // Only payload bytes count; the messages' own framing and every other kind of message are left
    // out of the throughput.
    if (const auto* d = std::get_if<se::StreamData>(&m)) {
      received_ += d->bytes.size();
    }
    return 0;
  }
  void pump() override {}
  std::optional<se::ExtrasMessage> next_outgoing() override { return std::nullopt; }

 private:
  std::atomic<std::uint64_t>& received_;
};

// The viewer's side of the bare channel: stream data while `budget` lasts.
class Source final : public se::ExtrasHandler {
 public:
  explicit Source(std::atomic<std::int64_t>& budget) : budget_(budget) {}
  void on_features(se::ExtrasFeatures) override {}
  int on_message(se::ExtrasMessage&&) override { return 0; }
  void pump() override {}
  // Blocks are sent whole, so the budget could end below zero if it were not a multiple of the
  // block. With 16,384-byte blocks, 32 MiB is exactly 2,048 messages and the budget returns to 0.
  // Only the viewer's loop subtracts, so no other thread can spend the budget between the check
  // and the subtraction.
  std::optional<se::ExtrasMessage> next_outgoing() override {
    if (budget_.load() <= 0) {
      return std::nullopt;
    }
    budget_ -= static_cast<std::int64_t>(block_.size());
    return se::StreamData{1, block_};
  }

 private:
  std::atomic<std::int64_t>& budget_;
  std::string block_ = std::string(se::kPayloadMaxBytes, 'd');
};

// A connected pair with the host's handler on its peer thread and the
// viewer's handler on a loop of this object's; ends when destroyed.
class Running {
 public:
  // Both ends are driven on the calling thread until the channel is open, and only then is the
  // host given to its peer thread and the viewer to loop_. An early return leaves thread_ empty,
  // which is how started() reports the failure. The viewer handler is borrowed and must outlive
  // this object.
  Running(std::unique_ptr<se::ExtrasHandler> host, se::ExtrasHandler& viewer) {
    pair_ = std::make_unique<wt::testing::RealPair>();
    if (!pair_->negotiate() ||
        !pair_->drive_until([&] { return extras_open(pair_->viewer) && extras_open(pair_->host); },
                            10s)) {
      return;
    }
    wt::HostHandlers handlers;
    handlers.extras = std::move(host);
    auto spawned = wt::spawn_peer_thread(pair_->host, std::move(handlers));
    if (!spawned) {
      return;
    }
    thread_.emplace(std::move(*spawned));
    loop_ = std::thread([this, &viewer] {
      // This state must last as long as the connection: it keeps a message that did not fit the
      // channel's buffer for the next pass and remembers that the features were reported.
      se::ExtrasDrainState drain;
      while (!stop_) {
        auto io = wt::peer_drive_io(pair_->viewer);
        // An I/O error takes the place of the drain's result, so the handler gets no pass after a
        // failed drive.
        const wt::PeerCode c =
            !io ? io.error() : wt::drain_extras_events(pair_->viewer, drain, viewer);
        if (c != wt::PeerCode::Ok) {
          // The loop ends by itself here; the flag lets wait_for() give up at once instead of
          // running to its time limit.
          failed_ = true;
          return;
        }
        wt::peer_wait_io(pair_->viewer, 1ms);
      }
    });
  }
  // The viewer's loop is joined before the host's worker is stopped and before the members go,
  // because the loop still uses pair_. A std::thread destroyed while joinable would end the
  // program; after a failed start neither thread exists and both steps are skipped.
  ~Running() {
    stop_ = true;
    if (loop_.joinable()) {
      loop_.join();
    }
    if (thread_) {
      wt::stop_and_join_worker(*thread_);
    }
  }
  bool started() const { return thread_.has_value(); }
  // started() comes first because thread_ may be empty and must not be dereferenced then.
  bool alive() const { return started() && !failed_ && !thread_->shared().ended; }
  // Waits until `done`; false when a side ended or the time ran out.
  template <class Done>
  bool wait_for(Done&& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // The condition is tested before the connection, so a transfer that completed just as a side
      // ended still counts as done.
      if (done()) {
        return true;
      }
      if (!alive()) {
        return false;
      }
      std::this_thread::sleep_for(200us);
    }
    // One last look, since the condition may have come true during the final sleep.
    return done();
  }

 private:
  std::unique_ptr<wt::testing::RealPair> pair_;
  std::optional<wt::PeerThreadHandle> thread_;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
};

constexpr std::int64_t kBytes = 32 << 20;

void BM_ExtrasChannelRealPeers(benchmark::State& state) {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::int64_t> budget{0};
  Source source(budget);
  // Declared after the counters and the source, so it is destroyed first and both threads are gone
  // before what they refer to.
  Running run(std::make_unique<CountingSink>(received), source);
  if (!run.started()) {
    state.SkipWithError("no connection");
    return;
  }
  // The target is a running total, because the counter is never reset: the first round waits for
  // 33,554,432 bytes, the second for 67,108,864.
  std::uint64_t expected = 0;
  for (auto _ : state) {
    expected += static_cast<std::uint64_t>(kBytes);
    budget += kBytes;
    if (!run.wait_for([&] { return received.load() >= expected; })) {
      state.SkipWithError("the connection ended");
      // SkipWithError does not leave the loop by itself, so the break is needed.
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(received.load()));
}
// The work happens on other threads while this one mostly sleeps, so wall time is measured, not
// this thread's CPU time.
BENCHMARK(BM_ExtrasChannelRealPeers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TunnelThroughputRealPeers(benchmark::State& state) {
  se::testing::TcpServer sink(se::testing::TcpServer::CountReply);
  auto host_state = se::ExtrasShared::create();
  auto viewer_state = se::ExtrasShared::create();
  viewer_state->set_session_grants("Host PC", true, true);
  se::HostExtrasSetup hs;
  hs.shared = host_state;
  hs.gate = std::make_shared<se::testing::FakeGate>();
  hs.spawner = se::testing::fake_spawner(std::make_shared<se::testing::ShellScript>());
  hs.usage = [](std::string_view, std::string_view) {};
  hs.peer_label = "Supporter";
  se::ViewerExtrasSetup vs;
  vs.shared = viewer_state;
  vs.usage = [](std::string_view, std::string_view) {};
  se::ViewerExtrasHandler viewer(std::move(vs));
  Running run(se::new_host_extras_handler(std::move(hs)), viewer);
  if (!run.started()) {
    state.SkipWithError("no connection");
    return;
  }
  const auto ready = [](const se::ExtrasState& s) {
    return s.tunnel_enabled && s.tunnel_permitted;
  };
  // Both records must show the tunnel enabled and permitted before the request; each side learns
  // this on its own thread, at its own moment.
  if (!run.wait_for([&] { return viewer_state->read(ready) && host_state->read(ready); })) {
    state.SkipWithError("no tunnel feature");
    return;
  }
  const std::uint16_t local = se::testing::free_port();
  viewer_state->request_port_forward(local, "127.0.0.1", sink.port());
  if (!run.wait_for([&] { return !viewer_state->tunnel_ids().empty(); })) {
    state.SkipWithError("no tunnel entry");
    return;
  }
  const std::uint16_t id = viewer_state->tunnel_ids().back();
  // The viewer's entry exists before the request has crossed the channel, so the host's record is
  // awaited too. The answer then uses the id taken from the viewer's record.
  if (!run.wait_for([&] {
        return host_state->read(
                   [](const se::ExtrasState& s) { return s.pending_requests.size(); }) > 0;
      })) {
    state.SkipWithError("no request");
    return;
  }
  host_state->answer_tunnel_request(id, true);
  if (!run.wait_for([&] { return !viewer_state->active_tunnel_ids().empty(); })) {
    state.SkipWithError("no tunnel");
    return;
  }
  const std::string block(1 << 20, 'b');
  std::int64_t moved = 0;
  for (auto _ : state) {
    const int fd = se::testing::connect_to(local);
    // Writing has its own thread so that this one can watch for the reply and for a lost
    // connection while the socket is full. The writer's half-close marks the end of the data and
    // leaves the reading direction open for the count.
    std::thread writer([&] {
      for (std::int64_t sent = 0; sent < kBytes; sent += static_cast<std::int64_t>(block.size())) {
        se::testing::write_all(fd, block);
      }
      ::shutdown(fd, SHUT_WR);
    });
    std::string reply;
    const bool ended = run.wait_for([&] { return se::testing::read_available(fd, reply); }, 120s);
    // Without a reply the writer may still be blocked on a full socket; shutting down both
    // directions wakes it, or the join below could wait forever.
    if (!ended) {
      ::shutdown(fd, SHUT_RDWR);
    }
    // The join comes before the close, so the writer never uses a descriptor number that has been
    // given to something else.
    writer.join();
    ::close(fd);
    // The target's own count proves the whole stream arrived: a full round answers count=33554432.
    if (!ended || reply != "count=" + std::to_string(kBytes)) {
      state.SkipWithError(("reply: " + reply).c_str());
      break;
    }
    moved += kBytes;
  }
  state.SetBytesProcessed(moved);
}
BENCHMARK(BM_TunnelThroughputRealPeers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
