#pragma once

// A transfer session on a real peer connection: a viewer and a host peer on
// the real stack over loopback UDP in one process (the peer transport's own
// test pair), each driven on a thread of its own as the program drives them:
// the host by its peer thread, the viewer by a loop of an I/O pass, the
// transfer step and a wait for the socket while nothing is pending. Used by
// the real-peer test and the data-channel benchmark.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../../webrtc-transport/tests/real_pair.hpp"
#include "ostrel/base/thread.hpp"
#include "ostrel/file-transfer/session.hpp"
#include "ostrel/testing/thread_times.hpp"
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

using ostrel::testing::thread_times;
using ostrel::testing::ThreadTimes;

// The thread of this process with the name `name` (the first found), or 0.
inline long find_thread(const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(e.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) {
      return std::stol(e.path().filename().string());
    }
  }
  return 0;
}

inline std::uint64_t process_cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// What a run of drive_pair cost: each peer thread's times, and the whole
// process's processor time (the workers' with it).
struct PairTimes {
  ThreadTimes viewer;
  ThreadTimes host;
  std::uint64_t process_ns = 0;
  // The health exchange: the longest time each side went without a pong
  // to its pings (the silence up to the end included).
  std::chrono::nanoseconds viewer_pong_gap{};
  std::chrono::nanoseconds host_pong_gap{};
};

// The longest time between pongs, from a side's pong count looked at now
// and then.
class PongGaps {
 public:
  void look(std::uint64_t pongs, std::chrono::steady_clock::time_point now) {
    if (!last_ || pongs != pongs_) {
      if (last_) {
        longest_ = std::max<std::chrono::nanoseconds>(longest_, now - *last_);
      }
      pongs_ = pongs;
      last_ = now;
    }
  }
  std::chrono::nanoseconds longest(std::chrono::steady_clock::time_point now) const {
    return last_ ? std::max<std::chrono::nanoseconds>(longest_, now - *last_) : longest_;
  }

 private:
  std::uint64_t pongs_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::chrono::nanoseconds longest_{};
};

// The viewer's side of a pair on a thread of its own, driven as the
// viewer's session loop drives it (an I/O pass, the transfer step, a wait
// for the socket while nothing is pending) until stopped or failed.
class ViewerLoop {
 public:
  ViewerLoop(wt::PeerSlot& slot, wt::TransferSession& session)
      : thread_([this, &slot, &session] { run(slot, session); }) {}
  ~ViewerLoop() { stop(); }
  ViewerLoop(const ViewerLoop&) = delete;
  ViewerLoop& operator=(const ViewerLoop&) = delete;

  bool failed() const { return failed_; }
  wt::PeerCode code() const { return code_; }
  // The video units taken from the host's picture.
  std::uint64_t units() const { return units_; }
  // Stops and joins the thread; its times from its start to its end.
  ThreadTimes stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    return times_;
  }
  // After stop: the longest time the viewer went without a pong.
  std::chrono::nanoseconds longest_pong_gap() const { return pong_gap_; }

 private:
  void run(wt::PeerSlot& slot, wt::TransferSession& session) {
    base::set_current_thread_name("remote-session");
    const long tid = ::syscall(SYS_gettid);
    const ThreadTimes start = thread_times(tid);
    PongGaps pongs;
    while (!stop_) {
      auto io = wt::peer_drive_io(slot);
      const wt::PeerCode c = !io ? io.error() : wt::peer_drain_stream_events(slot, session);
      if (c != wt::PeerCode::Ok) {
        code_ = c;
        failed_ = true;
        break;
      }
      pongs.look(io->pongs_received, std::chrono::steady_clock::now());
      // A host with a picture: its units and cursor messages are taken and
      // dropped, as the viewer's decoder and window would take them.
      for (;;) {
        auto unit = wt::peer_next_video_frame(slot);
        if (!unit || !*unit) {
          break;
        }
        ++units_;
      }
      (void)wt::peer_take_cursor_state(slot);
      // The host's announcements on the files channel (its budget beside
      // the picture), as the viewer's files step takes them.
      for (;;) {
        auto m = wt::peer_next_files_message(slot);
        if (!m || !*m) {
          break;
        }
      }
      if (!session.has_pending_work()) {
        wt::peer_wait_io(slot, 1ms);
      }
    }
    times_ = thread_times(tid) - start;
    pong_gap_ = pongs.longest(std::chrono::steady_clock::now());
  }

  std::atomic<bool> stop_{false};
  std::chrono::nanoseconds pong_gap_{};
  std::atomic<std::uint64_t> units_{0};
  std::atomic<bool> failed_{false};
  std::atomic<wt::PeerCode> code_{wt::PeerCode::Ok};
  ThreadTimes times_;
  std::thread thread_;
};

