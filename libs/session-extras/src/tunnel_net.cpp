#include "tunnel_net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ostrel::session_extras {

void Socket::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

expected<Socket, int> bind_loopback_listener(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) {
    return make_unexpected(errno);
  }
  const int one = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.get(), 64) != 0) {
    return make_unexpected(errno);
  }
  const int flags = ::fcntl(s.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return make_unexpected(errno);
  }
  return s;
}

namespace {

expected<Socket, int> connect_one(const addrinfo& ai) {
  Socket s(::socket(ai.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!s) {
    return make_unexpected(errno);
  }
  if (::connect(s.get(), ai.ai_addr, ai.ai_addrlen) == 0) {
    return s;
  }
  if (errno != EINPROGRESS) {
    return make_unexpected(errno);
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return make_unexpected(ETIMEDOUT);
    }
    pollfd p{s.get(), POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0) {
      return make_unexpected(errno);
    }
    if (r == 0) {
      return make_unexpected(ETIMEDOUT);
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      return make_unexpected(errno);
    }
    if (err != 0) {
      return make_unexpected(err);
    }
    return s;
  }
}

}  // namespace

expected<Socket, int> connect_tunnel_target(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
    return make_unexpected(EHOSTUNREACH);
  }
  int last = EHOSTUNREACH;  // no address
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto s = connect_one(*ai);
    if (s) {
      ::freeaddrinfo(list);
      return s;
    }
    last = s.error();
  }
  ::freeaddrinfo(list);
  return make_unexpected(last);
}

}  // namespace ostrel::session_extras
