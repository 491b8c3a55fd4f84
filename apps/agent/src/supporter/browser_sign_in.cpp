#include "supporter/browser_sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "ostrel/base/base64.hpp"
#include "ostrel/base/crypto.hpp"
#include "ostrel/base/json_value.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::agent::supporter {
namespace {

constexpr std::string_view kDonePageText = "Uygulamaya dönebilirsiniz; bu sayfayı kapatın.";

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool is_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

SignInIoError errno_error(std::string_view what) {
  return SignInIoError{std::string(what) + ": " + std::strerror(errno)};
}

}  // namespace

expected<std::string, SignInIoError> random_sign_in_state(base::Random& random) {
  auto value = base::random_b64url_32(random);
  if (!value) {
    return make_unexpected(SignInIoError{"no random numbers"});
  }
  return std::move(*value);
}

std::string sign_in_page_url(std::string_view server_url, std::string_view challenge,
                             std::string_view state, std::uint16_t port) {
  while (server_url.ends_with('/')) {
    server_url.remove_suffix(1);
  }
  std::string url(server_url);
  url += "/?sayfa=uygulama#challenge=";
  url += challenge;
  url += "&state=";
  url += state;
  url += "&return=http%3A%2F%2F127.0.0.1%3A";
  url += std::to_string(port);
  url += "%2Fgiris";
  return url;
}

std::optional<std::string> parse_sign_in_callback(std::string_view bytes,
                                                  std::string_view expected_state) {
  std::string_view line = bytes.substr(0, std::min(bytes.find('\r'), bytes.size()));
  if (!base::json::is_valid_utf8(line)) {
    return std::nullopt;
  }
  constexpr std::string_view kStart = "GET /giris?";
  constexpr std::string_view kEnd = " HTTP/1.1";
  if (line.size() < 20 || !line.starts_with(kStart) || !line.ends_with(kEnd)) {
    return std::nullopt;
  }
  std::string_view query = line.substr(kStart.size(), line.size() - kStart.size() - kEnd.size());
  std::optional<std::string_view> code;
  std::optional<std::string_view> state;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (!code && part.starts_with("kod=")) {
      code = part.substr(4);
    } else if (!state && part.starts_with("state=")) {
      state = part.substr(6);
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query.remove_prefix(amp + 1);
  }
  if (!state || *state != expected_state || expected_state.empty() || !code) {
    return std::nullopt;
  }
  if (code->empty() || code->size() > kMaxSignInCode) {
    return std::nullopt;
  }
  for (const char c : *code) {
    if (!is_code_char(c)) {
      return std::nullopt;
    }
  }
  return std::string(*code);
}

std::string sign_in_response(bool accepted) {
  std::string body;
  std::string status = "404 Not Found";
  if (accepted) {
    status = "200 OK";
    body =
        "<!doctype html><meta charset=utf-8><meta name=viewport "
        "content=\"width=device-width\"><title>ostrel</title><style>body{font:18px "
        "system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;margin:0 "
        "24px;color-scheme:light dark}</style><p>";
    body += i18n::tr(kDonePageText);
    body += "</p>";
  }
  std::string out = "HTTP/1.1 " + status + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

int read_http_request_head(int fd, std::string& bytes) {
  std::array<char, 2048> buffer{};
  while (true) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return 0;
      }
      if (errno == EINTR) {
        continue;
      }
      return 2;
    }
    if (n == 0) {
      return 2;
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    if (bytes.size() >= 4) {
      if (bytes.find("\r\n\r\n") != std::string::npos) {
        return 1;
      }
      if (bytes.size() > kMaxCallbackHead) {
        return 2;
      }
    }
  }
}

void write_sign_in_response(int fd, bool accepted) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  timeval limit{};
  limit.tv_usec = 300000;
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const std::string answer = sign_in_response(accepted);
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

expected<BrowserSignIn, SignInIoError> BrowserSignIn::begin(std::string_view server_url,
                                                            const base::Clock& clock,
                                                            base::Random& random) {
  BrowserSignIn s;
  s.clock_ = &clock;
  s.listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.listener_ < 0) {
    return make_unexpected(errno_error("socket"));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s.listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return make_unexpected(errno_error("bind"));
  }
  if (::listen(s.listener_, SOMAXCONN) != 0) {
    return make_unexpected(errno_error("listen"));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(s.listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return make_unexpected(errno_error("getsockname"));
  }
  s.port_ = ntohs(addr.sin_port);
  auto state = random_sign_in_state(random);
  auto verifier = state ? random_sign_in_state(random) : state;
  if (!state || !verifier) {
    return make_unexpected(state ? verifier.error() : state.error());
  }
  s.state_ = std::move(*state);
  s.verifier_ = std::move(*verifier);
  const std::string challenge = base::sha256_base64url(std::string_view(s.verifier_));
  s.url_ = sign_in_page_url(server_url, challenge, s.state_, s.port_);
  s.deadline_ = clock.mono_now() + kSignInLimit;
  return s;
}

BrowserSignIn::BrowserSignIn(BrowserSignIn&& other) noexcept
    : clock_(other.clock_),
      connections_(std::move(other.connections_)),
      state_(std::move(other.state_)),
      verifier_(std::move(other.verifier_)),
      deadline_(other.deadline_),
      listener_(other.listener_),
      port_(other.port_),
      url_(std::move(other.url_)),
      accepted_(other.accepted_),
      refused_(other.refused_) {
  other.listener_ = -1;
  other.connections_.clear();
}

BrowserSignIn& BrowserSignIn::operator=(BrowserSignIn&& other) noexcept {
  if (this != &other) {
    close_all();
    clock_ = other.clock_;
    connections_ = std::move(other.connections_);
    state_ = std::move(other.state_);
    verifier_ = std::move(other.verifier_);
    deadline_ = other.deadline_;
    listener_ = other.listener_;
    port_ = other.port_;
    url_ = std::move(other.url_);
    accepted_ = other.accepted_;
    refused_ = other.refused_;
    other.listener_ = -1;
    other.connections_.clear();
  }
  return *this;
}

BrowserSignIn::~BrowserSignIn() {
  close_all();
}

void BrowserSignIn::close_all() {
  for (auto& c : connections_) {
    ::close(c.fd);
  }
  connections_.clear();
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
}

SignInPoll BrowserSignIn::poll() {
  while (listener_ >= 0) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;  // none waiting, or an error: accepting ends for this poll
    }
    if (connections_.size() >= kMaxHeldCallbacks || !set_non_blocking(fd)) {
      ::close(fd);
      continue;
    }
    connections_.push_back(Connection{fd, {}});
  }
  std::optional<std::string> taken;
  std::vector<Connection> kept;
  for (auto& c : connections_) {
    const int r = read_http_request_head(c.fd, c.bytes);
    if (r == 0) {
      kept.push_back(std::move(c));
      continue;
    }
    if (r == 1) {
      auto code = parse_sign_in_callback(c.bytes, state_);
      write_sign_in_response(c.fd, code.has_value());
      ++(code ? accepted_ : refused_);
      if (code && !taken) {
        taken = std::move(code);
      }
    }
    ::close(c.fd);
  }
  connections_ = std::move(kept);
  if (taken) {
    return SignInPoll{SignInPoll::Kind::Code, std::move(*taken)};
  }
  if (clock_->mono_now() < deadline_) {
    return SignInPoll{};
  }
  return SignInPoll{SignInPoll::Kind::Expired, {}};
}

}  // namespace ostrel::agent::supporter
