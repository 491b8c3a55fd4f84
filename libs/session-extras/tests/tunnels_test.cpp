// TCP tunnels between a host handler and a viewer handler over an in-memory
// channel, to real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "extras_fixture.hpp"
#include "loopback.hpp"

namespace ostrel::session_extras {
namespace {

using namespace std::chrono_literals;
using testing::ExtrasPair;
using testing::TcpServer;

std::optional<TunnelEntry> viewer_tunnel(ExtrasPair& p, std::uint16_t id) {
  return p.viewer_read([&](const ExtrasState& s) -> std::optional<TunnelEntry> {
    for (const auto& t : s.tunnels) {
      if (t.id == id) {
        return t;
      }
    }
    return std::nullopt;
  });
}

std::size_t host_pending(ExtrasPair& p) {
  return p.host_read([](const ExtrasState& s) { return s.pending_requests.size(); });
}

// Asks for a forward; approves it on the host unless told not to. The id.
std::uint16_t request_tunnel(ExtrasPair& p, std::uint16_t local, std::uint16_t target,
                             bool approve = true) {
  const auto ids_before = p.viewer_state->tunnel_ids();
  EXPECT_EQ(p.viewer_state->request_port_forward(local, "127.0.0.1", target), std::nullopt);
  p.passes(1);
  const auto ids = p.viewer_state->tunnel_ids();
  EXPECT_EQ(ids.size(), ids_before.size() + 1);
  const std::uint16_t id = ids.back();
  if (approve) {
    const bool approved_before = p.host_state->is_destination_approved("127.0.0.1", target);
    if (!approved_before) {
      EXPECT_TRUE(p.run_until([&] { return host_pending(p) > 0; }));
      p.host_state->answer_tunnel_request(id, true);
    }
    EXPECT_TRUE(
        p.run_until([&] { return viewer_tunnel(p, id)->status.kind == TunnelStatus::Active; }));
  }
  return id;
}

// Sends `data` through the tunnel's local port and waits for `reply`.
bool round_trip(ExtrasPair& p, int fd, const std::string& data, const std::string& reply) {
  if (!testing::write_all(fd, data)) {
    return false;
  }
  std::string got;
  const bool ok = p.run_until([&] {
    testing::read_available(fd, got);
    return got.size() >= reply.size();
  });
  return ok && got == reply;
}

bool closed_by_peer(ExtrasPair& p, int fd) {
  std::string ignored;
  return p.run_until([&] { return testing::read_available(fd, ignored); });
}

TEST(ExtrasTunnel, EightMebibytesToAnEchoServerWithAtMostAWindowInFlight) {
  TcpServer echo(TcpServer::Echo);
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t local = testing::free_port();
  const std::uint16_t id = request_tunnel(p, local, echo.port());
  EXPECT_EQ(p.host_usage.count("tcp_tunnel", "asked"), 1);
  EXPECT_EQ(p.host_usage.count("tcp_tunnel", "approved"), 1);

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
  const bool done = p.run_until([&] { return eof.load(); }, 60s);
  writer.join();
  if (!done) {
    ::shutdown(fd, SHUT_RDWR);
  }
  reader.join();
  ::close(fd);
  ASSERT_TRUE(done);
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == data);
  EXPECT_LE(p.peak_in_flight, 262144);
  EXPECT_GT(p.peak_in_flight, 0);
  EXPECT_LE(p.link->peak_buffered(ExtrasRole::Viewer), 262144u);
  EXPECT_LE(p.link->peak_buffered(ExtrasRole::Host), 262144u);
  // The stream ended in the normal way on both sides, and the counters show it.
  EXPECT_TRUE(p.run_until([&] {
    const auto t = viewer_tunnel(p, id);
    return t->bytes_received == kTotal && t->connections == 0;
  }));
  EXPECT_EQ(viewer_tunnel(p, id)->bytes_sent, kTotal);
  EXPECT_EQ(p.sent_count(ExtrasRole::Viewer, ExtrasKind::StreamClose), 1);
  EXPECT_EQ(p.sent_count(ExtrasRole::Host, ExtrasKind::StreamClose), 1);
  EXPECT_TRUE(p.host->tunnels().streams().streams.empty());
}

TEST(ExtrasTunnel, AHalfClosedRequestStillGetsTheWholeReply) {
  TcpServer counter(TcpServer::CountReply);
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t local = testing::free_port();
  request_tunnel(p, local, counter.port());
  const int fd = testing::connect_to(local);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testing::write_all(fd, std::string(300000, 'r')));
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  EXPECT_TRUE(p.run_until([&] { return testing::read_available(fd, reply); }));
  EXPECT_EQ(reply, "count=300000");  // the end of stream came after the last byte
  ::close(fd);
}

