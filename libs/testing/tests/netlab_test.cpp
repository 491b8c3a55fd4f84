// The network lab on its own: hosts reach each other over the bridge and
// nothing else, faults drop what they name and nothing more, a shaped link
// adds its delay, the loopback relay reaches a listener of this process,
// and nothing of a lab is left once it is gone (nor of a lab whose test
// process died).
#include "ostrel/testing/netlab.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

sockaddr_in socket_address(const std::string& ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  return sa;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::uint16_t local_port(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A socket of the host's namespace bound to its lab address (port 0 unless given).
int make_socket(const NetLab& lab, const std::string& host, int type, std::uint16_t port = 0) {
  const auto inside = lab.enter(host);
  EXPECT_TRUE(inside.entered());
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto sa = socket_address(lab.address(host), port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << host;
  return fd;
}

bool readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// One datagram from `from` to `to` and back; the round trip, or none when
// either way was lost.
std::optional<std::chrono::milliseconds> round_trip(const NetLab& lab, const std::string& from,
                                                    const std::string& to,
                                                    std::chrono::milliseconds limit = 1s) {
  Fd a(make_socket(lab, from, SOCK_DGRAM));
  Fd b(make_socket(lab, to, SOCK_DGRAM));
  const auto at_b = socket_address(lab.address(to), local_port(b.fd));
  const auto started = Clock::now();
  ::sendto(a.fd, "ping", 4, 0, reinterpret_cast<const sockaddr*>(&at_b), sizeof at_b);
  if (!readable(b.fd, limit)) {
    return std::nullopt;
  }
  char buf[16];
  sockaddr_in sender{};
  socklen_t len = sizeof sender;
  const auto n = ::recvfrom(b.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &len);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(sender.sin_addr.s_addr, socket_address(lab.address(from), 0).sin_addr.s_addr);
  ::sendto(b.fd, buf, 4, 0, reinterpret_cast<const sockaddr*>(&sender), len);
  if (!readable(a.fd, limit)) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

// A TCP connection from `from` to a listener of `to` on `port`.
bool tcp_connects(const NetLab& lab, const std::string& from, const std::string& to,
                  std::uint16_t port) {
  Fd listener(make_socket(lab, to, SOCK_STREAM, port));
  ::listen(listener.fd, 4);
  Fd c(make_socket(lab, from, SOCK_STREAM | SOCK_NONBLOCK));
  const auto sa = socket_address(lab.address(to), port);
  ::connect(c.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  pollfd p{c.fd, POLLOUT, 0};
  if (::poll(&p, 1, 700) != 1) {
    return false;
  }
  int error = 0;
  socklen_t len = sizeof error;
  ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
  return error == 0;
}

// Whether a namespace whose name starts so exists.
bool namespaces_with(const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    if (e.path().filename().string().starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<NetLab> make_lab(const NetLab::Options& options) {
  std::string why;
  auto lab = NetLab::make(options, &why);
  if (!lab) {
    ADD_FAILURE() << why;
  }
  return lab;
}

class NetLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the network lab needs root";
    }
  }
};

TEST_F(NetLabTest, HostsReachEachOtherAndNothingElse) {
  auto lab = make_lab({.hosts = {{"supporter"}, {"host"}, {"turn"}}});
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->address("supporter"), "10.77.0.11");
  EXPECT_EQ(lab->address("turn"), "10.77.0.13");
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"supporter", "host"}, {"host", "turn"}, {"turn", "supporter"}}) {
    const auto rtt = round_trip(*lab, a, b);
    ASSERT_TRUE(rtt) << a << " -> " << b;
    EXPECT_LT(rtt->count(), 200) << a << " -> " << b;
  }
  // No route leaves the lab: an address outside is unreachable at once.
  {
    const auto inside = lab->enter("host");
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto outside = socket_address("192.0.2.1", 9);
    EXPECT_NE(
        ::sendto(s.fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&outside), sizeof outside), 1);
    EXPECT_EQ(errno, ENETUNREACH);
  }
  // A program run in a namespace sees that namespace's link.
  const auto shown = lab->run("host", {"/usr/sbin/ip", "-4", "-o", "addr", "show", "dev", "eth0"});
  EXPECT_EQ(shown.code, 0);
  EXPECT_NE(shown.output.find("10.77.0.12/24"), std::string::npos) << shown.output;
}

