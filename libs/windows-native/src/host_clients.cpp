#include "ostrel/windows-native/host_clients.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::windows_native {

namespace {

using Real = base::MonoClock;

// The bytes held so far as a stream that ends with them.
class Held final : public PipeStream {
 public:
  explicit Held(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  expected<std::size_t, NativeError> read_some(std::span<std::uint8_t> out,
                                               std::optional<base::MonoTime>) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }
  expected<std::size_t, NativeError> write_some(std::span<const std::uint8_t>) override {
    return make_unexpected(NativeError::unit(NativeError::Kind::System));
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// The bytes of one connection as they come, cut into frames.
class Frames {
 public:
  // Takes what the connection holds now; false once it ended or failed.
  bool fill(PipeConnection& pipe) {
    std::uint8_t buf[4096];
    auto n = pipe.read_some(buf, Real::now() + std::chrono::milliseconds(10));
    if (!n) {
      return n.error().kind == NativeError::Kind::Api && n.error().code == kPipeReadAborted;
    }
    if (*n == 0) {
      return false;
    }
    bytes_.insert(bytes_.end(), buf, buf + *n);
    return true;
  }
  // The next whole frame, read by the link's own frame reader; none while
  // it is not whole; an error for a frame the reader refuses.
  std::optional<expected<PipeMessage, NativeError>> take() {
    Held in(bytes_);
    auto m = read_pipe_message(in);
    if (!m) {
      if (m.error().kind == NativeError::Kind::System) {
        return std::nullopt;  // the bytes end before the frame does
      }
      return make_unexpected(m.error());
    }
    bytes_.erase(bytes_.begin(),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(3 + m->payload.size()));
    return std::move(*m);
  }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

struct Newcomer {
  PipeConnection pipe;
  Real::time_point arrived;
  Frames frames;
};

struct Served {
  std::unique_ptr<PipeConnection> pipe;
  std::unique_ptr<HostRequestSession> session;
  base::MonoTime hello_at{};  // on the context's clock
  Frames frames;
  std::optional<Real::time_point> partial_since;
};

int poll_timeout_ms(Real::time_point now, Real::time_point wake) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 250));
}

}  // namespace