TEST(ExtrasTunnel, TheSeventeenthConnectionIsRefused) {
  TcpServer echo(TcpServer::Echo);
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t local = testing::free_port();
  request_tunnel(p, local, echo.port());
  std::vector<int> fds;
  for (int i = 0; i < 17; ++i) {
    fds.push_back(testing::connect_to(local));
    ASSERT_GE(fds.back(), 0);
  }
  EXPECT_TRUE(closed_by_peer(p, fds[16]));
  EXPECT_TRUE(p.run_until([&] { return p.host->tunnels().streams().streams.size() == 16; }));
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(round_trip(p, fds[static_cast<std::size_t>(i)], "ping", "ping")) << i;
  }
  EXPECT_EQ(p.viewer->tunnels().streams().streams.size(), 16u);
  for (int fd : fds) {
    ::close(fd);
  }
  EXPECT_TRUE(p.run_until([&] { return p.host->tunnels().streams().streams.empty(); }));
}

TEST(ExtrasTunnel, TheHostRefusesStreamsItCannotTake) {
  TcpServer echo(TcpServer::Echo);
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t id = request_tunnel(p, testing::free_port(), echo.port());
  p.passes(2);
  // Straight to the host: 17 streams at once, a reused id and an unknown tunnel.
  for (std::uint32_t s = 1001; s <= 1017; ++s) {
    ASSERT_EQ(p.host->on_message(StreamOpen{s, id}), 0);
  }
  p.host->on_message(StreamOpen{1001, id});
  p.host->on_message(StreamOpen{2000, static_cast<std::uint16_t>(id + 50)});
  std::vector<std::uint32_t> refused;
  while (auto m = p.host->next_outgoing()) {
    if (const auto* r = std::get_if<StreamOpenResult>(&*m); r != nullptr && r->connected == 0) {
      refused.push_back(r->stream_id);
    }
  }
  EXPECT_EQ(refused, (std::vector<std::uint32_t>{1017, 1001, 2000}));
  EXPECT_EQ(p.host->tunnels().connecting(), 16u);
}

// A listener whose accept queue is full and never taken from: a connect to
// it hangs until the connector's own time-out.
struct StuckListener {
  int listen_fd = -1;
  std::vector<int> fillers;
  std::uint16_t port = 0;
  StuckListener() {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = testing::loopback(0);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(fd);
    }
  }
  void close() {
    for (const int fd : fillers) {
      ::close(fd);
    }
    fillers.clear();
    if (listen_fd >= 0) {
      ::close(listen_fd);
      listen_fd = -1;
    }
  }
  ~StuckListener() { close(); }
};