TEST_F(NetLabTest, FaultsDropWhatTheyNameBothWaysAndLiftAgain) {
  auto lab = make_lab({.hosts = {{"a"}, {"b"}, {"c"}}});
  ASSERT_TRUE(lab);
  ASSERT_TRUE(lab->set_faults("b", {.blackout = true}));
  {
    // The blacked-out host's sends still succeed: they vanish on the wire.
    Fd s(make_socket(*lab, "b", SOCK_DGRAM));
    const auto at_a = socket_address(lab->address("a"), 9);
    EXPECT_EQ(::sendto(s.fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&at_a), sizeof at_a), 1);
  }
  EXPECT_FALSE(round_trip(*lab, "a", "b", 300ms));
  EXPECT_FALSE(round_trip(*lab, "b", "c", 300ms));
  EXPECT_TRUE(round_trip(*lab, "a", "c"));
  EXPECT_GE(lab->dropped("b"), 2u);
  ASSERT_TRUE(lab->set_faults("b", {}));
  EXPECT_TRUE(round_trip(*lab, "a", "b"));

  // A partition cuts only the pair named.
  ASSERT_TRUE(lab->set_faults("a", {.cut_from = {"b"}}));
  EXPECT_FALSE(round_trip(*lab, "a", "b", 300ms));
  EXPECT_FALSE(round_trip(*lab, "b", "a", 300ms));
  EXPECT_TRUE(round_trip(*lab, "a", "c"));
  ASSERT_TRUE(lab->set_faults("a", {}));

  // UDP blocked: TCP still connects.
  ASSERT_TRUE(lab->set_faults("a", {.block_udp = true}));
  EXPECT_FALSE(round_trip(*lab, "a", "b", 300ms));
  EXPECT_TRUE(tcp_connects(*lab, "a", "b", 3478));
  EXPECT_TRUE(tcp_connects(*lab, "b", "a", 3478));

  // Only TCP 443: no UDP, no TCP to another port, TCP 443 either way.
  ASSERT_TRUE(lab->set_faults("a", {.tcp_only_ports = {443}}));
  EXPECT_FALSE(round_trip(*lab, "a", "b", 300ms));
  EXPECT_FALSE(tcp_connects(*lab, "a", "b", 3478));
  EXPECT_TRUE(tcp_connects(*lab, "a", "b", 443));
  EXPECT_TRUE(tcp_connects(*lab, "b", "a", 443));

  // A blocked port, the rest passes.
  ASSERT_TRUE(lab->set_faults("a", {.blocked_tcp_ports = {3478}}));
  EXPECT_FALSE(tcp_connects(*lab, "a", "b", 3478));
  EXPECT_TRUE(tcp_connects(*lab, "a", "b", 3479));
  EXPECT_TRUE(round_trip(*lab, "a", "b"));

  // Random loss: about half of the round trips (each crosses the rule
  // twice, 1 - 0.7^2 lost) of 200 fail.
  ASSERT_TRUE(lab->set_faults("a", {.loss_percent = 30}));
  int lost = 0;
  for (int i = 0; i < 200; ++i) {
    lost += round_trip(*lab, "a", "b", 50ms) ? 0 : 1;
  }
  EXPECT_GT(lost, 50);
  EXPECT_LT(lost, 140);
  ASSERT_TRUE(lab->set_faults("a", {}));
  EXPECT_FALSE(lab->set_faults("nobody", {}));

  // The host's own link down: its sends fail at once; up again, they pass.
  ASSERT_TRUE(lab->set_link_up("b", false));
  {
    Fd s(make_socket(*lab, "b", SOCK_DGRAM));
    const auto at_a = socket_address(lab->address("a"), 9);
    EXPECT_LT(::sendto(s.fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&at_a), sizeof at_a), 0);
    EXPECT_EQ(errno, ENETUNREACH);
  }
  ASSERT_TRUE(lab->set_link_up("b", true));
  std::optional<std::chrono::milliseconds> again;
  for (int i = 0; i < 20 && !again; ++i) {
    again = round_trip(*lab, "a", "b", 200ms);
  }
  EXPECT_TRUE(again);
  EXPECT_FALSE(lab->set_faults("a", {.cut_from = {"nobody"}}));
}

TEST_F(NetLabTest, AShapedLinkAddsItsDelayAndCanBeReshaped) {
  auto lab =
      make_lab({.hosts = {{"plain"}, {"far", NetLab::Shape{.delay_ms = 60, .jitter_ms = 10}}}});
  ASSERT_TRUE(lab) << (lab ? lab->logs() : "");
  std::vector<long> rtts;
  for (int i = 0; i < 10; ++i) {
    const auto rtt = round_trip(*lab, "plain", "far");
    ASSERT_TRUE(rtt) << lab->logs();
    rtts.push_back(rtt->count());
  }
  std::sort(rtts.begin(), rtts.end());
  // 60 ms each way, +-10 ms.
  EXPECT_GE(rtts[5], 90) << lab->logs();
  EXPECT_LE(rtts[5], 200);
  ASSERT_TRUE(lab->reshape("far", {.delay_ms = 5}));
  std::optional<std::chrono::milliseconds> rtt;
  for (int i = 0; i < 5 && !rtt; ++i) {
    rtt = round_trip(*lab, "plain", "far");
  }
  ASSERT_TRUE(rtt) << lab->logs();
  EXPECT_LT(rtt->count(), 60);
  EXPECT_FALSE(lab->reshape("plain", {.delay_ms = 5}));
}

