// The host's peer thread: spawn, the round loop with its sleep, the shared
// status and the stop.

#include "ostrel/webrtc-transport/peer_thread.hpp"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>

#include <system_error>

#include "ostrel/input-protocol/cursor_message.hpp"
#include "peer_driver.hpp"
#include "peer_ops.hpp"
#include "peer_wake.hpp"

namespace ostrel::webrtc_transport {

namespace {

// Waits `wait`, until a datagram arrives on the peer's socket (not while
// the transfer queues hold reading back: the datagrams then stay where they
// are and would wake the thread at once) or until the wake-up is signalled.
// False when the wait saw that the wake-up was not signalled (nothing to
// drain).
bool wait_for_io(const detail::PeerState& p, const detail::PeerWake& wake,
                 std::chrono::nanoseconds wait) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
  const int fd = p.socket ? p.socket->native_handle() : -1;
  if (fd < 0 || detail::transfer_backlog(p)) {
    if (wake.fd() >= 0) {
      pollfd w{wake.fd(), POLLIN, 0};
      return ::ppoll(&w, 1, &ts, nullptr) != 0;
    }
    // Interrupted: the rest of the wait (any other failure ends it).
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return false;
  }
  // The UDP socket and the relay socket (and what the relay holds already).
  return p.socket->wait(wait, wake.fd());
}

void publish(PeerThreadShared& shared, SharedPeerStatus status) {
  std::lock_guard lock(shared.mutex);
  shared.status = std::move(status);
}

// Every handler gets the wake-up (each may call it from its own threads).
void hand_wake(HostHandlers& h, const std::shared_ptr<const detail::PeerWake>& wake) {
  if (wake->fd() < 0) {
    return;
  }
  const auto give = [&](auto* handler) {
    if (handler) {
      handler->set_wake(detail::PeerWake::caller(wake));
    }
  };
  give(h.video.get());
  give(h.files.get());
  give(h.input.get());
  give(h.clipboard.get());
  give(h.transfer.get());
  give(h.extras.get());
  give(h.audio.get());
}

void peer_thread_main(Peer peer, HostHandlers handlers, std::shared_ptr<PeerThreadShared> shared,
                      std::shared_ptr<const detail::PeerWake> wake) {
  PeerCode final_code = PeerCode::Closed;
  {
    detail::PeerState& p = peer.state();
    detail::PeerDriver driver(p, handlers, shared->stop);
    hand_wake(handlers, wake);
    for (;;) {
      const PeerCode c = driver.round();
      if (c != PeerCode::Ok) {
        final_code = c;
        break;
      }
      publish(*shared, p.status);
      // Only a signalled wake-up needs reading (and tells the next round).
      driver.set_woken(wait_for_io(p, *wake, driver.sleep_time()) && wake->drain());
    }
  }
  // The handlers go first (they may hold what the peer carries), then the peer.
  handlers = HostHandlers{};
  { Peer gone = std::move(peer); }
  input_protocol::set_host_label_enabled(false);
  publish(*shared, final_code);
  shared->ended.store(true);
}

}  // namespace

PeerThreadHandle::~PeerThreadHandle() {
  if (thread_.joinable()) {
    stop_and_join_worker(*this);
  }
}

expected<PeerThreadHandle, PeerCode> spawn_peer_thread(PeerSlot& slot, HostHandlers handlers) {
  auto peer = slot.take();
  if (!peer) {
    return make_unexpected(PeerCode::Closed);
  }
  auto shared = std::make_shared<PeerThreadShared>();
  shared->status = peer->status();
  // Shared with the handlers' producers, which may outlive the thread.
  auto wake = std::make_shared<const detail::PeerWake>();
  if (wake->fd() >= 0) {
    shared->wake = detail::PeerWake::caller(wake);
  }
  try {
    std::thread thread(
        [shared, wake](Peer p, HostHandlers h) {
          peer_thread_main(std::move(p), std::move(h), shared, wake);
        },
        std::move(*peer), std::move(handlers));
    ::pthread_setname_np(thread.native_handle(), "webrtc-permit");
    return PeerThreadHandle(std::move(shared), std::move(thread));
  } catch (const std::system_error&) {
    return make_unexpected(PeerCode::Resources);
  }
}

void stop_and_join_worker(PeerThreadHandle& handle) {
  handle.shared().stop.store(true);
  if (handle.shared().wake) {
    handle.shared().wake();
  }
  if (handle.thread().joinable()) {
    handle.thread().join();
  }
}

expected<PeerStatus, PeerCode> peer_status_snapshot(const PeerThreadHandle& handle) {
  PeerThreadShared& shared = handle.shared();
  std::lock_guard lock(shared.mutex);
  if (const auto* code = std::get_if<PeerCode>(&shared.status)) {
    return make_unexpected(*code);
  }
  if (shared.ended.load()) {
    return make_unexpected(PeerCode::Resources);
  }
  return std::get<PeerStatus>(shared.status);
}

}  // namespace ostrel::webrtc_transport
