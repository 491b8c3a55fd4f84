#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "ostrel/session-extras/tunnels.hpp"
#include "texts.hpp"

namespace ostrel::session_extras {

std::string_view tunnel_outcome_name(TunnelOutcome outcome) {
  switch (outcome) {
    case TunnelOutcome::Asked:
      return "asked";
    case TunnelOutcome::Approved:
      return "approved";
    case TunnelOutcome::Refused:
      return "refused";
    case TunnelOutcome::Closed:
      return "closed";
    case TunnelOutcome::StreamFailed:
      return "stream_failed";
  }
  return "refused";
}

std::string local_port_error_text(int error) {
  if (error == EACCES || error == EPERM) {
    return std::string(text::kLocalPortNoPermission);
  }
  if (error == EADDRINUSE) {
    return std::string(text::kLocalPortInUse);
  }
  return std::string(text::kLocalPortFailed);
}

// ------------------------------------------------------------------ ByteRing

std::string_view ByteRing::front() const {
  if (size_ == 0) {
    return {};
  }
  return {data_.get() + head_, std::min(size_, std::size_t{kStreamWindowBytes} - head_)};
}

void ByteRing::consume(std::size_t n) {
  n = std::min(n, size_);
  head_ = (head_ + n) % kStreamWindowBytes;
  size_ -= n;
  if (size_ == 0) {
    head_ = 0;
  }
}

bool ByteRing::append(std::string_view bytes) {
  if (size_ + bytes.size() > kStreamWindowBytes) {
    return false;
  }
  if (!data_) {
    data_ = std::make_unique<char[]>(kStreamWindowBytes);
  }
  const std::size_t tail = (head_ + size_) % kStreamWindowBytes;
  const std::size_t first = std::min(bytes.size(), std::size_t{kStreamWindowBytes} - tail);
  std::memcpy(data_.get() + tail, bytes.data(), first);
  std::memcpy(data_.get(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
  return true;
}

// --------------------------------------------------------------- StreamTable

void StreamTable::add_stream(std::uint32_t id, std::uint16_t tunnel_id, Socket socket,
                             bool connected) {
  const int one = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  TunnelStream s;
  s.socket = std::move(socket);
  s.tunnel_id = tunnel_id;
  s.connected = connected;
  streams.insert_or_assign(id, std::move(s));
}

int StreamTable::handle_stream_data(std::uint32_t id, std::string_view bytes) {
  auto it = streams.find(id);
  if (it == streams.end()) {
    return 0;
  }
  TunnelStream& s = it->second;
  if (!s.connected || s.peer_finished || !s.write_buffer.append(bytes)) {
    return 1;
  }
  counters[s.tunnel_id].received += bytes.size();
  return 0;
}

int StreamTable::handle_stream_credit(std::uint32_t id, std::uint32_t count) {
  auto it = streams.find(id);
  if (it == streams.end()) {
    return 0;
  }
  if (count > it->second.in_flight) {
    return 1;
  }
  it->second.in_flight -= count;
  return 0;
}

void StreamTable::handle_stream_close(std::uint32_t id, std::uint8_t abort) {
  auto it = streams.find(id);
  if (it == streams.end()) {
    return;
  }
  if (abort != 0) {
    streams.erase(it);
  } else {
    it->second.peer_finished = true;
  }
}

void StreamTable::close_tunnel_streams(std::uint16_t tunnel_id, Outgoing& out) {
  for (auto it = streams.begin(); it != streams.end();) {
    if (it->second.tunnel_id == tunnel_id) {
      out.emplace_back(StreamClose{it->first, 1});
      it = streams.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t StreamTable::streams_of(std::uint16_t tunnel_id) const {
  return static_cast<std::size_t>(std::count_if(streams.begin(), streams.end(), [&](const auto& e) {
    return e.second.tunnel_id == tunnel_id;
  }));
}

bool StreamTable::pump_stream_sockets(Outgoing& out) {
  bool changed = false;
  std::vector<std::pair<std::uint32_t, bool>> close_list;  // (id, finished normally)
  std::array<char, kPayloadMaxBytes> buffer;
  for (auto& [id, s] : streams) {
    const int fd = s.socket.get();
    bool failed = false;
    std::size_t written = 0;
    while (!s.write_buffer.empty()) {
      const std::string_view part = s.write_buffer.front();
      const ssize_t n = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        s.write_buffer.consume(static_cast<std::size_t>(n));
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      }
      failed = true;
      break;
    }
    if (failed) {
      close_list.emplace_back(id, false);
      continue;
    }
    if (written > 0) {
      s.owed += static_cast<std::uint32_t>(written);
      changed = true;
    }
    if (s.owed > 0 && (s.owed >= kCreditThresholdBytes || s.write_buffer.empty())) {
      out.emplace_back(StreamCredit{id, s.owed});
      s.owed = 0;
    }
    if (s.peer_finished && s.write_buffer.empty() && !s.send_shutdown) {
      ::shutdown(fd, SHUT_WR);
      s.send_shutdown = true;
    }
    while (s.connected && !s.local_eof && out.size() < kReadQueueLimit &&
           s.in_flight < kStreamWindowBytes) {
      const std::size_t want =
          std::min<std::size_t>(kPayloadMaxBytes, kStreamWindowBytes - s.in_flight);
      const ssize_t n = ::recv(fd, buffer.data(), want, MSG_DONTWAIT);
      if (n > 0) {
        s.in_flight += static_cast<std::uint32_t>(n);
        counters[s.tunnel_id].sent += static_cast<std::uint64_t>(n);
        out.emplace_back(StreamData{id, std::string(buffer.data(), static_cast<std::size_t>(n))});
        changed = true;
        continue;
      }
      if (n == 0) {
        s.local_eof = true;
        out.emplace_back(StreamClose{id, 0});
        changed = true;
        break;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failed = true;
      }
      break;
    }
    if (failed) {
      close_list.emplace_back(id, false);
    } else if (s.local_eof && s.peer_finished && s.write_buffer.empty()) {
      close_list.emplace_back(id, true);
    }
  }
  for (const auto& [id, normal] : close_list) {
    streams.erase(id);
    if (!normal) {
      out.emplace_back(StreamClose{id, 1});
    }
  }
  return changed || !close_list.empty();
}

}  // namespace ostrel::session_extras