// A listener on 127.0.0.1 here that sends back what it reads, one
// connection after the other, until it goes away.
class EchoListener {
 public:
  EchoListener() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    auto here = socket_address("127.0.0.1", 0);
    EXPECT_EQ(::bind(listener_.fd, reinterpret_cast<sockaddr*>(&here), sizeof here), 0);
    EXPECT_EQ(::listen(listener_.fd, 8), 0);
    port_ = local_port(listener_.fd);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (!readable(listener_.fd, 50ms)) {
          continue;
        }
        Fd c(::accept(listener_.fd, nullptr, nullptr));
        char buf[256];
        ssize_t n;
        while (!stop_.load() && readable(c.fd, 5s) && (n = ::recv(c.fd, buf, sizeof buf, 0)) > 0) {
          ::send(c.fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
      }
    });
  }
  ~EchoListener() {
    stop_.store(true);
    thread_.join();
  }
  EchoListener(const EchoListener&) = delete;
  EchoListener& operator=(const EchoListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  Fd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// From inside the host: a connection to 127.0.0.1:port, "hello" sent and
// what comes back within the limit.
std::string echo_from(const NetLab& lab, const std::string& host, std::uint16_t port,
                      std::chrono::milliseconds limit) {
  const auto inside = lab.enter(host);
  Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto there = socket_address("127.0.0.1", port);
  if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&there), sizeof there) != 0 ||
      ::send(c.fd, "hello", 5, MSG_NOSIGNAL) != 5) {
    return "(no connection)";
  }
  ::shutdown(c.fd, SHUT_WR);
  std::string got;
  char buf[16];
  ssize_t n;
  while (readable(c.fd, limit) && (n = ::recv(c.fd, buf, sizeof buf, 0)) > 0) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST_F(NetLabTest, TheLoopbackRelayReachesAListenerOfThisProcess) {
  auto lab = make_lab({.hosts = {{"a"}, {"b"}}});
  ASSERT_TRUE(lab);
  EchoListener echo;
  ASSERT_TRUE(lab->forward_loopback_port(echo.port()));
  // Over loopback: the lab's own faults do not touch it.
  ASSERT_TRUE(lab->set_faults("b", {.blackout = true}));
  EXPECT_EQ(echo_from(*lab, "a", echo.port(), 5s), "hello");
  EXPECT_EQ(echo_from(*lab, "b", echo.port(), 5s), "hello");
}

TEST_F(NetLabTest, ARelayViaALabHostCrossesTheLabAndItsFaults) {
  auto lab = make_lab({.hosts = {{"a"}, {"service"}}});
  ASSERT_TRUE(lab);
  EchoListener echo;
  ASSERT_TRUE(lab->forward_loopback_port(echo.port(), "service"));
  EXPECT_FALSE(lab->forward_loopback_port(echo.port() + 1, "nobody"));
  EXPECT_EQ(echo_from(*lab, "a", echo.port(), 5s), "hello");
  // Across the lab on port 443: a dark link holds it up, only TCP 443 does not.
  ASSERT_TRUE(lab->set_faults("a", {.blackout = true}));
  EXPECT_EQ(echo_from(*lab, "a", echo.port(), 700ms), "");
  ASSERT_TRUE(lab->set_faults("a", {.tcp_only_ports = {443}}));
  EXPECT_EQ(echo_from(*lab, "a", echo.port(), 5s), "hello");
}

TEST_F(NetLabTest, NothingIsLeftOfALabNorOfOneWhoseTestDied) {
  const std::string mine = "ostrel-lab-" + std::to_string(::getpid()) + "-";
  std::filesystem::path folder;
  {
    auto lab = make_lab({.hosts = {{"a"}, {"b", NetLab::Shape{.delay_ms = 1}}}});
    ASSERT_TRUE(lab);
    folder = lab->folder();
    // A process started in the lab and left running.
    ASSERT_EQ(lab->run("a", {"/bin/sh", "-c", "sleep 60 >/dev/null 2>&1 &"}).code, 0);
    EXPECT_TRUE(namespaces_with(mine));
  }
  EXPECT_FALSE(namespaces_with(mine));
  EXPECT_FALSE(std::filesystem::exists(folder));

  // A lab of a test process that is gone: its namespace (with a process
  // in it) goes when the next lab is made.
  const pid_t gone = ::fork();
  if (gone == 0) {
    ::_exit(0);
  }
  ::waitpid(gone, nullptr, 0);
  const std::string stale = "ostrel-lab-" + std::to_string(gone) + "-0-x";
  ASSERT_EQ(std::system(("/usr/sbin/ip netns add " + stale).c_str()), 0);
  ASSERT_EQ(
      std::system(("/usr/sbin/ip netns exec " + stale + " /bin/sh -c 'sleep 60 >/dev/null 2>&1 &'")
                      .c_str()),
      0);
  auto lab = make_lab({.hosts = {{"a"}}});
  ASSERT_TRUE(lab);
  EXPECT_FALSE(namespaces_with(stale));
  EXPECT_TRUE(namespaces_with(mine));
  lab.reset();
  EXPECT_FALSE(namespaces_with(mine));
}

}  // namespace
}  // namespace ostrel::testing
