// The peer's two speed goals (run from a Release build without sanitizers):
//
// - OfferToChannelsOpen: from building the viewer's peer to both sides
//   holding all their channels, two real peers on loopback UDP, each driven
//   on a thread of its own (median of the repetitions; the goal is 50 ms).
// - IdlePass: one I/O pass with nothing to do (goal: 5 us), on the scripted
//   stack (the peer's own work and one empty socket read), and on a real
//   connected peer whose other side runs on another thread (there the
//   stack's 10 ms timers and the health pings fall into some passes).

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "../tests/peer_fixture.hpp"
#include "../tests/real_pair.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;

// Drives one peer on its own thread until told to stop.
class Driver {
 public:
  explicit Driver(PeerSlot& slot) : slot_(slot) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (!peer_drive_io(slot_)) {
          failed_ = true;
          return;
        }
        peer_wait_io(slot_, 1ms);
      }
    });
  }
  ~Driver() {
    stop_ = true;
    thread_.join();
  }
  bool failed() const { return failed_; }

 private:
  PeerSlot& slot_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

std::size_t labels(const PeerSlot& slot) {
  return slot.get() ? slot.get()->channel_labels().size() : 0;
}

void BM_OfferToChannelsOpen(benchmark::State& state) {
  for (auto _ : state) {
    testing::RealPair pair;
    const auto start = std::chrono::steady_clock::now();
    if (!pair.negotiate()) {
      state.SkipWithError("negotiation failed");
      return;
    }
    // The channel lists are read from this thread while the drivers run:
    // wait on each side's own count through a snapshot taken by its thread.
    std::atomic<std::size_t> viewer_open{0};
    std::atomic<std::size_t> host_open{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    auto drive = [&](PeerSlot& slot, std::atomic<std::size_t>& open) {
      while (!stop) {
        if (!peer_drive_io(slot)) {
          failed = true;
          return;
        }
        open = labels(slot);
        peer_wait_io(slot, 1ms);
      }
    };
    std::thread v([&] { drive(pair.viewer, viewer_open); });
    std::thread h([&] { drive(pair.host, host_open); });
    const auto deadline = start + 10s;
    while ((viewer_open < 7 || host_open < 7) && !failed &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100us);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    v.join();
    h.join();
    if (failed || viewer_open < 7 || host_open < 7) {
      state.SkipWithError("channels did not open");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}
BENCHMARK(BM_OfferToChannelsOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(25);

// The scripted-stack fixture outside GoogleTest.
class IdleFixture : public testing::PeerFixture {
 public:
  void TestBody() override {}
  PeerSlot connected(rtc::FakeStack** fake) {
    auto slot = viewer(fake);
    answer_viewer(slot);
    (void)connect(slot, **fake);
    (*fake)->open_local_channel(*(*fake)->channel_by_label("ostrel-health-v1"));
    (*fake)->timeout = clock.mono_now() + 1h;
    (void)peer_drive_io(slot);  // the first ping goes out; then nothing is due
    return slot;
  }
};

void BM_IdlePass_ScriptedStack(benchmark::State& state) {
  IdleFixture f;
  rtc::FakeStack* fake = nullptr;
  auto slot = f.connected(&fake);
  for (auto _ : state) {
    auto status = peer_drive_io(slot);
    benchmark::DoNotOptimize(status);
  }
  if (!slot.is_open()) {
    state.SkipWithError("the peer closed");
  }
}
BENCHMARK(BM_IdlePass_ScriptedStack)->Unit(benchmark::kMicrosecond);

void BM_IdlePass_RealStack(benchmark::State& state) {
  testing::RealPair pair;
  if (!pair.negotiate() || !pair.drive_until([&] { return pair.channels_open(7, 7); }, 10s)) {
    state.SkipWithError("no connection");
    return;
  }
  Driver host(pair.host);
  for (auto _ : state) {
    auto status = peer_drive_io(pair.viewer);
    benchmark::DoNotOptimize(status);
  }
  if (!pair.viewer.is_open() || host.failed()) {
    state.SkipWithError("the peer closed");
  }
}
BENCHMARK(BM_IdlePass_RealStack)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace ostrel::webrtc_transport
