// Two stacks over loopback UDP sockets in one process, each on its own
// thread as peers run: data-channel throughput with 16 KiB messages, and the
// time from creating the offer to both sides seeing their channels open.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "../tests/udp_driver.hpp"

namespace ostrel::rtc {
namespace {

using namespace std::chrono_literals;

struct Peer {
  base::SeededRandom random;
  std::unique_ptr<Stack> stack;
  testing::UdpDriver udp;
  std::atomic<int> opened{0};
  std::atomic<std::uint64_t> received_bytes{0};

  Peer(Role role, std::uint64_t seed, std::shared_ptr<const Certificate> cert) : random(seed) {
    StackConfig c;
    c.role = role;
    c.ice = *make_ice_credentials(random);
    c.certificate = std::move(cert);
    c.sctp_receive_buffer = 8'388'608;
    stack = *make_stack(std::move(c), random);
    udp.attach(stack.get());
    (void)stack->add_local_candidate(udp.host_candidate());
    udp.on_event = [this](Event& e) {
      if (std::holds_alternative<event::ChannelOpen>(e)) {
        ++opened;
      } else if (auto* m = std::get_if<event::ChannelMessage>(&e)) {
        received_bytes += m->data.size();
      }
    };
  }
};

std::shared_ptr<const Certificate> cert() {
  static auto c = [] {
    base::SeededRandom r(1);
    return *Certificate::generate(base::WallClock::now(), r);
  }();
  return c;
}

// Offer, answer and run both peers (one thread each for `work`) until `done`.
struct Session {
  Peer a{Role::Offerer, 11, cert()};
  Peer b{Role::Answerer, 12, cert()};
  ChannelId channel = 0;

  bool connect() {
    channel = *a.stack->create_channel({.label = "bench"});
    auto offer = a.stack->create_offer();
    auto answer = b.stack->accept_offer(*offer, std::chrono::steady_clock::now());
    if (!answer || !a.stack->accept_answer(*answer, std::chrono::steady_clock::now())) {
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (a.opened < 1 || b.opened < 1) {
      testing::drive({&a.udp, &b.udp}, 1ms);
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
    }
    return true;
  }
};

void BM_OfferToChannelsOpen(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    state.ResumeTiming();
    if (!s->connect()) {
      state.SkipWithError("no connection");
      return;
    }
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OfferToChannelsOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Throughput16KiB(benchmark::State& state) {
  Session s;
  if (!s.connect()) {
    state.SkipWithError("no connection");
    return;
  }
  constexpr std::size_t kMessage = 16 * 1024;
  constexpr std::size_t kPerIteration = 64 * 1024 * 1024;
  const std::vector<std::uint8_t> message(kMessage, 0x5a);
  std::atomic<bool> stop{false};
  // The receiver runs on its own thread.
  std::thread receiver([&] {
    while (!stop) {
      testing::drive({&s.b.udp}, 1ms);
    }
  });
  std::uint64_t target = 0;
  for (auto _ : state) {
    target += kPerIteration;
    std::size_t written = 0;
    while (s.b.received_bytes < target) {
      while (written < kPerIteration && *s.a.stack->buffered_amount(s.channel) < 4 * kMessage) {
        if (*s.a.stack->write(s.channel, message) != WriteResult::Taken) {
          break;
        }
        written += kMessage;
      }
      testing::drive({&s.a.udp}, 1ms);
      if (s.a.udp.error()) {
        state.SkipWithError("stack error");
        break;
      }
    }
  }
  stop = true;
  receiver.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPerIteration));
  state.counters["Mbit/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPerIteration * 8) / 1e6,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Throughput16KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace ostrel::rtc
