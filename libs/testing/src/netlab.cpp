/*
 * Builds a small network on one machine for tests: each host is a network namespace whose eth0
 * leads into a shared switch namespace, where the bridge br0 joins the ports. make checks root and
 * tools, clears labs of dead processes and calls build, which runs ip and nft through run_command.
 * A host with a shape gets vde_switch and wirefilter between its port and br0. Later calls refill
 * a host's nft chains, restart its wirefilter, or add a Relay that carries TCP between namespaces.
 * tear_down stops the relays before it deletes the namespaces they use.
 */
#include "ostrel/testing/netlab.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "ostrel/testing/files.hpp"

extern char** environ;

namespace ostrel::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Namespace names continue with the pid, a counter and the host's name, as in
// "ostrel-lab-4242-0-sw"; remove_stale_netlabs reads the pid back from there.
constexpr std::string_view kLabPrefix = "ostrel-lab-";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kTable = "ostrel_lab";

// Runs argv (argv[0] a full path) with its output into `out_fd` (or a pipe
// read back when -1), waits at most `limit`, kills it after that.
NetLab::Result run_command(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                           int out_fd = -1, const std::string& stdin_text = {}) {
  NetLab::Result result;
  int out[2] = {-1, -1};
  int in[2] = {-1, -1};
  if (out_fd < 0 && ::pipe2(out, O_CLOEXEC) != 0) {
    return result;
  }
  if (!stdin_text.empty() && ::pipe2(in, O_CLOEXEC) != 0) {
    if (out[0] >= 0) {
      ::close(out[0]);
      ::close(out[1]);
    }
    return result;
  }
  // The argument array is built before fork. In a process with several threads the child may hold
  // a copy of a locked heap, so it should not allocate before execve.
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (auto& a : storage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const int write_fd = out_fd >= 0 ? out_fd : out[1];
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127);
    }
    // The copies made by dup2 do not close on exec, while the pipe ends themselves do, so the
    // program keeps the pipes only as its descriptors 0, 1 and 2.
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(in[0] >= 0 ? in[0] : null_fd, 0);
    ::dup2(write_fd, 1);
    ::dup2(write_fd, 2);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  // The parent must drop its own write end, or the read loop below would never see the end of the
  // output.
  if (out[1] >= 0) {
    ::close(out[1]);
  }
  if (in[0] >= 0) {
    ::close(in[0]);
  }
  if (pid < 0) {
    if (out[0] >= 0) {
      ::close(out[0]);
    }
    if (in[1] >= 0) {
      ::close(in[1]);
    }
    return result;
  }
  if (in[1] >= 0) {
    // Small texts (nft rule sets): the pipe holds them whole.
    std::size_t at = 0;
    while (at < stdin_text.size()) {
      const ssize_t n = ::write(in[1], stdin_text.data() + at, stdin_text.size() - at);
      if (n <= 0) {
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  }
  const auto deadline = Clock::now() + limit;
  bool killed = false;
  // End of file comes when every holder of the write end has closed it, so a background process
  // that kept it would hold this loop until the limit. With an out_fd there is nothing to read,
  // and only the exit is awaited.
  if (out[0] >= 0) {
    char buf[4096];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        killed = true;
        break;
      }
      pollfd p{out[0], POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, which alone decides when
      // to give up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
  }
  int status = 0;
  // The program can close its output and still run on, so the deadline is enforced here as well.
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      break;
    }
    if (r < 0 && errno != EINTR) {
      return result;
    }
    if (!killed && Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(5ms);
  }
  // A run killed at the limit keeps the result's initial code. An end by another signal gives 128
  // plus its number, so SIGTERM (15) gives 143.
  if (!killed) {
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

// An nft script run in a namespace.
NetLab::Result nft_script(const std::string& ns, const std::string& script) {
  // "-f -" makes nft read the rules from standard input. It applies such a script as one
  // transaction, so a bad line leaves the earlier rules in place.
  return run_command({NetLab::kIp, "netns", "exec", ns, kNft, "-f", "-"}, 10s, -1, script);
}

NetLab::Result ip(const std::vector<std::string>& rest) {
  std::vector<std::string> args = {NetLab::kIp};
  args.insert(args.end(), rest.begin(), rest.end());
  return run_command(args, 10s);
}

// Pids of the processes in a namespace, except this one.
std::vector<pid_t> pids_in(const std::string& ns) {
  std::vector<pid_t> out;
  std::istringstream in(ip({"netns", "pids", ns}).output);
  long pid = 0;
  while (in >> pid) {
    // This process is left out because remove_namespace sends SIGKILL to each pid in the list.
    if (pid > 0 && pid != ::getpid()) {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  return out;
}

// Kills every process in the namespace and deletes it.
void remove_namespace(const std::string& ns) {
  // Lists again after each round, since a process can start another between the listing and the
  // kill. The sleeps add up to at most 100 x 20 ms = 2 s. The processes go first because a
  // namespace lives on while one is still in it, even after its name is deleted.
  for (int round = 0; round < 100; ++round) {
    const auto pids = pids_in(ns);
    if (pids.empty()) {
      break;
    }
    for (const pid_t pid : pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);  // when it was a child of ours
    }
    std::this_thread::sleep_for(20ms);
  }
  ip({"netns", "del", ns});
}

// The name becomes part of a namespace name and of file names in the lab's folder, so slashes,
// dots and spaces are refused.
bool valid_host_name(std::string_view name) {
  return !name.empty() && name.size() <= 16 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool link_exists(const std::string& ns, const std::string& name) {
  return ip({"-n", ns, "link", "show", "dev", name}).code == 0;
}

// The daemon's start command may return before its tap exists, and the ip commands that follow
// would fail without it.
bool wait_for_link(const std::string& ns, const std::string& name) {
  for (const auto end = Clock::now() + 5s; Clock::now() < end;) {
    if (link_exists(ns, name)) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string join_ports(const std::vector<std::uint16_t>& ports) {
  std::string out;
  for (const auto p : ports) {
    // Ports 53 and 443 give "53, 443", the inside of an nft set.
    out += (out.empty() ? "" : ", ") + std::to_string(p);
  }
  return out;
}

pid_t read_pid_file(const std::filesystem::path& p) {
  std::istringstream in(read_file_text(p));
  long pid = -1;
  in >> pid;
  // Text that does not begin with a number leaves pid at 0 or -1, and both come back as -1.
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

int open_log(const std::filesystem::path& p) {
  // O_APPEND lets a wirefilter restarted by reshape add to the same log instead of overwriting it.
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

}  // namespace

struct NetLab::Host {
  std::string name;
  std::string ns;
  std::string address;
  int index = 0;
  // Set only for a host built with its own bridge and vde_switch, which reshape relies on.
  std::optional<Shape> shape;
};

// A TCP relay: listeners (each made inside some namespace) whose
// connections are each joined to a new connection that the listener's
// dialler makes; one thread accepts, one thread per connection.
class NetLab::Relay {
 public:
  // A connected socket, or -1 (`stop` is readable when the relay stops).
  using Dial = std::function<int(int stop)>;

  // Nothing reads this eventfd, so a single write leaves it readable for good and wakes each
  // thread that polls it.
  Relay() : stop_(::eventfd(0, EFD_CLOEXEC)) {}
  ~Relay() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
    // The acceptor is joined first, so that no new connection thread can appear while the others
    // are collected. The listeners are closed last because those threads use the dial functions
    // stored in them.
    if (acceptor_.joinable()) {
      acceptor_.join();
    }
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& t : connections) {
      t.join();
    }
    for (const auto& l : listeners_) {
      ::close(l.fd);
    }
    ::close(stop_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // A listener on ip:port made by the calling thread (inside the wanted
  // namespace).
  bool listen_here(const std::string& ip, std::uint16_t port, Dial dial) {
    // A socket belongs to the network namespace its thread is in at creation and stays there after
    // the thread leaves, so one acceptor can serve listeners of several hosts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return false;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = ipv4(ip, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
      ::close(fd);
      return false;
    }
    // listeners_ has no lock: all listeners must be added before start(), as the acceptor reads
    // the vector and hands out pointers into it.
    listeners_.push_back({fd, std::move(dial)});
    return true;
  }
  void start() {
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  static sockaddr_in ipv4(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
  }

  // A connection made by the calling thread to ip:port, given up when the
  // relay stops or after 30 s.
  static int connect_to(const std::string& ip, std::uint16_t port, int stop) {
    // Non-blocking, so that the wait for the connection can share one poll with the stop
    // descriptor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      return -1;
    }
    const sockaddr_in sa = ipv4(ip, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
      }
      pollfd fds[2] = {{stop, POLLIN, 0}, {fd, POLLOUT, 0}};
      int error = 0;
      socklen_t len = sizeof error;
      // A refused connection also makes the socket writable, so SO_ERROR has to tell success from
      // failure.
      if (::poll(fds, 2, 30'000) <= 0 || fds[0].revents != 0 ||
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        ::close(fd);
        return -1;
      }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }

 private:
  struct Listener {
    int fd;
    Dial dial;
  };

  void accept_loop() {
    while (true) {
      // Slot 0 is the stop descriptor, so fds[i] belongs to listeners_[i - 1].
      std::vector<pollfd> fds;
      fds.push_back({stop_, POLLIN, 0});
      for (const auto& l : listeners_) {
        fds.push_back({l.fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (fds[0].revents != 0) {
        return;
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0) {
          continue;
        }
        const int in = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (in < 0) {
          continue;
        }
        const Dial* dial = &listeners_[i - 1].dial;
        std::lock_guard lock(mutex_);
        // Dialling happens in the connection's own thread. A slow connect then does not hold up
        // other clients, and a dialler that enters a host's namespace moves only that thread.
        connections_.emplace_back([this, in, dial] { pump(in, (*dial)(stop_)); });
      }
    }
  }

  // Copies both ways until both sides have closed or the relay stops.
  void pump(int a, int b) {
    if (b < 0) {
      ::close(a);
      return;
    }
    // The directions end separately. When a has sent its last byte, b gets a write shutdown and
    // sees the end of the data, but b's answer still flows back to a.
    bool open[2] = {true, true};  // a still sends, b still sends
    const int from[2] = {a, b};
    const int to[2] = {b, a};
    char buf[16384];
    while (open[0] || open[1]) {
      // poll ignores a negative descriptor, so a side that has finished sending no longer wakes
      // the loop.
      pollfd fds[3] = {
          {stop_, POLLIN, 0}, {open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      if (fds[0].revents != 0) {
        break;
      }
      bool failed = false;
      for (int side = 0; side < 2 && !failed; ++side) {
        // Any event counts, not just POLLIN: after a hang-up or an error recv returns 0 or -1 and
        // the code below handles it.
        if (!open[side] || fds[1 + side].revents == 0) {
          continue;
        }
        const ssize_t n = ::recv(from[side], buf, sizeof buf, 0);
        if (n <= 0) {
          open[side] = false;
          ::shutdown(to[side], SHUT_WR);
          failed = n < 0;
          continue;
        }
        if (!send_all(to[side], buf, static_cast<std::size_t>(n))) {
          failed = true;
        }
      }
      if (failed) {
        break;
      }
    }
    ::close(a);
    ::close(b);
  }

  bool send_all(int fd, const char* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
      pollfd fds[2] = {{stop_, POLLIN, 0}, {fd, POLLOUT, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      if (fds[0].revents != 0) {
        return false;
      }
      // MSG_DONTWAIT keeps a full buffer from blocking the thread where it could not see the stop
      // signal. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
      // the process. A short send moves `at` on, and the loop sends the rest.
      const ssize_t n = ::send(fd, data + at, size - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  int stop_;
  std::vector<Listener> listeners_;
  std::thread acceptor_;
  std::mutex mutex_;
  // Finished threads stay here too, until the destructor joins them.
  std::vector<std::thread> connections_;
};

void remove_stale_netlabs() {
  std::istringstream in(ip({"netns", "list"}).output);
  std::string line;
  while (std::getline(in, line)) {
    // ip may print an id after the name: "ostrel-lab-4242-0-sw (id: 3)" is cut at the space, and
    // strtol then reads 4242 and stops at the dash.
    const std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(kLabPrefix)) {
      continue;
    }
    const long pid = std::strtol(name.c_str() + kLabPrefix.size(), nullptr, 10);
    // Signal 0 only tests whether the process exists. Just ESRCH counts as dead, so a lab of a
    // running process stays, including other labs of this one. A name without a usable pid is
    // removed.
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      remove_namespace(name);
    }
  }
}

NetLab::NetLab() = default;

NetLab::~NetLab() {
  tear_down();
}

std::unique_ptr<NetLab> NetLab::make(const Options& options, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  if (::geteuid() != 0) {
    reason = "the network lab needs root";
    return nullptr;
  }
  // The vde tools and the tun device are demanded only when some host has a shape, so plain labs
  // run without them.
  bool shaped = false;
  for (const auto& h : options.hosts) {
    shaped = shaped || h.shape.has_value();
  }
  std::vector<std::string> tools = {kIp, kNft};
  if (shaped) {
    tools.push_back("/usr/bin/vde_switch");
    tools.push_back("/usr/bin/wirefilter");
  }
  for (const auto& t : tools) {
    if (::access(t.c_str(), X_OK) != 0) {
      reason = "the network lab needs " + t;
      return nullptr;
    }
  }
  if (::access("/dev/net/tun", R_OK | W_OK) != 0 && shaped) {
    reason = "the network lab's shaped links need /dev/net/tun";
    return nullptr;
  }
  remove_stale_netlabs();
  std::unique_ptr<NetLab> lab(new NetLab());
  if (!lab->build(options, &reason)) {
    return nullptr;  // the destructor removed what was made
  }
  return lab;
}

bool NetLab::build(const Options& options, std::string* why) {
  // Keeps apart the names of several labs in one process.
  static std::atomic<int> counter{0};
  dir_ = std::make_unique<TempDir>("ostrel-netlab");
  prefix_ = std::string(kLabPrefix) + std::to_string(::getpid()) + "-" +
            std::to_string(counter.fetch_add(1)) + "-";
  switch_ns_ = prefix_ + "sw";
  const auto fail = [&](const std::string& what, const Result& r = {}) {
    *why = "network lab: " + what + (r.output.empty() ? "" : ": " + r.output);
    return false;
  };
  if (options.hosts.empty() || options.hosts.size() > 100) {
    return fail("between 1 and 100 hosts");
  }
  const auto step = [&](const std::vector<std::string>& args) {
    const auto r = ip(args);
    if (r.code != 0) {
      std::string line;
      for (const auto& a : args) {
        line += a + " ";
      }
      *why = "network lab: ip " + line + "failed: " + r.output;
      return false;
    }
    return true;
  };
  if (!step({"netns", "add", switch_ns_})) {
    // The namespace was not made here, so its name is cleared to keep tear_down from deleting it.
    switch_ns_.clear();
    return false;
  }
  if (!step({"-n", switch_ns_, "link", "set", "dev", "lo", "up"}) ||
      !step({"-n", switch_ns_, "link", "add", "br0", "type", "bridge"}) ||
      !step({"-n", switch_ns_, "link", "set", "dev", "br0", "up"})) {
    return false;
  }
  // The forward hook sees frames on each bridge of this namespace, so the per-port rules also work
  // for a shaped host, whose port sits on s<i> and not on br0.
  const auto table = nft_script(switch_ns_, std::string("table bridge ") + kTable +
                                                " {\n  chain forward { type filter hook forward "
                                                "priority 0; policy accept; }\n}\n");
  if (table.code != 0) {
    return fail("nft", table);
  }
  for (const auto& spec : options.hosts) {
    if (!valid_host_name(spec.name) || find(spec.name) != nullptr) {
      return fail("bad or repeated host name \"" + spec.name + "\"");
    }
    auto host = std::make_unique<Host>();
    host->name = spec.name;
    host->index = static_cast<int>(hosts_.size());
    host->ns = prefix_ + spec.name;
    host->address = "10.77.0." + std::to_string(11 + host->index);
    host->shape = spec.shape;
    if (!step({"netns", "add", host->ns})) {
      return false;
    }
    // Added only once its namespace exists, so tear_down finds just what was made. The vector
    // holds pointers, which keeps h valid when it grows.
    Host& h = *hosts_.emplace_back(std::move(host));
    const std::string i = std::to_string(h.index);
    const std::string peer = "p" + i;
    if (!step({"-n", h.ns, "link", "set", "dev", "lo", "up"}) ||
        !step({"-n", h.ns, "link", "add", "eth0", "type", "veth", "peer", "name", peer, "netns",
               switch_ns_}) ||
        !step({"-n", h.ns, "addr", "add", h.address + "/24", "dev", "eth0"}) ||
        !step({"-n", h.ns, "link", "set", "dev", "eth0", "up"})) {
      return false;
    }
    // Fault rules: two chains of the host's switch port (what it sends,
    // what it is sent), refilled by set_faults.
    const std::string chains =
        "add counter bridge " + std::string(kTable) + " d" + i + "\nadd chain bridge " + kTable +
        " from" + i + "\nadd chain bridge " + kTable + " to" + i + "\nadd rule bridge " + kTable +
        " forward iifname \"" + peer + "\" jump from" + i + "\nadd rule bridge " + kTable +
        " forward oifname \"" + peer + "\" jump to" + i + "\n";
    // The counter and both chains come first in the script because the jump rules, and later the
    // fault rules, refer to them by name.
    const auto nft = nft_script(switch_ns_, chains);
    if (nft.code != 0) {
      return fail("nft", nft);
    }
    if (!h.shape) {
      if (!step({"-n", switch_ns_, "link", "set", "dev", peer, "master", "br0"}) ||
          !step({"-n", switch_ns_, "link", "set", "dev", peer, "up"})) {
        return false;
      }
      continue;
    }
    // host eth0 = p<i> - bridge s<i> - tap a<i> = vde_switch = wirefilter = tap b<i> - br0
    const std::string bridge = "s" + i;
    const std::string tap = "a" + i;
    if (!step({"-n", switch_ns_, "link", "add", bridge, "type", "bridge"}) ||
        !step({"-n", switch_ns_, "link", "set", "dev", bridge, "up"}) ||
        !step({"-n", switch_ns_, "link", "set", "dev", peer, "master", bridge}) ||
        !step({"-n", switch_ns_, "link", "set", "dev", peer, "up"})) {
      return false;
    }
    // The daemon writes to a file and not to a pipe, so run_command need not wait for it to close
    // its output.
    const auto log = open_log(*dir_ / ("vde_switch-" + h.name + ".log"));
    const auto started =
        run_command({kIp, "netns", "exec", switch_ns_, "/usr/bin/vde_switch", "--daemon", "--hub",
                     "--tap", tap, "--sock", (*dir_ / ("switch-" + h.name)).string(), "--pidfile",
                     (*dir_ / ("vde_switch-" + h.name + ".pid")).string(), "--rcfile", "/dev/null"},
                    10s, log);
    ::close(log);
    if (started.code != 0 || !wait_for_link(switch_ns_, tap)) {
      return fail("vde_switch for " + h.name + " did not start: " + logs());
    }
    if (!step({"-n", switch_ns_, "link", "set", "dev", tap, "master", bridge}) ||
        !step({"-n", switch_ns_, "link", "set", "dev", tap, "up"}) || !start_wirefilter(h, why)) {
      return false;
    }
  }
  return true;
}

// Used by build and again by reshape. It needs the host's vde_switch running, as the left end of
// the -v pair is that switch's socket and the right end is a new tap.
bool NetLab::start_wirefilter(Host& h, std::string* why) {
  const Shape& s = *h.shape;
  const std::string i = std::to_string(h.index);
  const std::string tap = "b" + i;
  std::vector<std::string> args = {kIp,
                                   "netns",
                                   "exec",
                                   switch_ns_,
                                   "/usr/bin/wirefilter",
                                   "--daemon",
                                   "--pidfile",
                                   (*dir_ / ("wirefilter-" + h.name + ".pid")).string(),
                                   "-v",
                                   (*dir_ / ("switch-" + h.name)).string() + ":tap://" + tap};
  // Both values go into one argument as delay+jitter, so jitter alone still passes a delay of
  // zero. Options that are not above zero are left out altogether.
  if (s.delay_ms > 0 || s.jitter_ms > 0) {
    args.push_back("-d");
    args.push_back(std::to_string(s.delay_ms) + "+" + std::to_string(s.jitter_ms));
  }
  if (s.loss_percent > 0) {
    // The stream writes a double such as 1.5 as "1.5", where to_string would give "1.500000".
    std::ostringstream loss;
    loss << s.loss_percent;
    args.push_back("-l");
    args.push_back(loss.str());
  }
  if (s.bandwidth_bytes_per_second > 0) {
    args.push_back("-b");
    args.push_back(std::to_string(s.bandwidth_bytes_per_second));
  }
  if (s.queue_bytes > 0) {
    args.push_back("-c");
    args.push_back(std::to_string(s.queue_bytes));
  }
  const auto log = open_log(*dir_ / ("wirefilter-" + h.name + ".log"));
  const auto started = run_command(args, 10s, log);
  ::close(log);
  if (started.code != 0 || !wait_for_link(switch_ns_, tap)) {
    *why = "network lab: wirefilter for " + h.name + " did not start: " + logs();
    return false;
  }
  // Each wirefilter start makes a new tap, so joining br0 has to be repeated every time.
  for (const auto& a : std::vector<std::vector<std::string>>{
           {"-n", switch_ns_, "link", "set", "dev", tap, "master", "br0"},
           {"-n", switch_ns_, "link", "set", "dev", tap, "up"}}) {
    const auto r = ip(a);
    if (r.code != 0) {
      *why = "network lab: tap " + tap + ": " + r.output;
      return false;
    }
  }
  return true;
}

bool NetLab::reshape(std::string_view name, const Shape& shape) {
  auto it =
      std::find_if(hosts_.begin(), hosts_.end(), [&](const auto& h) { return h->name == name; });
  // A host built without a shape has no switch to attach to, so a shape cannot be added
  // afterwards.
  if (it == hosts_.end() || !(*it)->shape) {
    return false;
  }
  Host& h = **it;
  const auto pid_file = *dir_ / ("wirefilter-" + h.name + ".pid");
  if (const pid_t pid = read_pid_file(pid_file); pid > 0) {
    ::kill(pid, SIGKILL);
  }
  const std::string tap = "b" + std::to_string(h.index);
  // The old tap must be gone before the restart. Otherwise the new process would find its name
  // taken, or wait_for_link would take the old tap for the new one.
  for (const auto end = Clock::now() + 5s; link_exists(switch_ns_, tap) && Clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  // A killed process cannot clean up its own pid file; a later reshape could then send SIGKILL to
  // an unrelated process that got the old pid.
  std::filesystem::remove(pid_file);
  // Stored first because start_wirefilter reads it from the host. If the start fails, the new
  // shape stays recorded and the host is cut off from br0.
  h.shape = shape;
  std::string why;
  return start_wirefilter(h, &why);
}

void NetLab::tear_down() {
  // Relay threads look up hosts and enter their namespaces, so they are joined before hosts_
  // changes. The folder goes last, once the daemons that write into it have been killed. Emptying
  // each member lets a second call do nothing.
  relays_.clear();
  for (auto it = hosts_.rbegin(); it != hosts_.rend(); ++it) {
    remove_namespace((*it)->ns);
  }
  hosts_.clear();
  if (!switch_ns_.empty()) {
    remove_namespace(switch_ns_);
    switch_ns_.clear();
  }
  dir_.reset();
}

const NetLab::Host* NetLab::find(std::string_view name) const {
  for (const auto& h : hosts_) {
    if (h->name == name) {
      return h.get();
    }
  }
  return nullptr;
}

std::string NetLab::netns(std::string_view host) const {
  const Host* h = find(host);
  return h ? h->ns : std::string();
}

std::string NetLab::address(std::string_view host) const {
  const Host* h = find(host);
  return h ? h->address : std::string();
}

std::vector<std::string> NetLab::exec_args(std::string_view host,
                                           const std::vector<std::string>& argv) const {
  // These are the arguments after the ip program itself, which run puts in front. An unknown host
  // leaves an empty namespace name here, so run checks the host first.
  std::vector<std::string> out = {"netns", "exec", netns(host)};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

NetLab::Result NetLab::run(std::string_view host, const std::vector<std::string>& argv,
                           std::chrono::milliseconds limit) const {
  if (find(host) == nullptr || argv.empty()) {
    return {};
  }
  std::vector<std::string> args = {kIp};
  const auto rest = exec_args(host, argv);
  args.insert(args.end(), rest.begin(), rest.end());
  return run_command(args, limit);
}

// Moves only the calling thread. The returned object must end on that same thread, because its
// destructor moves whichever thread runs it.
NetLab::Inside NetLab::enter(std::string_view host) const {
  const Host* h = find(host);
  if (h == nullptr) {
    return Inside(-1);
  }
  // thread-self and not self: namespaces are held per thread, and self would name the main
  // thread's.
  const int back = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/run/netns/" + h->ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (back < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    if (back >= 0) {
      ::close(back);
    }
    if (target >= 0) {
      ::close(target);
    }
    return Inside(-1);
  }
  ::close(target);
  // back is both the way home and the mark of success; -1 means the thread never moved.
  return Inside(back);
}

NetLab::Inside::~Inside() {
  if (back_ >= 0) {
    ::setns(back_, CLONE_NEWNET);
    ::close(back_);
  }
}

bool NetLab::forward_loopback_port(std::uint16_t port, std::string_view via) {
  const Host* service = via.empty() ? nullptr : find(via);
  if (!via.empty() && service == nullptr) {
    return false;
  }
  auto relay = std::make_unique<Relay>();
  const auto here = [port](int stop) { return Relay::connect_to("127.0.0.1", port, stop); };
  if (service != nullptr) {
    // The service's host: its lab address, port 443, to the loopback here.
    const Inside inside = enter(service->name);
    if (!inside.entered() || !relay->listen_here(service->address, kServicePort, here)) {
      return false;
    }
  }
  for (const auto& h : hosts_) {
    if (h.get() == service) {
      continue;
    }
    // The guard ends with each pass, so the thread is back home before it enters the next host.
    const Inside inside = enter(h->name);
    Relay::Dial dial = here;
    if (service != nullptr) {
      // Dialled from inside the host, across the lab.
      dial = [this, name = h->name, address = service->address](int stop) {
        // The guard lasts only for the connect; the socket keeps its place in the host's namespace
        // after the thread has gone back.
        const Inside from = enter(name);
        return from.entered() ? Relay::connect_to(address, kServicePort, stop) : -1;
      };
    }
    if (!inside.entered() || !relay->listen_here("127.0.0.1", port, std::move(dial))) {
      return false;
    }
  }
  // Started only after the guards have ended. A new thread inherits its creator's namespace, so an
  // acceptor started inside a host would pass that on to the connection threads, and `here` would
  // dial the host's loopback.
  relay->start();
  relays_.push_back(std::move(relay));
  return true;
}

// Replaces all earlier faults of the host, so a Faults that asks for nothing clears them. An
// unknown name in cut_from returns before nft runs and leaves the old rules as they were.
bool NetLab::set_faults(std::string_view name, const Faults& f) {
  const Host* h = find(name);
  if (h == nullptr) {
    return false;
  }
  const std::string i = std::to_string(h->index);
  std::vector<std::string> from_rules;  // frames the host sends
  std::vector<std::string> to_rules;    // frames sent to the host
  const auto both = [&](const std::string& rule) {
    from_rules.push_back(rule);
    to_rules.push_back(rule);
  };
  const std::string drop = " counter name d" + i + " drop";
  if (f.blackout) {
    both(drop);
  }
  for (const auto& other : f.cut_from) {
    const Host* o = find(other);
    if (o == nullptr) {
      return false;
    }
    // Only the other host's address is matched, in the chain for each direction, so one call cuts
    // both ways. ARP frames have no IP header and still pass.
    from_rules.push_back("ip daddr " + o->address + drop);
    to_rules.push_back("ip saddr " + o->address + drop);
  }
  if (f.block_udp) {
    both("ip protocol udp" + drop);
  }
  if (!f.blocked_udp_ports.empty()) {
    // Both port fields are tested in both chains, so requests and replies are dropped whichever
    // end owns the port.
    both("udp dport { " + join_ports(f.blocked_udp_ports) + " }" + drop);
    both("udp sport { " + join_ports(f.blocked_udp_ports) + " }" + drop);
  }
  if (!f.blocked_tcp_ports.empty()) {
    both("tcp dport { " + join_ports(f.blocked_tcp_ports) + " }" + drop);
    both("tcp sport { " + join_ports(f.blocked_tcp_ports) + " }" + drop);
  }
  if (f.loss_percent > 0) {
    // Two decimals of a percent are kept: 2.5 becomes 250, and a random number from 0 to 9999
    // falls below it in 2.5 % of cases. Each direction draws its own numbers.
    const long per_10000 = std::lround(std::clamp(f.loss_percent, 0.0, 100.0) * 100);
    both("numgen random mod 10000 < " + std::to_string(per_10000) + drop);
  }
  if (!f.tcp_only_ports.empty()) {
    // Last: "return" leaves only this host's chain, so the other end's
    // rules still apply. (Not two "!=" port tests in one rule: nft merges
    // them into one compare of both ports together, which drops what
    // either test alone would let through.) ARP passes.
    const std::string set = "{ " + join_ports(f.tcp_only_ports) + " }";
    both("tcp sport " + set + " return");
    both("tcp dport " + set + " return");
    both("ether type ip" + drop);
  }
  // The flush and the new rules travel in one script, so no frame passes between them without
  // rules. Flushing leaves the counter alone, so dropped() goes on counting across calls.
  std::string script = std::string("flush chain bridge ") + kTable + " from" + i +
                       "\nflush chain bridge " + kTable + " to" + i + "\n";
  for (const auto& r : from_rules) {
    script += std::string("add rule bridge ") + kTable + " from" + i + " " + r + "\n";
  }
  for (const auto& r : to_rules) {
    script += std::string("add rule bridge ") + kTable + " to" + i + " " + r + "\n";
  }
  return nft_script(switch_ns_, script).code == 0;
}

bool NetLab::set_link_up(std::string_view name, bool up) {
  // Works on the host's own end, so programs inside see the interface go down; set_faults drops
  // frames in the switch without their noticing.
  const Host* h = find(name);
  return h != nullptr &&
         ip({"-n", h->ns, "link", "set", "dev", "eth0", up ? "up" : "down"}).code == 0;
}

// Counts the frames dropped by fault rules in both directions since the lab was built; losses made
// by wirefilter are not in it. An unknown host or a failed nft call also gives 0.
std::uint64_t NetLab::dropped(std::string_view name) const {
  const Host* h = find(name);
  if (h == nullptr) {
    return 0;
  }
  const auto r = run_command({kIp, "netns", "exec", switch_ns_, kNft, "list", "counter", "bridge",
                              kTable, "d" + std::to_string(h->index)},
                             10s);
  const auto at = r.output.find("packets ");
  // In "packets 12 bytes 840" the 8 characters of "packets " are skipped and strtoull reads 12.
  return at == std::string::npos ? 0 : std::strtoull(r.output.c_str() + at + 8, nullptr, 10);
}

std::string NetLab::logs() const {
  std::string out;
  if (!dir_) {
    return out;
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_->path(), ec)) {
    // The folder also holds pid files and switch sockets, which are no text to show. Failure
    // messages include the logs at once because tear_down deletes the folder.
    if (e.path().extension() == ".log") {
      out += "--- " + e.path().filename().string() + "\n" + read_file_text(e.path());
    }
  }
  return out;
}

}  // namespace ostrel::testing
