// Data-channel throughput between two real peers on loopback, directly and
// through a real coturn over UDP, TCP and TLS, in the same run (run from a
// Release build without sanitizers):
//
//   bench_ice_relay --benchmark_repetitions=5
//
// The viewer sends 64 KiB frames on the version-2 transfer data channel (one
// reliable ordered channel, paced only by the transfer's own window: the
// host's pacing beside its video does not apply to the viewer's sends); the
// host's peer thread counts what arrives.
// For a relay the viewer is relay-only (its every datagram crosses the
// TURN server) and the host answers directly. The figure is the received
// payload over the time from the first frame to the last byte: Mbit/s.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../../webrtc-transport/tests/checked_signals.hpp"
#include "../tests/coturn.hpp"
#include "../tests/test_pki.hpp"
#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/ice/ice_socket.hpp"
#include "ostrel/ice/tls_trust.hpp"
#include "ostrel/signaling/description.hpp"
#include "ostrel/webrtc-transport/peer.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"

namespace ostrel::ice {
namespace {

using namespace std::chrono_literals;
namespace dc = device_client;
namespace wt = webrtc_transport;
using wt::PeerCode;
using wt::PeerSlot;

constexpr std::uint64_t kBytes = 128ull << 20;
constexpr std::size_t kFrame = 65'536;

dc::Context bench_context() {
  const auto now = base::unix_seconds(base::WallClock::now());
  dc::Context c;
  c.protocol_version = 1;
  c.origin = "https://127.0.0.1:8443/";
  c.organization_id = "org-1";
  c.session_id = "session-1";
  c.session_version = 2;
  c.controller_id = "controller-1";
  c.device_id = "device-1";
  c.exchange_id = "exchange-1";
  c.nonce = std::string(42, 'n') + "A";
  c.issued_at = now;
  c.expires_at = now + 120;
  return wt::testing::with_signing_keys(std::move(c));
}

wt::SignedDescription sign_locally(const dc::Context& context, const wt::Peer& peer,
                                   const std::string& offer_digest) {
  return wt::testing::checked_signal(
      context,
      peer.role() == wt::PeerRole::Host ? signaling::Role::Device : signaling::Role::Controller,
      peer.local_description().sdp, peer.local_description().fingerprint, offer_digest);
}

wt::PermissionSource permitted() {
  return [](const dc::Context&) -> expected<base::MonoTime, PeerCode> {
    return base::MonoTime::max();
  };
}

// The viewer's side: 64 KiB frames until the total is sent.
class Sender final : public wt::TransferSession {
 public:
  Sender() : frame_(kFrame, 0x5A) {}
  PeerCode deliver_control(wt::Bytes) override { return PeerCode::Ok; }
  PeerCode deliver_data(wt::Bytes) override { return PeerCode::Ok; }
  std::optional<wt::Bytes> next_control() override { return std::nullopt; }
  void put_back_control(wt::Bytes) override {}
  std::optional<std::span<const std::uint8_t>> next_data_frame() override {
    if (!go || sent >= kBytes) {
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(frame_);
  }
  void data_frame_sent() override { sent += frame_.size(); }
  PeerCode drain_outcomes() override { return PeerCode::Ok; }
  bool has_pending_work() override { return go && sent < kBytes; }
  bool go = false;
  std::uint64_t sent = 0;

 private:
  wt::Bytes frame_;
};

// The host's side (on its peer thread): counts what arrives.
class Receiver final : public wt::TransferSession {
 public:
  explicit Receiver(std::atomic<std::uint64_t>& received) : received_(received) {}
  PeerCode deliver_control(wt::Bytes) override { return PeerCode::Ok; }
  PeerCode deliver_data(wt::Bytes frame) override {
    received_ += frame.size();
    return PeerCode::Ok;
  }
  std::optional<wt::Bytes> next_control() override { return std::nullopt; }
  void put_back_control(wt::Bytes) override {}
  std::optional<std::span<const std::uint8_t>> next_data_frame() override { return std::nullopt; }
  void data_frame_sent() override {}
  PeerCode drain_outcomes() override { return PeerCode::Ok; }
  bool has_pending_work() override { return false; }