TEST(ExtrasTunnel, AbandonedConnectsCountInTheCapUntilTheyEnd) {
  StuckListener stuck;
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t id = request_tunnel(p, testing::free_port(), stuck.port);
  p.passes(2);
  // Sixteen streams opened and aborted at once: each leaves a connect
  // thread waiting on the stuck target.
  for (std::uint32_t s = 1; s <= 16; ++s) {
    ASSERT_EQ(p.host->on_message(StreamOpen{s, id}), 0);
    ASSERT_EQ(p.host->on_message(StreamClose{s, 1}), 0);
  }
  EXPECT_EQ(p.host->tunnels().connecting(), 0u);
  EXPECT_EQ(p.host->tunnels().abandoned_connects(), 16u);
  while (p.host->next_outgoing()) {
  }
  ASSERT_EQ(p.host->on_message(StreamOpen{100, id}), 0);
  bool refused = false;
  while (auto m = p.host->next_outgoing()) {
    if (const auto* r = std::get_if<StreamOpenResult>(&*m); r != nullptr && r->stream_id == 100) {
      refused = r->connected == 0;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(p.host->tunnels().connecting(), 0u);
  // Once their time-out has ended them, the room is back.
  EXPECT_TRUE(p.run_until([&] { return p.host->tunnels().abandoned_connects() == 0; },
                          std::chrono::seconds(40)));
  stuck.close();
  ASSERT_EQ(p.host->on_message(StreamOpen{101, id}), 0);
  EXPECT_EQ(p.host->tunnels().connecting(), 1u);
}

TEST(ExtrasTunnel, ATargetThatRefusesClosesTheLocalConnection) {
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t local = testing::free_port();
  request_tunnel(p, local, testing::free_port());  // nobody listens there
  const int fd = testing::connect_to(local);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(closed_by_peer(p, fd));
  ::close(fd);
  EXPECT_EQ(p.host_usage.count("tcp_tunnel", "stream_failed"), 1);
  EXPECT_TRUE(p.viewer->tunnels().streams().streams.empty());
}

TEST(ExtrasTunnel, ALocalPortInUseFailsAtOnceAndSendsNothing) {
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = testing::loopback(0);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t id = request_tunnel(p, ntohs(a.sin_port), 80, false);
  p.passes(2);
  EXPECT_EQ(viewer_tunnel(p, id)->status,
            (TunnelStatus{TunnelStatus::Failed, "Yerel port kullanımda"}));
  EXPECT_EQ(p.sent_count(ExtrasRole::Viewer, ExtrasKind::TunnelOpen), 0);
  ::close(holder);
  EXPECT_EQ(local_port_error_text(EACCES), "Yerel port için izin yok");
  EXPECT_EQ(local_port_error_text(EPERM), "Yerel port için izin yok");
  EXPECT_EQ(local_port_error_text(EINVAL), "Yerel port açılamadı");
}

TEST(ExtrasTunnel, RequestsExpireApprovalsDuringControlAreDroppedDestinationsAreRemembered) {
  ExtrasPair p;
  p.connect();
  p.passes(1);
  // Nobody answers: refused after 90 seconds.
  const std::uint16_t unanswered = request_tunnel(p, testing::free_port(), 7001, false);
  p.passes(3);
  EXPECT_EQ(host_pending(p), 1u);
  p.host_clock.advance(89s);
  p.passes(3);
  EXPECT_EQ(viewer_tunnel(p, unanswered)->status.kind, TunnelStatus::Waiting);
  p.host_clock.advance(1s);
  p.passes(3);
  EXPECT_EQ(viewer_tunnel(p, unanswered)->status,
            (TunnelStatus{TunnelStatus::Refused, "Karşı taraf reddetti"}));
  EXPECT_EQ(host_pending(p), 0u);
  EXPECT_EQ(p.host_usage.count("tcp_tunnel", "refused"), 1);

  // An approval clicked while the supporter controls the computer is thrown away.
  const std::uint16_t asked = request_tunnel(p, testing::free_port(), 7002, false);
  p.passes(3);
  p.gate->input_recent = true;
  p.host_state->answer_tunnel_request(asked, true);
  p.passes(3);
  EXPECT_EQ(viewer_tunnel(p, asked)->status.kind, TunnelStatus::Waiting);
  EXPECT_EQ(host_pending(p), 1u);
  p.gate->input_recent = false;
  p.host_state->answer_tunnel_request(asked, true);
  EXPECT_TRUE(
      p.run_until([&] { return viewer_tunnel(p, asked)->status.kind == TunnelStatus::Active; }));

  // The same destination again: approved at once, no card.
  const std::uint16_t again = request_tunnel(p, testing::free_port(), 7002, false);
  p.passes(3);
  EXPECT_EQ(viewer_tunnel(p, again)->status.kind, TunnelStatus::Active);
  EXPECT_EQ(host_pending(p), 0u);

  // A refusal by the host's user.
  const std::uint16_t refused = request_tunnel(p, testing::free_port(), 7003, false);
  p.passes(3);
  p.host_state->answer_tunnel_request(refused, false);
  p.passes(3);
  EXPECT_EQ(viewer_tunnel(p, refused)->status.reason, "Karşı taraf reddetti");
}

TEST(ExtrasTunnel, EightTunnelsOnTheHostAtMostAndIdsAreNotReused) {
  ExtrasPair p;
  p.connect();
  p.passes(1);
  for (std::uint16_t id = 1; id <= 8; ++id) {
    ASSERT_EQ(p.host->on_message(TunnelOpen{id, 80, "target"}), 0);
  }
  p.host->on_message(TunnelOpen{9, 80, "target"});
  p.host->on_message(TunnelOpen{1, 80, "target"});
  std::vector<TunnelOpenResult> results;
  while (auto m = p.host->next_outgoing()) {
    if (const auto* r = std::get_if<TunnelOpenResult>(&*m)) {
      results.push_back(*r);
    }
  }
  EXPECT_EQ(results, (std::vector<TunnelOpenResult>{{9, 3}, {1, 3}}));
  EXPECT_EQ(host_pending(p), 8u);
  // Without the right every request is refused with status 2.
  p.gate->tunnel = false;
  p.host->on_message(TunnelOpen{20, 80, "target"});
  auto m = p.host->next_outgoing();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<TunnelOpenResult>(*m), (TunnelOpenResult{20, 2}));
}

TEST(ExtrasTunnel, ClosingOnEitherSideClosesItsConnections) {
  TcpServer echo(TcpServer::Echo);
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t local_a = testing::free_port();
  const std::uint16_t a = request_tunnel(p, local_a, echo.port());
  const int fd_a = testing::connect_to(local_a);
  ASSERT_TRUE(round_trip(p, fd_a, "a", "a"));
  p.viewer_state->close_forward(a);
  EXPECT_TRUE(closed_by_peer(p, fd_a));
  EXPECT_TRUE(p.run_until([&] { return p.host_state->tunnel_ids().empty(); }));
  EXPECT_FALSE(viewer_tunnel(p, a));
  EXPECT_EQ(p.sent_count(ExtrasRole::Viewer, ExtrasKind::TunnelClose), 1);
  EXPECT_EQ(testing::connect_to(local_a), -1);  // the listener is gone
  ::close(fd_a);

  // The host's user closes a tunnel into the network by its id.
  const std::uint16_t local_b = testing::free_port();
  const std::uint16_t b = request_tunnel(p, local_b, echo.port());
  const int fd_b = testing::connect_to(local_b);
  ASSERT_TRUE(round_trip(p, fd_b, "b", "b"));
  p.host_state->close_forward(b);
  EXPECT_TRUE(closed_by_peer(p, fd_b));
  EXPECT_TRUE(
      p.run_until([&] { return viewer_tunnel(p, b)->status.kind == TunnelStatus::Refused; }));
  EXPECT_EQ(viewer_tunnel(p, b)->status.reason, "Karşı taraf kapattı");
  EXPECT_TRUE(p.host_state->tunnel_ids().empty());
  EXPECT_EQ(p.host_usage.count("tcp_tunnel", "closed"), 1);
  ::close(fd_b);
}

TEST(ExtrasTunnel, LosingTheRightClosesTunnelsAndRefusesWaitingRequests) {
  TcpServer echo(TcpServer::Echo);
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t local = testing::free_port();
  const std::uint16_t active = request_tunnel(p, local, echo.port());
  const int fd = testing::connect_to(local);
  ASSERT_TRUE(round_trip(p, fd, "x", "x"));
  const std::uint16_t waiting = request_tunnel(p, testing::free_port(), 7100, false);
  p.passes(3);
  p.gate->tunnel = false;
  p.passes(4);
  EXPECT_TRUE(closed_by_peer(p, fd));
  EXPECT_EQ(viewer_tunnel(p, active)->status.reason, "Karşı taraf kapattı");
  EXPECT_EQ(viewer_tunnel(p, waiting)->status,
            (TunnelStatus{TunnelStatus::Refused, "Bu oturumda izin yok"}));
  p.host_read([](const ExtrasState& s) {
    EXPECT_TRUE(s.tunnels.empty());
    EXPECT_TRUE(s.pending_requests.empty());
    EXPECT_EQ(s.tunnel_permitted, 0);
    return 0;
  });
  ::close(fd);
}

TEST(ExtrasTunnel, TunnelsAreAnnouncedAgainAfterAReconnection) {
  TcpServer echo(TcpServer::Echo);
  ExtrasPair p;
  p.connect();
  p.passes(1);
  const std::uint16_t local = testing::free_port();
  const std::uint16_t id = request_tunnel(p, local, echo.port());
  const int before = testing::connect_to(local);
  ASSERT_TRUE(round_trip(p, before, "one", "one"));

  p.disconnect();
  EXPECT_EQ(viewer_tunnel(p, id)->status.kind, TunnelStatus::Waiting);
  EXPECT_EQ(viewer_tunnel(p, id)->connections, 0u);
  EXPECT_EQ(testing::connect_to(local), -1);  // the listener was closed
  ::close(before);

  p.connect();
  EXPECT_TRUE(
      p.run_until([&] { return viewer_tunnel(p, id)->status.kind == TunnelStatus::Active; }));
  EXPECT_EQ(p.sent_count(ExtrasRole::Viewer, ExtrasKind::TunnelOpen), 2);  // the old id, again
  EXPECT_EQ(host_pending(p), 0u);  // the destination was approved before
  const int after = testing::connect_to(local);
  ASSERT_GE(after, 0);
  EXPECT_TRUE(round_trip(p, after, "two", "two"));
  ::close(after);
}

TEST(ExtrasTunnel, StreamRulesBreakingTheProtocol) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  StreamTable t;
  t.add_stream(1, 5, Socket(pair[0]), false);
  EXPECT_EQ(t.handle_stream_data(1, "x"), 1);  // not connected yet
  t.streams.at(1).connected = true;
  EXPECT_EQ(t.handle_stream_data(1, std::string(262144, 'a')), 0);
  EXPECT_EQ(t.handle_stream_data(1, "y"), 1);  // beyond the write buffer
  EXPECT_EQ(t.handle_stream_credit(1, 1), 1);  // more than in flight
  t.streams.at(1).in_flight = 10;
  EXPECT_EQ(t.handle_stream_credit(1, 10), 0);
  t.handle_stream_close(1, 0);
  EXPECT_TRUE(t.streams.at(1).peer_finished);
  EXPECT_EQ(t.handle_stream_data(1, "z"), 1);  // after the peer finished
  EXPECT_EQ(t.handle_stream_data(2, "z"), 0);  // unknown
  EXPECT_EQ(t.handle_stream_credit(2, 99), 0);
  t.handle_stream_close(1, 1);
  EXPECT_TRUE(t.streams.empty());
  ::close(pair[1]);

  ExtrasPair p;
  p.connect();
  p.passes(1);
  EXPECT_EQ(p.host->on_message(StreamCredit{7, 1}), 0);  // unknown ids are ignored
}

}  // namespace
}  // namespace ostrel::session_extras
