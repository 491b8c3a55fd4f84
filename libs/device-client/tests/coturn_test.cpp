// A real coturn (use-auth-secret) on loopback accepts a TURN allocation made
// with the credentials that the local support service mints for a session's
// ICE configuration and that the device client reads and checks; a wrong
// credential is refused. The allocation client is a few lines of STUN here.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/ice.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/device_client/signaling_calls.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/testing/support_service.hpp"
#include "ostrel/testing/temp_dir.hpp"

// POSIX leaves this declaration to the program; it hands the test's own environment to the spawned
// server.
extern char** environ;

namespace ostrel::device_client {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
constexpr std::string_view kTurnServer = "/usr/bin/turnserver";
constexpr std::string_view kRealm = "ostrel.test";

// --- a minimal STUN/TURN client ------------------------------------------------

constexpr std::uint32_t kMagicCookie = 0x2112A442;
// STUN types combine a method with a class: Allocate is 3, and 0x0100 marks a success and 0x0110
// an error reply.
constexpr std::uint16_t kAllocateRequest = 0x0003;
constexpr std::uint16_t kAllocateSuccess = 0x0103;
constexpr std::uint16_t kAllocateError = 0x0113;
constexpr std::uint16_t kBindingRequest = 0x0001;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// The length field holds the unpadded size, while zeros fill the value up to a multiple of four. A
// 5-byte value has length 5 and takes 4 + 5 + 3 = 12 bytes. Since the header is 20 bytes, aligning
// the whole buffer aligns each attribute.
void put_attribute(Bytes& b, std::uint16_t type, std::string_view value) {
  put16(b, type);
  put16(b, static_cast<std::uint16_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  while (b.size() % 4)
    b.push_back(0);
}

// Builds the 20-byte header: type, length, cookie and a random 12-byte transaction id. The length
// stays zero, which is right for a request without attributes; otherwise set_length must fill it
// in once they are added.
Bytes stun_header(std::uint16_t type) {
  Bytes b;
  put16(b, type);
  put16(b, 0);
  for (int shift = 24; shift >= 0; shift -= 8)
    b.push_back(static_cast<std::uint8_t>(kMagicCookie >> shift));
  std::array<std::uint8_t, 12> id{};
  EXPECT_TRUE(base::system_random().fill(id));
  b.insert(b.end(), id.begin(), id.end());
  return b;
}

void set_length(Bytes& b, std::size_t attributes) {
  b[2] = static_cast<std::uint8_t>(attributes >> 8);
  b[3] = static_cast<std::uint8_t>(attributes);
}

struct StunReply {
  std::uint16_t type = 0;
  int error = 0;
  std::string realm;
  std::string nonce;
  bool relayed = false;
};

// Walks the attributes after the header and ignores those it does not know. Input shorter than a
// header gives no value.
std::optional<StunReply> parse_reply(const Bytes& b) {
  if (b.size() < 20)
    return std::nullopt;
  StunReply r;
  r.type = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
  std::size_t pos = 20;
  while (pos + 4 <= b.size()) {
    const std::uint16_t type = static_cast<std::uint16_t>((b[pos] << 8) | b[pos + 1]);
    const std::size_t len = static_cast<std::size_t>((b[pos + 2] << 8) | b[pos + 3]);
    // An attribute that claims more bytes than arrived ends the walk, so no read passes the end;
    // what came before is kept.
    if (pos + 4 + len > b.size())
      break;
    const std::string value(b.begin() + pos + 4, b.begin() + pos + 4 + len);
    // The hundreds digit sits in the low three bits of the third byte and the rest in the fourth:
    // 4 and 1 make 401.
    if (type == 0x0009 && len >= 4)
      r.error = (value[2] & 0x07) * 100 + static_cast<unsigned char>(value[3]);
    if (type == 0x0014)
      r.realm = value;
    if (type == 0x0015)
      r.nonce = value;
    if (type == 0x0016)
      r.relayed = true;  // XOR-RELAYED-ADDRESS
    pos += 4 + ((len + 3) & ~std::size_t{3});
  }
  return r;
}

// Owns one UDP socket connected to a loopback port. Connecting lets send and recv work without an
// address and makes the kernel report a closed port as an error.
class UdpClient {
 public:
  explicit UdpClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    timeval tv{0, 300'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpClient() { ::close(fd_); }
  // Sends the same bytes up to five times and returns the parse of the first datagram that
  // arrives; with a 300 ms receive limit, silence costs about 1.5 seconds. An error from recv,
  // such as a refused port, also moves on to the next attempt.
  std::optional<StunReply> exchange(const Bytes& request) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      ::send(fd_, request.data(), request.size(), 0);
      Bytes buffer(2048);
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        buffer.resize(static_cast<std::size_t>(n));
        return parse_reply(buffer);
      }
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
};

// An Allocate request for UDP; with credentials it carries USERNAME, REALM,
// NONCE and MESSAGE-INTEGRITY under the long-term key MD5(user:realm:password).
Bytes allocate_request(const std::string* username = nullptr, const std::string* password = nullptr,
                       const StunReply* challenge = nullptr) {
  Bytes b = stun_header(kAllocateRequest);
  // The explicit length is needed because the value contains zero bytes, at which a plain literal
  // would end.
  put_attribute(b, 0x0019, std::string("\x11\0\0\0", 4));  // REQUESTED-TRANSPORT: UDP
  // With a username, password and challenge must be given too, as both are dereferenced below.
  if (username) {
    put_attribute(b, 0x0006, *username);
    put_attribute(b, 0x0014, challenge->realm);
    put_attribute(b, 0x0015, challenge->nonce);
    const std::string long_term = *username + ":" + challenge->realm + ":" + *password;
    unsigned char key[16];
    unsigned key_len = 0;
    EVP_Digest(long_term.data(), long_term.size(), key, &key_len, EVP_md5(), nullptr);
    // STUN computes the HMAC with the length already counting the MESSAGE-INTEGRITY attribute, 4
    // bytes of header and 20 of SHA-1, though it is not in the buffer yet. The final set_length
    // arrives at the same number.
    set_length(b, b.size() - 20 + 24);
    unsigned char mac[20];
    unsigned mac_len = 0;
    HMAC(EVP_sha1(), key, static_cast<int>(key_len), b.data(), b.size(), mac, &mac_len);
    put_attribute(b, 0x0008, std::string(reinterpret_cast<char*>(mac), mac_len));
  }
  set_length(b, b.size() - 20);
  return b;
}

// --- coturn --------------------------------------------------------------------

std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port is left at zero, so bind picks a free one and getsockname reads it back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Runs one server as a child process for the object's lifetime. The directory holds its
// configuration and logs and must outlive it.
class Coturn {
 public:
  Coturn(const std::filesystem::path& dir, const std::string& secret) : port_(free_udp_port()) {
    const auto config = dir / "turnserver.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server starts. The relay range follows from the port: 40,001 gives 49153 to 49203.
    std::ofstream(config) << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\n"
                          << "listening-port=" << port_ << "\n"
                          << "min-port=" << 49152 + port_ % 8000
                          << "\nmax-port=" << 49152 + port_ % 8000 + 50 << "\n"
                          << "use-auth-secret\nstatic-auth-secret=" << secret << "\n"
                          << "realm=" << kRealm << "\n"
                          << "no-tls\nno-dtls\nno-cli\nno-tcp-relay\nfingerprint\n"
                          << "userdb=" << (dir / "turndb").string() << "\n"
                          << "pidfile=" << (dir / "turn.pid").string() << "\n"
                          << "log-file=" << (dir / "turn.log").string() << "\nsimple-log\n";
    const std::string config_text = config.string();
    const char* argv[] = {kTurnServer.data(), "-c", config_text.c_str(), nullptr};
    // Its own chatter goes to the log file; standard output and error to nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kTurnServer.data(), &actions, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
      // The destructor and ready test for a positive pid, so a failed spawn must not leave another
      // value behind.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Coturn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      // Waits up to about five seconds for a normal exit. Once the child has been reaped here, the
      // next waitpid returns -1, not 0, so SIGKILL goes only to one still running.
      for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  std::uint16_t port() const { return port_; }
  // Waits until the server answers a binding request.
  bool ready() {
    if (pid_ <= 0)
      return false;
    UdpClient udp(port_);
    // Until coturn listens the connected socket reports the refusal at once.
    for (int i = 0; i < 100; ++i) {
      Bytes b = stun_header(kBindingRequest);
      if (udp.exchange(b))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

TEST(Coturn, AcceptsTheServicesTurnCredentials) {
  if (!std::filesystem::exists(kTurnServer)) {
    GTEST_SKIP() << "coturn is not installed";
  }
  // Declared before the server so that it is removed after the server has stopped.
  testing::TempDir dir("ostrel-coturn");
  // Coturn and the support service get the same secret, which is how coturn can verify credentials
  // it has never seen.
  const std::string secret = *base::random_b64url_32();
  Coturn turn(dir.path(), secret);
  ASSERT_TRUE(turn.ready()) << "coturn did not answer on port " << turn.port();

  testing::SupportService service;
  service.trust_in_environment();
  const std::string url = "turn:127.0.0.1:" + std::to_string(turn.port()) + "?transport=udp";
  service.seed({{"settings", {{"turn_secret", secret}, {"turn_urls", {url}}}},
                {"invitations", {{{"organization_id", "org-1"}, {"token", "inv_turn"}}}}});
  auto client = *DeviceClient::create(service.https_origin(), false);
  const DeviceKey key = *load_device_key_pkcs8(generate_device_key_pkcs8()->view());
  const auto binding = *enroll_device(client, key, "inv_turn");
  const auto credential = *authenticate_device(client, key, binding);
  json s =
      service.control(base::http::Method::Post, "device/sessions",
                      json{{"device_id", binding.device_id}, {"capabilities", {"view_screen"}}});
  const std::string sid = s["session_id"];
  const local_stores::Capability view[] = {local_stores::Capability::ViewScreen};
  ASSERT_TRUE(approve_session(client, credential, sid, view));
  const auto controller = *signaling::generate_controller_key();
  json ex =
      service.control(base::http::Method::Post, "device/sessions/" + sid + "/exchange",
                      json{{"controller_key", signaling::controller_key_public_b64(controller)}});
  const Context ctx = *parse_context(ex["context"].dump());
  auto ice = get_device_session_ice(client, credential, ctx);
  ASSERT_TRUE(ice) << ice.error();
  auto selection = ice->turn_servers(ctx, "udp");
  ASSERT_TRUE(selection) << selection.error();
  EXPECT_EQ(selection->relay.port, turn.port());

  UdpClient udp(turn.port());
  // The first request carries no credentials; the 401 reply to it supplies the realm and nonce
  // that the later requests need.
  auto challenge = udp.exchange(allocate_request());
  ASSERT_TRUE(challenge);
  ASSERT_EQ(challenge->type, kAllocateError);
  ASSERT_EQ(challenge->error, 401);
  ASSERT_EQ(challenge->realm, kRealm);

  // Base64 of 20 bytes has the length of a real HMAC-SHA-1 credential, so only the value is wrong.
  const std::string wrong = base::encode_base64(std::string(20, 'w'));
  auto refused = udp.exchange(allocate_request(&selection->username, &wrong, &*challenge));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type, kAllocateError);
  EXPECT_EQ(refused->error, 401);

  // Same username, socket and challenge as the refused request, leaving the password as the
  // difference that matters.
  auto allocated =
      udp.exchange(allocate_request(&selection->username, &selection->credential, &*challenge));
  ASSERT_TRUE(allocated);
  EXPECT_EQ(allocated->type, kAllocateSuccess) << "error " << allocated->error;
  EXPECT_TRUE(allocated->relayed);
}

}  // namespace
}  // namespace ostrel::device_client