 private:
  std::atomic<std::uint64_t>& received_;
};

// One coturn with a certificate for 127.0.0.1, for the whole run.
struct Relay {
  testing::TestCa ca;
  std::unique_ptr<testing::Coturn> turn;
  TlsConfigPtr trust;
  Relay() {
    const auto issued = ca.issue({"127.0.0.1"});
    turn = std::make_unique<testing::Coturn>(
        testing::Coturn::Options{.cert_pem = issued.cert_pem, .key_pem = issued.key_pem});
    const std::string pem = ca.cert_pem();
    if (auto t = load_pem_roots(base::text_bytes(pem))) {
      trust = *t;
    }
  }
  TurnRelay relay(TurnTransport transport) const {
    TurnRelay r;
    const std::uint64_t expires = *dc::server_clock_now() + 600;
    std::tie(r.username, r.credential) = turn->rest_credentials(expires);
    r.server = dc::socket_address(
        dc::kLoopbackIpv4, transport == TurnTransport::Tls ? turn->tls_port() : turn->port());
    r.expires_at = expires;
    r.relay_only = true;
    r.transport = transport;
    if (transport == TurnTransport::Tls) {
      r.tls_config = trust;
    }
    return r;
  }
};

Relay& relay_server() {
  static Relay relay;
  return relay;
}

bool transfer_open(const wt::Peer& peer) {
  for (const auto label : peer.channel_labels()) {
    if (label == "ostrel-xfer-data-v2") {
      return true;
    }
  }
  return false;
}

// Negotiates a pair (the viewer through the relay when given), runs the
// transfer and returns the seconds it took, or a failure text.
std::variant<double, std::string> run_transfer(std::optional<TurnRelay> relay) {
  const dc::Context context = bench_context();
  auto v = wt::peer_new_offerer(context, permitted(), dc::NetworkScope::loopback_bound(), relay,
                                true, true);
  if (!v) {
    return "viewer: " + std::string(wt::peer_code_name(v.error()));
  }
  PeerSlot viewer(std::move(*v));
  const auto offer = sign_locally(context, *viewer.get(), "");
  if (wt::peer_check_published_description(viewer, offer) != PeerCode::Ok) {
    return std::string("viewer published");
  }
  auto h = wt::peer_answer_offer_full(offer, permitted());
  if (!h) {
    return "host: " + std::string(wt::peer_code_name(h.error()));
  }
  PeerSlot host(std::move(*h));
  if (wt::peer_answer_xfer(host) != PeerCode::Ok ||
      wt::peer_answer_audio_features(host, 0) != PeerCode::Ok) {
    return std::string("host lines");
  }
  const auto answer = sign_locally(context, *host.get(), offer.digest);
  if (wt::peer_check_published_description(host, answer) != PeerCode::Ok ||
      wt::peer_apply_remote_answer(viewer, answer) != PeerCode::Ok) {
    return std::string("answer");
  }
  std::atomic<std::uint64_t> received{0};
  wt::HostHandlers handlers;
  handlers.transfer = std::make_unique<Receiver>(received);
  auto thread = wt::spawn_peer_thread(host, std::move(handlers));
  if (!thread) {
    return "host thread: " + std::string(wt::peer_code_name(thread.error()));
  }
  Sender sender;
  std::optional<std::chrono::steady_clock::time_point> start;
  std::string failure;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (received < kBytes && std::chrono::steady_clock::now() < deadline) {
    auto status = wt::peer_drive_io(viewer);
    if (!status) {
      failure = "viewer " + std::string(wt::peer_code_name(status.error()));
      break;
    }
    if (!start && transfer_open(*viewer.get())) {
      start = std::chrono::steady_clock::now();
      sender.go = true;
    }
    const std::uint64_t before = sender.sent;
    if (const PeerCode c = wt::peer_drain_stream_events(viewer, sender); c != PeerCode::Ok) {
      failure = "drain " + std::string(wt::peer_code_name(c));
      break;
    }
    if (sender.sent == before) {
      wt::peer_wait_io(viewer, 1ms);  // the window is full: wait for the other side
    }
  }
  const auto end = std::chrono::steady_clock::now();
  wt::stop_and_join_worker(*thread);
  if (!failure.empty()) {
    return failure;
  }
  if (!start || received < kBytes) {
    return std::string("time-out");
  }
  return std::chrono::duration<double>(end - *start).count();
}

void run(benchmark::State& state, std::optional<TurnTransport> transport) {
  for (auto _ : state) {
    std::optional<TurnRelay> relay;
    if (transport) {
      relay = relay_server().relay(*transport);
    }
    auto took = run_transfer(relay);
    if (auto* text = std::get_if<std::string>(&took)) {
      state.SkipWithError(text->c_str());
      return;
    }
    state.SetIterationTime(std::get<double>(took));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  state.counters["Mbit/s"] = benchmark::Counter(static_cast<double>(kBytes) * 8 / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Throughput_Direct(benchmark::State& state) {
  run(state, std::nullopt);
}
void BM_Throughput_RelayUdp(benchmark::State& state) {
  run(state, TurnTransport::Udp);
}
void BM_Throughput_RelayTcp(benchmark::State& state) {
  run(state, TurnTransport::Tcp);
}
void BM_Throughput_RelayTls(benchmark::State& state) {
  run(state, TurnTransport::Tls);
}
BENCHMARK(BM_Throughput_Direct)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Throughput_RelayUdp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Throughput_RelayTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Throughput_RelayTls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer's socket with a UDP relay alone, on this thread: relay-only on
// the same coturn, its channel to a peer socket on loopback bound, the way
// the peer transport drives it. "Send": 64 datagrams of 1,200 bytes queued
// and flushed per iteration, as one pump writes them (the stack's buffers
// recycled). "Receive": the peer sends 64 to the relayed address and the
// socket's receive() takes them. The CPU time is this thread's (in Receive
// with the peer's sends).
struct RelayRig {
  int peer_fd = -1;
  rtc::SocketAddress peer;
  rtc::SocketAddress local;
  std::optional<IceSocket> socket;
  std::vector<std::vector<std::uint8_t>> spares;
  std::string failure;

  RelayRig() {
    auto opened = IceSocket::open(dc::NetworkScope::loopback_bound(),
                                  relay_server().relay(TurnTransport::Udp),
                                  [](base::MonoTime) { return true; });
    if (!opened || !opened->relayed_addr()) {
      failure = "relay";
      return;
    }
    socket.emplace(std::move(*opened));
    local = *socket->relayed_addr();
    socket->set_recycler([this](std::vector<std::uint8_t>&& b) { spares.push_back(std::move(b)); });
    peer_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(peer_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(peer_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      failure = "peer socket";
      return;
    }
    peer = rtc::SocketAddress::from_sockaddr(sa);
    // The permission, then the channel: until datagrams have reached the
    // peer for a while.
    int reached = 0;
    for (int i = 0; i < 2'000 && reached < 50; ++i) {
      (void)socket->send(local, peer, datagram());
      (void)socket->flush();
      (void)socket->receive();
      reached += drain_peer();
      std::this_thread::sleep_for(1ms);
    }
    if (reached < 50) {
      failure = "no datagram reached the peer";
    }
  }
  ~RelayRig() {
    socket.reset();
    if (peer_fd >= 0) {
      ::close(peer_fd);
    }
  }
  std::vector<std::uint8_t> datagram() {
    std::vector<std::uint8_t> b;
    if (!spares.empty()) {
      b = std::move(spares.back());
      spares.pop_back();
    }
    b.assign(1'200, 0x5A);
    return b;
  }
  int drain_peer() const {
    int n = 0;
    std::uint8_t buffer[2'048];
    while (::recv(peer_fd, buffer, sizeof buffer, 0) > 0) {
      ++n;
    }
    return n;
  }
};

void BM_RelaySocketSend(benchmark::State& state) {
  RelayRig rig;
  if (!rig.failure.empty()) {
    state.SkipWithError(rig.failure.c_str());
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      if (rig.socket->send(rig.local, rig.peer, rig.datagram()) != IceCode::None) {
        state.SkipWithError("send");
        return;
      }
    }
    if (rig.socket->flush() != IceCode::None) {
      state.SkipWithError("flush");
      return;
    }
    state.PauseTiming();
    (void)rig.drain_peer();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 64));
}
BENCHMARK(BM_RelaySocketSend)->Iterations(3'000);

void BM_RelaySocketReceive(benchmark::State& state) {
  RelayRig rig;
  if (!rig.failure.empty()) {
    state.SkipWithError(rig.failure.c_str());
    return;
  }
  sockaddr_in relayed{};
  rig.local.to_sockaddr(relayed);
  const std::vector<std::uint8_t> datagram(1'200, 0x5A);
  std::int64_t taken = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      (void)::sendto(rig.peer_fd, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&relayed), sizeof relayed);
    }
    int got = 0;
    const auto end = std::chrono::steady_clock::now() + 20ms;
    while (got < 64 && std::chrono::steady_clock::now() < end) {
      auto d = rig.socket->receive();
      if (!d) {
        state.SkipWithError("receive");
        return;
      }
      if (*d) {
        ++got;
      } else {
        rig.socket->wait(1ms);
      }
    }
    taken += got;
  }
  state.SetItemsProcessed(taken);
  state.counters["taken"] = static_cast<double>(taken) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RelaySocketReceive)->Iterations(3'000);

}  // namespace
}  // namespace ostrel::ice
