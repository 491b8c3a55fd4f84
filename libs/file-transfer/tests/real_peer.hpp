#pragma once

// A transfer session on a real peer connection: a viewer and a host peer on
// the real stack over loopback UDP in one process (the peer transport's own
// test pair), each driven on a thread of its own as the program drives them:
// the host by its peer thread, the viewer by a loop of an I/O pass, the
// transfer step and a wait for the socket while nothing is pending. Used by
// the real-peer test and the data-channel benchmark.

#include <atomic>
#include <memory>
#include <thread>

#include "../../webrtc-transport/tests/real_pair.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/file-transfer/session.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"

namespace ostrel::file_transfer::test {

namespace wt = webrtc_transport;
using namespace std::chrono_literals;

// The file session as a connection's transfer step sees it.
class SessionLink final : public wt::TransferSession {
 public:
  explicit SessionLink(file_transfer::TransferSession& s) : s_(s) {}
  wt::PeerCode deliver_control(wt::Bytes m) override {
    return s_.handle_control_message(m) ? wt::PeerCode::Ok : wt::PeerCode::Binding;
  }
  wt::PeerCode deliver_data(wt::Bytes f) override {
    return s_.handle_data_frame(std::move(f)) ? wt::PeerCode::Ok : wt::PeerCode::Binding;
  }
  std::optional<wt::Bytes> next_control() override { return s_.take_control_frame(); }
  void put_back_control(wt::Bytes m) override { s_.return_control_frame(std::move(m)); }
  std::optional<std::span<const std::uint8_t>> next_data_frame() override {
    const file_protocol::Bytes* f = s_.peek_data_frame();
    if (f == nullptr) {
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(*f);
  }
  void data_frame_sent() override { s_.data_frame_sent(); }
  wt::PeerCode drain_outcomes() override {
    s_.poll();
    return wt::PeerCode::Ok;
  }
  bool has_pending_work() override { return s_.has_pending_output(); }

 private:
  file_transfer::TransferSession& s_;
};

// A connected pair with its transfer channels open, or nothing; each side's
// stack may come from its environment (a shaped link).
inline std::unique_ptr<wt::testing::RealPair> connected_pair(
    const wt::PeerEnvironment& viewer_env = {}, const wt::PeerEnvironment& host_env = {}) {
  auto pair = std::make_unique<wt::testing::RealPair>();
  if (!pair->negotiate(true, true, 0, 0, viewer_env, host_env) ||
      !pair->drive_until([&] { return pair->channels_open(7, 7); }, 10s)) {
    return nullptr;
  }
  return pair;
}

// Runs the pair until `done` holds: the host on its peer thread (the
// program's own, with `host` as its transfer step), the viewer on a thread
// of this function's as the viewer's session loop drives it. False when a
// side failed (its code in `failure`). The pair's host peer moves into the
// thread, so a pair runs once.
template <class Done>
inline bool drive_pair(wt::testing::RealPair& pair, wt::TransferSession& viewer,
                       std::unique_ptr<wt::TransferSession> host, Done&& done,
                       wt::PeerCode* failure = nullptr) {
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::atomic<wt::PeerCode> code{wt::PeerCode::Ok};
  wt::HostHandlers handlers;
  handlers.transfer = std::move(host);
  auto thread = wt::spawn_peer_thread(pair.host, std::move(handlers));
  if (!thread) {
    if (failure != nullptr) {
      *failure = thread.error();
    }
    return false;
  }
  std::thread v([&] {
    base::set_current_thread_name("remote-session");
    while (!stop) {
      auto io = wt::peer_drive_io(pair.viewer);
      const wt::PeerCode c = !io ? io.error() : wt::peer_drain_stream_events(pair.viewer, viewer);
      if (c != wt::PeerCode::Ok) {
        code = c;
        failed = true;
        return;
      }
      if (!viewer.has_pending_work()) {
        wt::peer_wait_io(pair.viewer, 1ms);
      }
    }
  });
  while (!done() && !failed) {
    if (thread->shared().ended) {
      auto status = wt::peer_status_snapshot(*thread);
      code = status ? wt::PeerCode::Closed : status.error();
      failed = true;
      break;
    }
    std::this_thread::sleep_for(200us);
  }
  stop = true;
  v.join();
  wt::stop_and_join_worker(*thread);
  if (failure != nullptr) {
    *failure = code;
  }
  return !failed;
}

}  // namespace ostrel::file_transfer::test