expected<void, NativeError> serve_host_clients(HostPipeListener& listener,
                                               HostServerContext& context,
                                               const HostClientsHooks& hooks) {
  auto record = [&](std::string_view event) {
    if (context.record_event) {
      context.record_event(event);
    }
  };
  std::deque<Newcomer> waiting;
  std::optional<Served> served;
  auto end_served = [&](std::string_view why) {
    if (!why.empty()) {
      record(why);
    }
    close_pipe_handle(*served->pipe);
    served.reset();
    if (hooks.ended) {
      hooks.ended();
    }
  };
  // A newcomer's hello: served, or refused, or told the host is busy.
  auto weigh = [&](Newcomer& n, const PipeMessage& hello) {
    if (hello.type != host_request::kHello) {
      close_pipe_handle(n.pipe);
      return;
    }
    const std::uint8_t level = client_protocol_level(hello.payload);
    const ClientVerdict verdict = hooks.admit ? hooks.admit(n.pipe) : ClientVerdict::admitted;
    if (verdict != ClientVerdict::admitted) {
      if (level >= 2) {
        (void)write_pipe_message(n.pipe, host_status::kRefusedClient, {});
      }
      close_pipe_handle(n.pipe);
      return;
    }
    if (served) {
      const bool settled = context.clock->mono_now() - served->hello_at >= kHostClientGrace;
      if (served->session->holds_lease() || !settled) {
        (void)write_pipe_message(n.pipe, host_status::kBusy, {});
        close_pipe_handle(n.pipe);
        return;
      }
      end_served("client_displaced");
    }
    Served s;
    s.pipe = std::make_unique<PipeConnection>(std::move(n.pipe));
    s.session = std::make_unique<HostRequestSession>(*s.pipe, level, context);
    s.hello_at = context.clock->mono_now();
    s.frames = std::move(n.frames);
    if (!s.session->start()) {
      close_pipe_handle(*s.pipe);
      return;
    }
    served = std::move(s);
  };
  // The served client's frames, each handled in turn.
  auto serve_frames = [&] {
    while (served) {
      auto m = served->frames.take();
      if (!m) {
        break;
      }
      if (!*m || !served->session->handle(**m)) {
        end_served({});
        return;
      }
    }
    if (served) {
      if (served->frames.empty()) {
        served->partial_since.reset();
      } else if (!served->partial_since) {
        served->partial_since = Real::now();
      }
    }
  };

  while (true) {
    auto now = Real::now();
    auto wake = now + std::chrono::milliseconds(250);
    for (const auto& n : waiting) {
      wake = std::min(wake, n.arrived + kHostHelloLimit);
    }
    if (served) {
      const auto idle_left = served->session->idle_deadline() - context.clock->mono_now();
      wake = std::min(wake, now + std::max(std::chrono::duration_cast<Real::duration>(idle_left),
                                           Real::duration::zero()));
      if (served->partial_since) {
        wake = std::min(wake, *served->partial_since + kHostFrameLimit);
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({listener.fd(), POLLIN, 0});
    const std::size_t served_at = fds.size();
    if (served) {
      fds.push_back({served->pipe->fd(), POLLIN, 0});
    }
    const std::size_t waiting_at = fds.size();
    for (const auto& n : waiting) {
      fds.push_back({n.pipe.fd(), POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), poll_timeout_ms(now, wake)) < 0 && errno != EINTR) {
      return make_unexpected(NativeError::api_errno("pipe_connect", errno));
    }
    if (hooks.stop && hooks.stop()) {
      for (auto& n : waiting) {
        close_pipe_handle(n.pipe);
      }
      if (served) {
        end_served({});
      }
      return {};
    }
    // The newcomers that said something, then the served client: a hello
    // that displaces the served client goes first.
    std::vector<bool> done(waiting.size(), false);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (fds[waiting_at + i].revents == 0) {
        continue;
      }
      Newcomer& n = waiting[i];
      done[i] = true;
      if (!n.frames.fill(n.pipe)) {
        close_pipe_handle(n.pipe);
        continue;
      }
      auto hello = n.frames.take();
      if (!hello) {
        done[i] = false;  // not whole yet
        continue;
      }
      if (!*hello) {
        close_pipe_handle(n.pipe);
        continue;
      }
      const PipeMessage message = std::move(**hello);
      // The served client may be displaced here: its descriptor is not
      // looked at again in this pass.
      const bool had = served.has_value();
      weigh(n, message);
      if (had && (!served || served->pipe->fd() != fds[served_at].fd)) {
        fds[served_at].revents = 0;
      }
    }
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (done[i]) {
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (served && served_at < waiting_at && fds[served_at].revents != 0) {
      if (!served->frames.fill(*served->pipe)) {
        end_served({});
      } else {
        serve_frames();
      }
    }
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
      return make_unexpected(NativeError::api_errno("pipe_connect", EBADF));
    }
    if ((fds[0].revents & POLLIN) != 0) {
      if (auto client = accept_host_pipe_client(listener)) {
        if (waiting.size() >= kMaxHostNewcomers) {
          close_pipe_handle(waiting.front().pipe);
          waiting.pop_front();
        }
        waiting.push_back(Newcomer{std::move(*client), Real::now(), Frames{}});
      }
    }
    // Time-outs.
    now = Real::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->arrived + kHostHelloLimit <= now) {
        // A hello that came in time but waited while the host weighed
        // another newcomer is still answered.
        std::optional<PipeMessage> hello;
        if (it->frames.fill(it->pipe)) {
          if (auto m = it->frames.take(); m && *m) {
            hello = std::move(**m);
          }
        }
        if (hello) {
          weigh(*it, *hello);
        } else {
          close_pipe_handle(it->pipe);
        }
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    if (served && served->partial_since && now - *served->partial_since >= kHostFrameLimit) {
      end_served("client_idle");
    }
    if (served && context.clock->mono_now() >= served->session->idle_deadline()) {
      end_served("client_idle");
    }
  }
}

}  // namespace ostrel::windows_native
