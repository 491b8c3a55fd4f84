// From an input-channel message received to its input injected into the X
// server (XTest, waited for with XSync), through the input engine's queue,
// its lease check and the held-key bookkeeping: the latency of one event at
// a time, its median reported as a counter. Runs on its own Xvfb.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "host/input/input_engine.hpp"
#include "host/lease/lease_state.hpp"
#include "ostrel/testing/xvfb.hpp"

namespace ostrel::agent {
namespace {

using C = Capability;

LeaseGuard bench_lease() {
  const base::Clock& clock = base::system_clock();
  const std::uint64_t now = base::unix_seconds(clock.wall_now());
  const auto granted =
      *local_stores::build_capability_set(std::vector<Capability>{C::ViewScreen, C::ControlInput});
  device_client::SessionOffer o{1, "s-1", "org-1", "c-1", "dev-1", granted.to_list(), now + 300};
  auto offer = *device_client::validate_session_offer(o, {"org-1", "dev-1"}, now);
  const auto start = clock.mono_now();
  LeaseGuard guard(*LeaseState::open(offer, granted, 7, {now, {}}), start, 0, "c-1", clock);
  auto request = *guard.begin_lease_renewal(std::string(43, 'n'));
  signaling::VerifiedLease token{{}, granted};
  token.claims = {"", "", now, now, now + 15, "org-1", "s-1", "c-1", "dev-1", 7, {}, request.nonce};
  (void)guard.apply_lease_renewal(token, request);
  return guard;
}

struct Rig {
  std::unique_ptr<testing::Xvfb> x = testing::Xvfb::start(1280, 720);
  std::atomic<std::uint64_t> applied{0};
  std::unique_ptr<InputEngine> engine;

  Rig() {
    if (!x) {
      return;
    }
    InputSessionContext ctx{bench_lease(), nullptr, {}, {}, {}};
    const std::string display = x->display();
    ctx.open_local_input = [display]() -> std::unique_ptr<windows_native::LocalInjection> {
      return windows_native::X11LocalInjection::open(display);
    };
    ctx.on_applied = [this](const HostInputEvent&, std::uint8_t) {
      applied.fetch_add(1, std::memory_order_release);
    };
    if (auto e = spawn_input_engine(0, std::move(ctx))) {
      engine = std::move(*e);
    }
  }
};

// Sends each message and waits until the engine has injected it.
void run(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& messages) {
  Rig rig;
  if (!rig.engine) {
    state.SkipWithError("no Xvfb or no input engine");
    return;
  }
  std::vector<double> micros;
  micros.reserve(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& m = messages[i++ % messages.size()];
    const std::uint64_t before = rig.applied.load(std::memory_order_acquire);
    const auto t0 = std::chrono::steady_clock::now();
    if (rig.engine->submit_input_message(m) != webrtc_transport::PeerCode::Ok) {
      state.SkipWithError("refused");
      return;
    }
    while (rig.applied.load(std::memory_order_acquire) == before) {
      std::this_thread::yield();
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
}

void BM_PointerMoveReceivedToInjected(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> moves;
  for (std::uint16_t p = 1000; p < 60000; p += 7000) {
    moves.push_back({1, static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p), 0x40, 0});
  }
  run(state, moves);
}

void BM_KeyReceivedToInjected(benchmark::State& state) {
  // KeyA down and up by turns.
  run(state, {{4, 1, 0}, {4, 0, 0}});
}

BENCHMARK(BM_PointerMoveReceivedToInjected)->UseManualTime()->Iterations(3000);
BENCHMARK(BM_KeyReceivedToInjected)->UseManualTime()->Iterations(3000);

}  // namespace
}  // namespace ostrel::agent
