// Two stacks over loopback UDP sockets in one process, each on its own
// thread as peers run: data-channel throughput with 16 KiB messages, and the
// time from creating the offer to both sides seeing their channels open.
// Beside them, in the same run, plain TCP on the same loopback with the same
// 16 KiB writes, as the ceiling to compare with.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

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

  // UDP segmentation offload and GRO on both sockets (see UdpDriver).
  bool segment() { return a.udp.enable_segmentation() && b.udp.enable_segmentation(); }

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

// Argument 0: one datagram per send and receive (sendmmsg/recvmmsg
// batches); 1: runs of datagrams in one segmented send, coalesced receive.
void BM_Throughput16KiB(benchmark::State& state) {
  Session s;
  if (state.range(0) == 1 && !s.segment()) {
    state.SkipWithError("no UDP segmentation offload");
    return;
  }
  if (!s.connect()) {
    state.SkipWithError("no connection");
    return;
  }
  constexpr std::size_t kMessage = 16 * 1024;
  constexpr std::size_t kPerIteration = 64 * 1024 * 1024;
  const std::vector<std::uint8_t> message(kMessage, 0x5a);
  std::atomic<bool> stop{false};
  std::atomic<double> receiver_cpu_ms{0};
  // The receiver runs on its own thread.
  std::thread receiver([&] {
    pthread_setname_np(pthread_self(), "rtc-receiver");
    while (!stop) {
      testing::drive({&s.b.udp}, 1ms);
    }
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    receiver_cpu_ms = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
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
  // Datagrams each way per MiB carried (data one way, acknowledgements back).
  const double mib = static_cast<double>(state.iterations() * kPerIteration) / (1 << 20);
  state.counters["out/MiB"] = static_cast<double>(s.a.stack->stats().datagrams_sent) / mib;
  state.counters["back/MiB"] = static_cast<double>(s.b.stack->stats().datagrams_sent) / mib;
  // The receiving thread's CPU time per 64 MiB (the sending thread's is the
  // benchmark's CPU column).
  state.counters["rx_cpu_ms"] = receiver_cpu_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Throughput16KiB)
    ->ArgName("segmented")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// Plain TCP over loopback, one thread each way, 16 KiB writes.
void BM_TcpLoopback16KiB(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    state.SkipWithError("no listener");
    return;
  }
  const int out = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(out, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    state.SkipWithError("no connection");
    return;
  }
  const int in = ::accept(listener, nullptr, nullptr);
  int one = 1;
  ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  constexpr std::size_t kMessage = 16 * 1024;
  constexpr std::size_t kPerIteration = 64 * 1024 * 1024;
  std::atomic<std::uint64_t> received{0};
  std::thread receiver([&] {
    pthread_setname_np(pthread_self(), "tcp-receiver");
    std::vector<std::uint8_t> buf(kMessage);
    while (true) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n <= 0) {
        return;
      }
      received += static_cast<std::uint64_t>(n);
    }
  });
  const std::vector<std::uint8_t> message(kMessage, 0x5a);
  std::uint64_t target = 0;
  for (auto _ : state) {
    target += kPerIteration;
    for (std::size_t written = 0; written < kPerIteration;) {
      const ssize_t n = ::write(out, message.data(), message.size());
      if (n <= 0) {
        state.SkipWithError("write failed");
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    while (received < target) {
      std::this_thread::yield();
    }
  }
  ::shutdown(out, SHUT_WR);
  receiver.join();
  ::close(out);
  ::close(in);
  ::close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPerIteration));
  state.counters["Mbit/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPerIteration * 8) / 1e6,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TcpLoopback16KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace ostrel::rtc
