// One tunnel stream between a host handler and a viewer handler over the
// in-memory extras channel: a local program sends 64 MiB through the
// viewer's listener to a target on 127.0.0.1 that reads and counts them.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include "../tests/extras_fixture.hpp"
#include "../tests/loopback.hpp"

namespace {

using namespace ostrel::session_extras;
using namespace std::chrono_literals;

void BM_TunnelThroughputInMemory(benchmark::State& state) {
  testing::TcpServer sink(testing::TcpServer::CountReply);
  testing::ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t local = testing::free_port();
  p.viewer_state->request_port_forward(local, "127.0.0.1", sink.port());
  p.run_until([&] {
    return p.host_state->read([](const ExtrasState& s) { return s.pending_requests.size(); }) > 0;
  });
  p.host_state->answer_tunnel_request(p.viewer_state->tunnel_ids().back(), true);
  p.run_until([&] { return !p.viewer_state->active_tunnel_ids().empty(); });

  constexpr std::size_t kBytes = 64u << 20;
  const std::string block(1 << 20, 'b');
  for (auto _ : state) {
    const int fd = testing::connect_to(local);
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < kBytes; sent += block.size()) {
        testing::write_all(fd, block);
      }
      ::shutdown(fd, SHUT_WR);
    });
    std::string reply;
    while (!testing::read_available(fd, reply)) {
      if (!p.pass()) {
        state.SkipWithError("the connection ended");
        break;
      }
    }
    writer.join();
    ::close(fd);
    if (reply != "count=" + std::to_string(kBytes)) {
      state.SkipWithError(("reply: " + reply).c_str());
      break;
    }
    p.passes(4);  // let the stream finish before the next round
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_TunnelThroughputInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
