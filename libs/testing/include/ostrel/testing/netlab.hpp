#pragma once

// A small network for whole-process tests: each test host (the supporter,
// the host, coturn, ...) in a network namespace of its own, all joined by
// one bridge that lives in a further namespace of the lab's (the root
// namespace is never touched), with private addresses 10.77.0.11, .12, ...
// inside the namespaces only and no route anywhere else. Needs root, ip,
// nft and, for shaped links, vde_switch and wirefilter; make() answers
// nothing and says why when something is missing, and the test skips:
//
//   std::string why;
//   auto lab = NetLab::make({.hosts = {{"supporter"}, {"host", Shape{.delay_ms = 100}},
//                                      {"turn"}}}, &why);
//   if (!lab) GTEST_SKIP() << why;
//   lab->forward_loopback_port(service.https_port());    // the service, seen from every host
//   ChildLines host("/usr/sbin/ip", lab->exec_args("host", {ostrel, "stream-network", ...}), env);
//   lab->set_faults("host", {.blackout = true});        // the host's link goes dark
//   lab->set_faults("host", {});                        // and comes back
//
// Every host has one lab link, "eth0", on a port of the lab's switch;
// faults are nftables rules (bridge family) on that port in the switch's
// namespace: frames vanish on the wire, as when a link further along
// fails, while the host's own sends still succeed (a filter inside the
// host would fail them with EPERM instead). Loopback inside a namespace is
// never filtered. A shaped host's link runs through vde: its veth ends on a
// bridge of its own with one tap of a `vde_switch --hub`, and `wirefilter`
// joins that switch to a second tap on the lab bridge, adding delay,
// jitter, loss or a bandwidth limit to every frame each way.
//
// Names carry the test's pid ("ostrel-lab-<pid>-<n>-<host>") so that labs
// of parallel tests never meet; make() first removes the namespaces (and
// kills the processes in them) of labs whose test process is gone. The
// destructor kills every process in the lab's namespaces (except this
// one), deletes the namespaces and the lab's folder, also when the test
// failed. Commands the lab runs are each bounded to a few seconds.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::testing {

class NetLab {
 public:
  // What wirefilter does to every frame of a shaped link, each way.
  struct Shape {
    int delay_ms = 0;   // added one way (a round trip through one shaped link gains twice this)
    int jitter_ms = 0;  // delay varies uniformly by up to this either side
    double loss_percent = 0;
    std::uint64_t bandwidth_bytes_per_second = 0;  // 0: unlimited
    std::uint64_t queue_bytes = 0;                 // wirefilter's channel buffer; 0: its default
  };
  struct HostSpec {
    std::string name;  // letters, digits and '-', at most 16
    std::optional<Shape> shape;
  };
  struct Options {
    std::vector<HostSpec> hosts;
  };
  // Null (with `why` set) when the lab cannot be built here.
  static std::unique_ptr<NetLab> make(const Options& options, std::string* why);
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  // The host's namespace name (for `ip netns exec` and `ip -n`).
  std::string netns(std::string_view host) const;
  // The host's lab address, "10.77.0.<11 + index>".
  std::string address(std::string_view host) const;
  // {"netns", "exec", <namespace>, argv...}: the arguments for /usr/sbin/ip
  // that run argv in the host's namespace (ip execs it: the pid is argv's).
  std::vector<std::string> exec_args(std::string_view host,
                                     const std::vector<std::string>& argv) const;
  static constexpr const char* kIp = "/usr/sbin/ip";

  // Runs argv in the host's namespace and waits for it (at most `limit`;
  // killed then): exit code (128 + signal; -1 when it did not run or was
  // killed) and standard output and error together.
  struct Result {
    int code = -1;
    std::string output;
  };
  Result run(std::string_view host, const std::vector<std::string>& argv,
             std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // The calling thread inside a host's namespace while the object lives:
  // sockets it makes then belong to that namespace, and children it forks
  // then start there (coturn, say, from the test's thread).
  class Inside {
   public:
    ~Inside();
    Inside(Inside&& other) noexcept : back_(other.back_) { other.back_ = -1; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    Inside& operator=(Inside&&) = delete;
    bool entered() const { return back_ >= 0; }

   private:
    friend class NetLab;
    explicit Inside(int back) : back_(back) {}
    int back_ = -1;  // this thread's namespace before, to return to
  };
  Inside enter(std::string_view host) const;

  // Makes 127.0.0.1:<port> in every host's namespace reach 127.0.0.1:<port>
  // of this process's namespace (a TCP relay in this process), so that a
  // service started by the test on loopback is seen by every host at the
  // same address. Without `via` the relay runs over loopback: faults on
  // the lab links never touch it. With `via` (a lab host of its own) each
  // connection crosses the lab to that host's address on port 443 (a
  // service on the internet, HTTPS on 443), so the faults of the host's
  // link, and of the via host's, touch it as they would. False when a
  // listener cannot be made or `via` is no host.
  bool forward_loopback_port(std::uint16_t port, std::string_view via = {});
  static constexpr std::uint16_t kServicePort = 443;

  // Faults of one host, at its switch port, both ways. Each call replaces all
  // of the host's faults at once (an empty Faults lifts them).
  struct Faults {
    bool blackout = false;    // nothing passes
    double loss_percent = 0;  // each packet dropped with this chance
    bool block_udp = false;   // no UDP passes
    // When not empty: of IPv4, only TCP to or from these ports passes (no
    // UDP, no other TCP, no ICMP; ARP still does).
    std::vector<std::uint16_t> tcp_only_ports;
    std::vector<std::uint16_t> blocked_udp_ports;  // to or from
    std::vector<std::uint16_t> blocked_tcp_ports;  // to or from
    std::vector<std::string> cut_from;             // hosts this one cannot reach nor hear
  };
  bool set_faults(std::string_view host, const Faults& faults);
  // Takes the host's own link down or up again (a Wi-Fi drop): while it is
  // down the lab route goes with it, so the host's sends fail at once
  // (ENETUNREACH) instead of vanishing on the wire.
  bool set_link_up(std::string_view host, bool up);
  // Packets the host's fault rules dropped so far, both ways.
  std::uint64_t dropped(std::string_view host) const;

  // Gives a shaped host's link a new shape (wirefilter restarted; a few
  // frames in flight are lost). False for a host made without a shape.
  bool reshape(std::string_view host, const Shape& shape);

  // The lab's folder (the vde sockets and the logs).
  const std::filesystem::path& folder() const { return dir_->path(); }
  // The vde_switch and wirefilter logs, for a failing test's message.
  std::string logs() const;

 private:
  struct Host;
  class Relay;
  NetLab();
  bool build(const Options& options, std::string* why);
  const Host* find(std::string_view host) const;
  bool start_wirefilter(Host& host, std::string* why);
  void tear_down();

  std::unique_ptr<TempDir> dir_;
  std::string prefix_;  // "ostrel-lab-<pid>-<n>-"
  std::string switch_ns_;
  std::vector<std::unique_ptr<Host>> hosts_;
  std::vector<std::unique_ptr<Relay>> relays_;
};

// Removes what labs of test processes that are gone left behind (their
// namespaces and the processes in them). make() calls it; idempotent.
void remove_stale_netlabs();

}  // namespace ostrel::testing