// The host's side of a pair on the program's own peer thread, with `host`
// as its transfer step (and `video` as its picture, when given).
class HostRun {
 public:
  HostRun(wt::PeerSlot& slot, std::unique_ptr<wt::TransferSession> host,
          std::unique_ptr<wt::VideoSource> video = nullptr) {
    wt::HostHandlers handlers;
    handlers.transfer = std::move(host);
    handlers.video = std::move(video);
    auto thread = wt::spawn_peer_thread(slot, std::move(handlers));
    if (!thread) {
      code_ = thread.error();
      return;
    }
    thread_.emplace(std::move(*thread));
    tid_ = find_thread("webrtc-permit");
    start_ = thread_times(tid_);
  }
  ~HostRun() { stop(); }
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  bool started() const { return thread_.has_value(); }
  // Whether the thread ended by itself, with its code.
  bool ended() {
    if (!thread_ || !thread_->shared().ended) {
      return !thread_;
    }
    auto status = wt::peer_status_snapshot(*thread_);
    code_ = status ? wt::PeerCode::Closed : status.error();
    return true;
  }
  wt::PeerCode code() const { return code_; }
  // The thread's last published status, while it runs.
  std::optional<wt::PeerStatus> status() const {
    if (!thread_) {
      return std::nullopt;
    }
    auto s = wt::peer_status_snapshot(*thread_);
    return s ? std::optional<wt::PeerStatus>(*s) : std::nullopt;
  }
  ThreadTimes times() const { return thread_times(tid_) - start_; }
  // Stops and joins the thread.
  void stop() {
    if (thread_) {
      wt::stop_and_join_worker(*thread_);
      thread_.reset();
    }
  }

 private:
  std::optional<wt::PeerThreadHandle> thread_;
  long tid_ = 0;
  ThreadTimes start_;
  wt::PeerCode code_ = wt::PeerCode::Ok;
};

// Runs the pair until `done` holds: the host on its peer thread (with
// `video` as its picture, when given), the viewer on a ViewerLoop. False
// when a side failed (its code in `failure`). The pair's host peer moves
// into the thread, so a pair runs once.
template <class Done>
inline bool drive_pair(wt::testing::RealPair& pair, wt::TransferSession& viewer,
                       std::unique_ptr<wt::TransferSession> host, Done&& done,
                       wt::PeerCode* failure = nullptr, PairTimes* times = nullptr,
                       std::unique_ptr<wt::VideoSource> video = nullptr) {
  const std::uint64_t process_start = process_cpu_ns();
  HostRun h(pair.host, std::move(host), std::move(video));
  if (!h.started()) {
    if (failure != nullptr) {
      *failure = h.code();
    }
    return false;
  }
  wt::PeerCode code = wt::PeerCode::Ok;
  bool failed = false;
  ViewerLoop v(pair.viewer, viewer);
  PongGaps host_pongs;
  auto next_look = std::chrono::steady_clock::now();
  while (!done()) {
    if (v.failed()) {
      code = v.code();
      failed = true;
      break;
    }
    if (h.ended()) {
      code = h.code();
      failed = true;
      break;
    }
    if (const auto now = std::chrono::steady_clock::now(); now >= next_look) {
      next_look = now + 10ms;
      if (const auto status = h.status()) {
        host_pongs.look(status->pongs_received, now);
      }
    }
    std::this_thread::sleep_for(200us);
  }
  const ThreadTimes viewer_times = v.stop();
  if (v.failed() && !failed) {
    code = v.code();
    failed = true;
  }
  const ThreadTimes host_times = h.times();
  h.stop();
  if (failure != nullptr) {
    *failure = code;
  }
  if (times != nullptr) {
    times->viewer = viewer_times;
    times->host = host_times;
    times->process_ns = process_cpu_ns() - process_start;
    times->viewer_pong_gap = v.longest_pong_gap();
    times->host_pong_gap = host_pongs.longest(std::chrono::steady_clock::now());
  }
  return !failed;
}

}  // namespace ostrel::file_transfer::test
