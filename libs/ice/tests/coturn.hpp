#pragma once

// A real coturn (turnserver) for one test suite on loopback: UDP and TCP on
// one port, TLS on another (with the certificate the test hands in), the
// TURN REST credentials of a shared secret (use-auth-secret), loopback
// peers allowed. Ports are picked free at random so that suites running at
// the same time do not collide; the server dies with the thread that
// started it (so start it from the test's main thread, not a helper thread).
//
//   Coturn turn({.cert_pem = issued.cert_pem, .key_pem = issued.key_pem});
//   turn.url(TurnTransport::Tls);   // "turns:127.0.0.1:<port>?transport=tcp"
//   auto [user, password] = turn.rest_credentials(expires_at);

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel/base/base64.hpp"
#include "ostrel/ice/turn_relay.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::ice::testing {

class Coturn {
 public:
  struct Options {
    std::string secret = "ostrel-local-turn-secret";
    std::string realm = "ostrel";
    std::string cert_pem;  // no TLS listener without one
    std::string key_pem;
    // Where it listens and relays from (a network lab's address, say; then
    // start it with the thread inside that host's namespace), and fixed
    // ports there (0: picked free at random).
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint16_t tls_port = 0;
  };

  explicit Coturn(Options options) : options_(std::move(options)), dir_("ostrel-coturn") {
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = options_.port != 0 ? options_.port : free_port_pair();
      tls_port_ = options_.cert_pem.empty() ? 0
                  : options_.tls_port != 0  ? options_.tls_port
                                            : free_port_pair();
      if (start()) {
        return;
      }
      stop();
    }
    throw std::runtime_error("coturn did not start: " + log());
  }
  ~Coturn() { stop(); }
  Coturn(const Coturn&) = delete;
  Coturn& operator=(const Coturn&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t tls_port() const { return tls_port_; }
  const std::string& secret() const { return options_.secret; }

  // The URL of a transport in the form the service mints.
  std::string url(TurnTransport transport) const {
    switch (transport) {
      case TurnTransport::Udp:
        return "turn:" + options_.address + ":" + std::to_string(port_) + "?transport=udp";
      case TurnTransport::Tcp:
        return "turn:" + options_.address + ":" + std::to_string(port_) + "?transport=tcp";
      default:
        return "turns:" + options_.address + ":" + std::to_string(tls_port_) + "?transport=tcp";
    }
  }

  // TURN REST credentials as the support service mints them: the user
  // "<expires_at>:<32 random bytes, base64url>", the password
  // base64(HMAC-SHA1(secret, user)).
  std::pair<std::string, std::string> rest_credentials(std::uint64_t expires_at) const {
    const std::string user = std::to_string(expires_at) + ":" + *base::random_b64url_32();
    unsigned char mac[20];
    unsigned length = sizeof mac;
    HMAC(EVP_sha1(), options_.secret.data(), static_cast<int>(options_.secret.size()),
         reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &length);
    return {user, base::encode_base64(std::span<const std::uint8_t>(mac, length))};
  }

  std::string log() const {
    std::ifstream in(dir_ / "turn.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static bool bindable(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
  }

  // A port free for UDP and TCP (coturn listens on both), outside the
  // relay range it allocates from.
  static std::uint16_t free_port_pair() {
    static std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(20'000, 39'999);
    for (int i = 0; i < 200; ++i) {
      const auto port = static_cast<std::uint16_t>(pick(rng));
      if (bindable(SOCK_DGRAM, port) && bindable(SOCK_STREAM, port)) {
        return port;
      }
    }
    throw std::runtime_error("no free port");
  }

  bool accepts(std::uint16_t port) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, options_.address.c_str(), &sa.sin_addr);
    sa.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
  }

  bool start() {
    const auto config = dir_ / "turnserver.conf";
    std::ofstream(config) << "# empty: every setting is on the command line\n";
    std::vector<std::string> args = {"turnserver",
                                     "-c",
                                     config.string(),
                                     "-n",
                                     "--no-cli",
                                     "-L",
                                     options_.address,
                                     "-E",
                                     options_.address,
                                     "--listening-port",
                                     std::to_string(port_),
                                     "--use-auth-secret",
                                     "--static-auth-secret=" + options_.secret,
                                     "--realm",
                                     options_.realm,
                                     "--allow-loopback-peers",
                                     "--no-dtls",
                                     "--relay-threads",
                                     "1",
                                     "--min-port",
                                     "40000",
                                     "--max-port",
                                     "65535",
                                     "--pidfile",
                                     (dir_ / "turn.pid").string(),
                                     "--userdb",
                                     (dir_ / "turndb").string(),
                                     "--log-file",
                                     (dir_ / "turn.log").string(),
                                     "--simple-log",
                                     "--no-stdout-log"};
    if (options_.cert_pem.empty()) {
      args.push_back("--no-tls");
    } else {
      std::ofstream(dir_ / "cert.pem") << options_.cert_pem;
      std::ofstream(dir_ / "key.pem") << options_.key_pem;
      for (const std::string& a :
           {std::string("--tls-listening-port"), std::to_string(tls_port_), std::string("--cert"),
            (dir_ / "cert.pem").string(), std::string("--pkey"), (dir_ / "key.pem").string()}) {
        args.push_back(a);
      }
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      return false;
    }
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (auto& a : args) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (accepts(port_) && (tls_port_ == 0 || accepts(tls_port_))) {
        // The UDP listener opens with the TCP ones; give it a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) {
      return;
    }
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  Options options_;
  ostrel::testing::TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t tls_port_ = 0;
};

}  // namespace ostrel::ice::testing
