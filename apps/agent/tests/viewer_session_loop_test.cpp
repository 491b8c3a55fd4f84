// The full session loop on a scripted peer that delivers a real OpenH264
// stream: the units reach the decoder thread, the pictures the hub, the
// display turns connected with its status line; the supporter's stop ends
// the loop, the decoder is joined and the picture reset.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "ostrel/audio/memory_audio_link.hpp"
#include "ostrel/file-transfer/session.hpp"
#include "ostrel/file-transfer/transfer_table.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/testing/openh264_codec.hpp"
#include "ostrel/testing/scoped_variable.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "print/print_handover.hpp"
#include "quiet_viewer_peer.hpp"
#include "viewer/session_loop.hpp"
#include "viewer/session_wrapper.hpp"

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;
using wt::PeerCode;

class ScriptedPeer final : public test::QuietViewerPeer {
 public:
  std::mutex units_mutex;
  std::deque<std::vector<std::uint8_t>> units;
  bool open = true;
  std::atomic<int> drives{0};

  bool is_open() const override { return open; }
  wt::FeatureFlags flags;
  wt::FeatureFlags features() const override { return flags; }
  bool has_video() const override { return true; }
  std::optional<std::uint32_t> video_time;
  std::optional<std::uint32_t> latest_video_time() override { return video_time; }
  std::atomic<bool> fail{false};
  expected<wt::PeerStatus, PeerCode> drive_io() override {
    ++drives;
    if (fail.load()) {
      return make_unexpected(PeerCode::Network);
    }
    wt::PeerStatus s;
    s.connected = true;
    s.path_kind = wt::PathKind::Direct;
    return s;
  }
  expected<std::optional<wt::ReceivedVideoFrame>, PeerCode> next_video_frame() override {
    std::lock_guard lock(units_mutex);
    if (units.empty()) {
      return std::optional<wt::ReceivedVideoFrame>();
    }
    wt::ReceivedVideoFrame f;
    f.access_unit = std::move(units.front());
    units.pop_front();
    return std::optional<wt::ReceivedVideoFrame>(std::move(f));
  }
  // With `waits`, the loop's idle wait as the peer's socket gives it: until
  // the loop's wake-up or `arrival` (a datagram) is readable, at most the
  // limit. Without, the loop keeps its fixed pass.
  bool waits = false;
  int arrival = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::atomic<int> waits_made{0};
  std::atomic<int> waits_woken{0};
  std::atomic<int> long_waits{0};  // with a limit over 0.5 ms
  std::atomic<std::int64_t> longest_limit_ms{0};
  ~ScriptedPeer() override { ::close(arrival); }
  std::optional<bool> wait_io(std::chrono::nanoseconds limit, int also) override {
    if (!waits) {
      return std::nullopt;
    }
    ++waits_made;
    if (limit > 500us) {
      ++long_waits;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    longest_limit_ms.store(std::max<std::int64_t>(longest_limit_ms.load(), ms));
    pollfd fds[2] = {{also, POLLIN, 0}, {arrival, POLLIN, 0}};
    timespec ts{static_cast<time_t>(limit.count() / 1'000'000'000),
                static_cast<long>(limit.count() % 1'000'000'000)};
    if (::ppoll(fds, 2, &ts, nullptr) > 0) {
      ++waits_woken;
      std::uint64_t count = 0;
      if ((fds[1].revents & POLLIN) != 0) {
        (void)::read(arrival, &count, sizeof count);
      }
    }
    return fds[0].revents != 0;
  }
  // A datagram with the next unit.
  void deliver(std::vector<std::uint8_t> unit) {
    {
      std::lock_guard lock(units_mutex);
      units.push_back(std::move(unit));
    }
    const std::uint64_t one = 1;
    (void)::write(arrival, &one, sizeof one);
  }
  // The input channel: while `congested` (more than 160 bytes buffered)
  // pointer moves are held back and other messages still go.
  std::atomic<bool> congested{false};
  std::mutex sent_mutex;
  std::vector<input_protocol::InputEvent> sent;
  expected<bool, PeerCode> send_input(std::span<const std::uint8_t> bytes) override {
    auto event = input_protocol::decode_input_event(bytes);
    if (!event) {
      return make_unexpected(PeerCode::Description);
    }
    if (congested.load() && std::holds_alternative<input_protocol::PointerMove>(*event)) {
      return false;
    }
    std::lock_guard lock(sent_mutex);
    sent.push_back(*event);
    return true;
  }
  // The host's clipboard side: the chunks it was sent, the acknowledgements
  // it gives.
  std::vector<std::vector<std::uint8_t>> chunks;
  std::deque<std::uint32_t> acks;
  expected<std::optional<std::uint32_t>, PeerCode> next_clipboard_ack() override {
    std::lock_guard lock(sent_mutex);
    if (acks.empty()) {
      return std::optional<std::uint32_t>();
    }
    const std::uint32_t id = acks.front();
    acks.pop_front();
    return std::optional<std::uint32_t>(id);
  }
  expected<bool, PeerCode> send_cursor_message(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(sent_mutex);
    chunks.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  // The data saver as the host was last told it.
  std::atomic<bool> saver{false};
  PeerCode set_data_saver(bool on) override {
    saver.store(on);
    return PeerCode::Ok;
  }
  // The transfer channels: with `take_transfer` every control message the
  // session has waiting is taken (as sent), else none (no room).
  std::atomic<bool> take_transfer{false};
  PeerCode drain_stream_events(wt::TransferSession& session) override {
    if (const PeerCode c = session.drain_outcomes(); c != PeerCode::Ok) {
      return c;
    }
    while (take_transfer.load() && session.next_control()) {
    }
    return PeerCode::Ok;
  }
};

// The service as the remote watch sees it: the session stays active.
class ActiveService final : public ViewerServices {
 public:
  std::atomic<bool> state{true};  // active, else ended
  // A session it creates, and a status query that throws (once).
  std::optional<std::string> created;
  std::atomic<bool> status_throws{false};
  std::mutex ended_mutex;
  std::vector<std::string> ended;
  template <class T>
  using Answer = expected<T, cc::ApiError>;
  std::optional<std::string> guest_code() const override { return std::nullopt; }
  std::string origin() const override { return "https://service.test/"; }
  Answer<std::string> create_session(std::string_view, const std::vector<std::string>&) override {
    if (created) {
      return *created;
    }
    return make_unexpected(cc::ApiError::transport());
  }
  Answer<cc::SessionStatus> get_session_status(std::string_view) override {
    if (status_throws.exchange(false)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    cc::SessionStatus s;
    s.session_id = "s-1";
    s.target_device_id = "dev-1";
    s.state = state.load() ? "active" : "ended";
    s.version = 1;
    return s;
  }
  Answer<std::optional<std::string>> get_session_decline(std::string_view) override {
    return std::optional<std::string>();
  }
  Answer<std::optional<std::string>> get_guest_host() override {
    return std::optional<std::string>();
  }
  Answer<cc::Exchange> open_signaling_exchange(std::string_view, std::string_view,
                                               std::string_view) override {
    return make_unexpected(cc::ApiError::transport());
  }
  Answer<cc::IceConfiguration> get_session_ice(std::string_view) override {
    return make_unexpected(cc::ApiError::transport());
  }
  Answer<cc::Exchange> post_signaling_offer(std::string_view, std::string_view) override {
    return make_unexpected(cc::ApiError::transport());
  }
  Answer<cc::Exchange> get_signaling_exchange(std::string_view) override {
    return make_unexpected(cc::ApiError::transport());
  }
  void end_session(std::string_view id, std::optional<cc::RelayEndReason>) override {
    std::lock_guard lock(ended_mutex);
    ended.emplace_back(id);
  }
  void end_session_plain(std::string_view) override {}
  Answer<std::vector<cc::RemoteDevice>> list_devices_page() override {
    return std::vector<cc::RemoteDevice>();
  }
  Answer<std::string> reconnect_by_code() override {
    return make_unexpected(cc::ApiError::transport());
  }
  bool can_reconnect_by_code() const override { return false; }
};

// A session with the scripted peer: no sound worker and no clipboard of
// this computer's own.
ViewerSessionParams scripted_params(
    std::shared_ptr<ActiveService> services = std::make_shared<ActiveService>()) {
  ViewerSessionParams params;
  params.target_device_id = "dev-1";
  params.peer_name = "remote";
  params.hub = ViewerShared::create();
  params.services = std::move(services);
  params.env.media_worker = false;
  params.env.open_clipboard = [] { return std::unique_ptr<input_protocol::ClipboardProvider>(); };
  return params;
}

TEST(ViewerSessionLoop, UnitsBecomePicturesAndTheSupportersStopEndsTheLoop) {
  ScriptedPeer peer;
  testing::OpenH264Encoder enc({.width = 320, .height = 240, .bitrate = 1'000'000});
  for (int i = 0; i < 20; ++i) {
    std::vector<std::uint8_t> y(320 * 240, static_cast<std::uint8_t>(40 + i * 8));
    std::vector<std::uint8_t> u(160 * 120, 128), v(160 * 120, 128);
    peer.units.push_back(enc.encode(y.data(), u.data(), v.data(), i == 0));
  }
  ViewerSessionParams params = scripted_params();
  auto hub = params.hub;
  auto stop = params.stop;

  std::thread stopper([&] {
    // The pictures come from the decoder's thread; the loop's next pass
    // after the first one sets the session's status.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      const auto p = hub->latest_picture();
      if (p && p->sequence >= 20 && hub->snapshot_state().active_session) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    const ViewerState s = hub->snapshot_state();
    EXPECT_TRUE(s.active_session);
    if (s.active_session) {
      EXPECT_EQ(s.active_session->phase, ConnectPhase::Connected);
      EXPECT_TRUE(s.active_session->status.starts_with("Bağlandı")) << s.active_session->status;
    }
    const auto p = hub->latest_picture();
    EXPECT_TRUE(p);
    if (p) {
      EXPECT_EQ(p->sequence, 20u);
      EXPECT_EQ(p->width, 320u);
      EXPECT_EQ(p->height, 240u);
    }
    stop->store(true);
  });
  SessionLoopFlags flags;
  const auto started = std::chrono::steady_clock::now();
  auto result = run_session_loop(params, "s-1", peer, false, 1, nullptr, flags);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_TRUE(flags.session_ran);
  EXPECT_GT(peer.drives, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), viewer_text::kConnectionClosed);
  EXPECT_FALSE(hub->latest_picture()) << "the picture is reset at the end";
}

// The recording's audio-video clock gets the newest video time after a pass
// that took units, only while the peer is open and the clock was announced.
TEST(ViewerSessionLoop, TheAudioVideoClockFollowsTheNewestVideoTime) {
  struct Case {
    bool units_came, open, avclock;
    std::optional<std::uint32_t> time, expected;
  };
  const std::vector<Case> cases = {
      {true, true, true, 90000, 90000},
      {false, true, true, 90000, std::nullopt},
      {true, false, true, 90000, std::nullopt},
      {true, true, false, 90000, std::nullopt},
      {true, true, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer;
    peer.open = c.open;
    peer.flags.avclock_active = c.avclock;
    peer.video_time = c.time;
    EXPECT_EQ(video_clock_sample(peer, c.units_came), c.expected)
        << c.units_came << c.open << c.avclock;
  }
}

// The loop itself feeds the clock: while units come from an open peer that
// announced the clock, each pass that took some hands on the newest video
// time; without the announcement nothing is handed on.
TEST(ViewerSessionLoop, PassesThatTakeUnitsFeedTheAudioVideoClock) {
  for (const bool avclock : {true, false}) {
    ScriptedPeer peer;
    peer.flags.avclock_active = avclock;
    peer.video_time = 270000;
    testing::OpenH264Encoder enc({.width = 160, .height = 120, .bitrate = 500'000});
    for (int i = 0; i < 10; ++i) {
      std::vector<std::uint8_t> y(160 * 120, static_cast<std::uint8_t>(40 + i * 16));
      std::vector<std::uint8_t> u(80 * 60, 128), v(80 * 60, 128);
      peer.units.push_back(enc.encode(y.data(), u.data(), v.data(), i == 0));
    }
    ViewerSessionParams params = scripted_params();
    std::mutex clock_mutex;
    std::vector<std::uint32_t> clock;
    params.env.video_clock = [&](std::uint32_t t) {
      std::lock_guard lock(clock_mutex);
      clock.push_back(t);
    };
    auto hub = params.hub;
    auto stop = params.stop;
    std::thread stopper([&] {
      // Every unit decoded: every unit was taken by then.
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < end) {
        if (const auto p = hub->latest_picture(); p && p->sequence >= 10) {
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
      stop->store(true);
    });
    SessionLoopFlags flags;
    auto result = run_session_loop(params, "s-1", peer, false, 1, nullptr, flags);
    stopper.join();
    EXPECT_FALSE(result) << "the supporter's stop ends the loop";
    EXPECT_TRUE(peer.units.empty()) << avclock;
    std::lock_guard lock(clock_mutex);
    if (avclock) {
      EXPECT_GE(clock.size(), 1u);
      EXPECT_LE(clock.size(), 10u) << "one time per pass that took units";
      EXPECT_EQ(std::count(clock.begin(), clock.end(), 270000u),
                static_cast<std::ptrdiff_t>(clock.size()));
    } else {
      EXPECT_TRUE(clock.empty());
    }
  }
}

// A decoder thread that cannot be started ends the loop with an error (the
// remote watch joined), never with an exception out of the session flow.
TEST(ViewerSessionLoop, ADecoderThreadThatCannotStartEndsTheLoopWithAnError) {
  ScriptedPeer peer;
  ViewerSessionParams params;
  params.target_device_id = "dev-1";
  params.peer_name = "remote";
  params.hub = ViewerShared::create();
  params.services = std::make_shared<ActiveService>();
  params.env.media_worker = false;
  params.env.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  SessionLoopFlags flags;
  auto result = run_session_loop(params, "s-1", peer, false, 1, nullptr, flags);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_peer(PeerCode::Resources));
  EXPECT_FALSE(flags.session_ran);
}

// What escapes a connect flow ends it like a failure: the wrapper still
// tells the service that the session ended and shows the end.
TEST(ViewerSessionWrapper, AFlowThatThrowsStillEndsTheSessionAtTheService) {
  auto service = std::make_shared<ActiveService>();
  service->created = "s-9";
  service->status_throws = true;
  ViewerSessionParams params;
  params.target_device_id = "dev-1";
  params.peer_name = "remote";
  params.hub = ViewerShared::create();
  params.services = service;
  params.env.media_worker = false;
  run_power_reconnect(params);
  {
    std::lock_guard lock(service->ended_mutex);
    EXPECT_EQ(service->ended, std::vector<std::string>{"s-9"});
  }
  const ViewerState s = params.hub->snapshot_state();
  ASSERT_TRUE(s.active_session);
  EXPECT_EQ(s.active_session->phase, ConnectPhase::Ended);
}

// The host ends the session (the remote watch sees it within its 2 s) or
// the peer fails: the loop ends with that reason.
TEST(ViewerSessionLoop, TheHostsEndAndAPeerFailureEndTheLoop) {
  for (const bool host_ends : {true, false}) {
    SCOPED_TRACE(host_ends);
    ScriptedPeer peer;
    auto service = std::make_shared<ActiveService>();
    ViewerSessionParams params = scripted_params(service);
    std::thread ender([&] {
      std::this_thread::sleep_for(300ms);
      if (host_ends) {
        service->state.store(false);
      } else {
        peer.fail.store(true);
      }
    });
    SessionLoopFlags flags;
    const auto started = std::chrono::steady_clock::now();
    auto result = run_session_loop(params, "s-1", peer, false, 1, nullptr, flags);
    ender.join();
    ASSERT_FALSE(result);
    if (host_ends) {
      EXPECT_EQ(result.error().text(), viewer_text::kRemoteClosed);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    } else {
      EXPECT_TRUE(result.error().is_peer(PeerCode::Network));
    }
  }
}

// With the input channel congested, 250 pointer moves leave one held move
// (the latest); a key pressed after them waits for it, and once the channel
// drains the held move goes first, then the key.
TEST(ViewerSessionLoop, PointerMovesAreHeldBackWhileTheInputChannelIsCongested) {
  using input_protocol::InputEvent;
  using input_protocol::KeyEvent;
  using input_protocol::PointerMove;
  ScriptedPeer peer;
  peer.congested.store(true);
  ViewerSessionParams params = scripted_params();
  auto hub = params.hub;
  auto stop = params.stop;
  const auto sent = [&] {
    std::lock_guard lock(peer.sent_mutex);
    return peer.sent;
  };
  const auto wait_for = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    return done();
  };
  std::thread gui([&] {
    // The loop takes input once it has installed its sender.
    EXPECT_TRUE(wait_for([&] {
      hub->send_input(PointerMove{0, 0});
      return !hub->take_pending_input();
    }));
    for (std::uint16_t i = 1; i <= 250; ++i) {
      hub->send_input(PointerMove{i, static_cast<std::uint16_t>(i / 2)});
    }
    hub->send_input(KeyEvent{true, 30});
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(sent().empty()) << "nothing passes the held move";
    peer.congested.store(false);
    EXPECT_TRUE(wait_for([&] { return sent().size() >= 2; }));
    std::this_thread::sleep_for(100ms);
    stop->store(true);
  });
  SessionLoopFlags flags;
  auto result = run_session_loop(params, "s-1", peer, true, 1, nullptr, flags);
  gui.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(sent(), (std::vector<InputEvent>{PointerMove{250, 125}, KeyEvent{true, 30}}));
}

// The supporter's clipboard text goes out in 16 KiB chunks that reassemble
// to the text; input waits for the host's acknowledgement of that transfer
// and goes once it arrives.
TEST(ViewerSessionLoop, ClipboardChunksGoOutAndInputWaitsForTheirAcknowledgement) {
  using input_protocol::InputEvent;
  using input_protocol::KeyEvent;
  ScriptedPeer peer;
  peer.flags.clipboard_active = true;
  ViewerSessionParams params = scripted_params();
  auto hub = params.hub;
  auto stop = params.stop;
  const auto locked = [&](auto read) {
    std::lock_guard lock(peer.sent_mutex);
    return read();
  };
  const auto wait_for = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    return done();
  };
  std::string text(40'000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 97) {
    text[i] = '\n';
  }
  std::thread gui([&] {
    EXPECT_TRUE(wait_for([&] {
      hub->send_input(KeyEvent{false, 1});
      return !hub->take_pending_input();
    }));
    EXPECT_TRUE(wait_for([&] { return locked([&] { return !peer.sent.empty(); }); }));
    locked([&] { peer.sent.clear(); });
    hub->with_clipboard([&](ClipboardBlock& b) {
      b.outgoing_text = text;
      b.write_allowed = true;
      b.sync_changed = true;
    });
    EXPECT_TRUE(wait_for([&] { return locked([&] { return peer.chunks.size() == 3; }); }));
    hub->send_input(KeyEvent{true, 30});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(locked([&] { return peer.sent.empty(); })) << "input waits for the ack";
    // The transfer's id, from its first chunk.
    const auto first =
        input_protocol::decode_clipboard_message(locked([&] { return peer.chunks.front(); }));
    ASSERT_TRUE(first && std::holds_alternative<input_protocol::ClipboardChunk>(*first));
    locked([&] {
      peer.acks.push_back(std::get<input_protocol::ClipboardChunk>(*first).transfer_id);
      return 0;
    });
    EXPECT_TRUE(wait_for([&] { return locked([&] { return !peer.sent.empty(); }); }));
    stop->store(true);
  });
  SessionLoopFlags flags;
  auto result = run_session_loop(params, "s-1", peer, true, 1, nullptr, flags);
  gui.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(peer.sent, (std::vector<InputEvent>{KeyEvent{true, 30}}));
  input_protocol::Reassembly state;
  std::optional<std::string> joined;
  for (const auto& c : peer.chunks) {
    auto message = input_protocol::decode_clipboard_message(c);
    ASSERT_TRUE(message);
    EXPECT_LE(c.size(), input_protocol::kMaxClipboardChunk + 16);
    auto r = input_protocol::reassemble_clipboard_chunk(state, *message);
    if (auto* done = std::get_if<input_protocol::ClipboardComplete>(&r)) {
      joined = done->text;
    }
  }
  EXPECT_EQ(joined, text);
}

class RecordingPeer final : public test::QuietViewerPeer {
 public:
  wt::FeatureFlags features() const override {
    wt::FeatureFlags f;
    f.recording_active = true;
    return f;
  }
  expected<wt::PeerStatus, PeerCode> drive_io() override {
    wt::PeerStatus s;
    s.connected = true;
    s.path_kind = wt::PathKind::Direct;
    return s;
  }
  PeerCode poll_events() override {
    ++key_requests;
    return PeerCode::Ok;
  }
  audio::AudioChannel& audio_channel() override { return link.viewer(); }
  std::atomic<int> key_requests{0};
  // Only the recording notice; the test answers for the host.
  audio::MemoryAudioLink link{audio::AudioFeatures{false, false, true}};
};

// A recording's file starts at a key frame, and a still screen sends none:
// once the host has confirmed the notice and the recording begins, the
// loop asks for one (once), not before.
TEST(ViewerSessionLoop, ARecordingThatBeginsAsksForAKeyFrame) {
  testing::TempDir dir("ostrel-loop-rec");
  testing::ScopedVariable home("HOME", dir.path().string());
  testing::ScopedVariable path("PATH", (dir / "no-tools").string());
  RecordingPeer peer;
  ViewerSessionParams params = scripted_params();
  params.env.media_worker = true;
  auto hub = params.hub;
  auto stop = params.stop;
  std::thread gui([&] {
    const auto wait_for = [](auto done) {
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!done() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
      }
      return done();
    };
    EXPECT_TRUE(wait_for([&] { return hub->audio()->snapshot().remote_rec; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.key_requests.load(), 0) << "no key frame asked for before a recording";
    hub->audio()->push_command(audio::AudioCommand{audio::AudioCommand::SetRecording, true, 0.0f});
    // The host shows its notice as soon as the supporter says it records.
    bool asked = false;
    EXPECT_TRUE(wait_for([&] {
      if (auto m = peer.link.host().next_event(); !asked && m && *m) {
        const auto* r = std::get_if<audio::RecordingState>(&**m);
        asked = r != nullptr && r->on;
      }
      return asked;
    }));
    EXPECT_TRUE(peer.link.host().send(audio::NoticeAnswer{true}).value_or(false));
    EXPECT_TRUE(wait_for([&] {
      return hub->audio()->snapshot().status == audio::RecordingStatus::Recording;
    })) << hub->audio()->snapshot().status_text.value_or("");
    EXPECT_TRUE(wait_for([&] { return peer.key_requests.load() >= 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.key_requests.load(), 1) << "asked for once";
    stop->store(true);
  });
  SessionLoopFlags flags;
  auto result = run_session_loop(params, "s-1", peer, false, 1, nullptr, flags);
  gui.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), viewer_text::kConnectionClosed);
}

// Once the first picture is shown and nothing came or went for half a
// second, the loop no longer runs its fixed 4 ms pass: it sleeps up to
// 100 ms, and an input event of the GUI or a datagram ends the sleep at
// once; the unit the datagram brings reaches the decoder in that pass.
TEST(ViewerSessionLoop, AnIdleSessionSleepsUntilInputOrADatagramComes) {
  using input_protocol::InputEvent;
  using input_protocol::KeyEvent;
  ScriptedPeer peer;
  peer.waits = true;
  testing::OpenH264Encoder enc({.width = 320, .height = 240, .bitrate = 1'000'000});
  std::vector<std::vector<std::uint8_t>> stream;
  for (int i = 0; i < 2; ++i) {
    std::vector<std::uint8_t> y(320 * 240, static_cast<std::uint8_t>(60 + i * 80));
    std::vector<std::uint8_t> u(160 * 120, 128), v(160 * 120, 128);
    stream.push_back(enc.encode(y.data(), u.data(), v.data(), i == 0));
  }
  peer.units.push_back(stream[0]);
  ViewerSessionParams params = scripted_params();
  std::atomic<int> fixed_sleeps{0};
  params.env.sleep = [&](std::chrono::nanoseconds d) {
    ++fixed_sleeps;
    std::this_thread::sleep_for(d);
  };
  auto hub = params.hub;
  auto stop = params.stop;
  const auto sent = [&] {
    std::lock_guard lock(peer.sent_mutex);
    return peer.sent;
  };
  const auto eventually = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    return done();
  };
  const auto sequence = [&] {
    const auto p = hub->latest_picture();
    return p ? p->sequence : 0;
  };
  std::thread gui([&] {
    EXPECT_TRUE(eventually([&] { return sequence() >= 1; }));
    // Idle: the waits begin.
    EXPECT_TRUE(eventually([&] { return peer.waits_made.load() > 0; }));
    EXPECT_GE(peer.longest_limit_ms.load(), 90);
    const int sleeps = fixed_sleeps.load(), waits = peer.waits_made.load();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(fixed_sleeps.load(), sleeps) << "no fixed pass while idle";
    EXPECT_LE(peer.waits_made.load() - waits, 12) << "about one wait per 100 ms, not per 4 ms";
    // The GUI's input wakes it.
    int woken = peer.waits_woken.load();
    hub->send_input(KeyEvent{true, 30});
    EXPECT_TRUE(eventually([&] { return sent().size() == 1; }));
    EXPECT_GT(peer.waits_woken.load(), woken);
    // Idle again after the input's half second; then a datagram with a unit.
    const int after_input = peer.waits_made.load();
    EXPECT_TRUE(eventually([&] { return peer.waits_made.load() > after_input + 1; }));
    woken = peer.waits_woken.load();
    peer.deliver(stream[1]);
    EXPECT_TRUE(eventually([&] { return sequence() >= 2; }));
    EXPECT_GT(peer.waits_woken.load(), woken);
    stop->store(true);
  });
  SessionLoopFlags flags;
  auto result = run_session_loop(params, "s-1", peer, true, 1, nullptr, flags);
  gui.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), viewer_text::kConnectionClosed);
  EXPECT_EQ(sent(), (std::vector<InputEvent>{KeyEvent{true, 30}}));
}

// Whatever the GUI hands an idle session ends the loop's wait at once (the
// wait ends on the loop's wake-up, not on its 100 ms limit), and the pass
// that follows acts on it: one row per hand-over, each on a loop of its own.
TEST(ViewerSessionLoop, EveryHandOverOfTheGuiWakesAnIdleSession) {
  testing::OpenH264Encoder enc({.width = 320, .height = 240, .bitrate = 1'000'000});
  std::vector<std::uint8_t> y(320 * 240, 90), u(160 * 120, 128), v(160 * 120, 128);
  const std::vector<std::uint8_t> key_unit = enc.encode(y.data(), u.data(), v.data(), true);
  struct Row {
    const char* name;
    std::function<void(ViewerShared&, std::atomic<bool>& stop)> hand_over;
    // What the pass after the wake-up did, where the scripted peer shows it.
    std::function<bool(ScriptedPeer&)> acted = nullptr;
  };
  namespace ft = file_transfer;
  const Row rows[] = {
      {"chat message",
       [](ViewerShared& hub, std::atomic<bool>&) {
         EXPECT_EQ(hub.extras()->check_chat_message("merhaba"),
                   session_extras::ChatSendCheck::Queued);
       }},
      {"terminal key",
       [](ViewerShared& hub, std::atomic<bool>&) { hub.extras()->push_terminal_input("l"); }},
      {"terminal open",
       [](ViewerShared& hub, std::atomic<bool>&) {
         hub.extras()->push_terminal_open(session_extras::ShellChoice{});
       }},
      {"port forward",
       [](ViewerShared& hub, std::atomic<bool>&) {
         (void)hub.extras()->request_port_forward(18080, "127.0.0.1", 80);
       }},
      {"tunnel answer",
       [](ViewerShared& hub, std::atomic<bool>&) { hub.extras()->answer_tunnel_request(7, true); }},
      {"print",
       [](ViewerShared& hub, std::atomic<bool>&) { send_power_print_message(hub, "belge.pdf"); }},
      {"file copy",
       [](ViewerShared& hub, std::atomic<bool>&) { request_remote_file(hub, "notlar.txt"); }},
      {"transfer command",
       [](ViewerShared& hub, std::atomic<bool>&) {
         auto table = hub.transfer_table();
         ASSERT_TRUE(table);
         ft::transfer_table_push_command(**table, ft::command::Get{"notlar.txt"});
       }},
      {"audio command",
       [](ViewerShared& hub, std::atomic<bool>&) {
         hub.audio()->push_command(audio::AudioCommand{audio::AudioCommand::SetSoundMuted, true});
       }},
      {"data saver", [](ViewerShared&, std::atomic<bool>&) { set_viewer_data_saver(true); },
       [](ScriptedPeer& peer) { return peer.saver.load(); }},
      {"stop",
       [](ViewerShared& hub, std::atomic<bool>& stop) {
         stop.store(true);
         hub.wake_session();  // as the viewer worker does
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedPeer peer;
    peer.waits = true;
    peer.flags.saver_active = true;
    peer.units.push_back(key_unit);
    ViewerSessionParams params = scripted_params();
    auto hub = params.hub;
    auto stop = params.stop;
    hub->extras()->set_viewer_features({.chat = true, .terminal = true, .tunnel = true});
    hub->attach_transfer_table(std::make_shared<ft::TransferTable>(), false);
    std::atomic<bool> stopped_by_row{false};
    std::thread gui([&] {
      const auto until = [](auto done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(1ms);
        }
        return done();
      };
      // Idle: the first picture shown and the loop in its second wait.
      EXPECT_TRUE(until([&] { return peer.waits_made.load() >= 2; }, 15s));
      const int woken = peer.waits_woken.load();
      const int drives = peer.drives;
      row.hand_over(*hub, *stop);
      stopped_by_row = stop->load();
      EXPECT_TRUE(until([&] { return peer.waits_woken.load() > woken; }, 2s))
          << "the wait ran to its limit";
      if (!stopped_by_row) {
        EXPECT_TRUE(until([&] { return peer.drives > drives; }, 2s));
      }
      if (row.acted) {
        EXPECT_TRUE(until([&] { return row.acted(peer); }, 2s));
      }
      if (!stopped_by_row) {
        // The wake-up was cleared by the wait it ended: later waits do not
        // see it again (a loop that left it unread would spin here).
        const int waits = peer.waits_made.load();
        std::this_thread::sleep_for(300ms);
        EXPECT_LT(peer.waits_made.load() - waits, 30);
      }
      stop->store(true);
    });
    SessionLoopFlags flags;
    auto result = run_session_loop(params, "s-1", peer, true, 1, nullptr, flags);
    gui.join();
    set_viewer_data_saver(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), viewer_text::kConnectionClosed);
  }
}

}  // namespace
}  // namespace ostrel::agent

namespace ostrel::agent {
namespace {

// A transfer with output waiting (its channel takes nothing yet) brings the
// loop back within 0.5 ms, or at once when a datagram or the GUI's wake-up
// comes, and never runs the fixed 4 ms pass meanwhile; once nothing of the
// transfer waits, the loop keeps its own pace again.
TEST(ViewerSessionLoop, ATransferWithWorkComesBackWithinHalfAMillisecond) {
  testing::TempDir dir("ostrel-loop-transfer");
  file_transfer::TransferSessionOptions o;
  o.folder = dir.path();
  o.peer = "host";
  o.session = "s-1";
  o.permission = file_transfer::viewer_transfer_permission(file_transfer::system_shared_clock());
  o.role = file_transfer::SessionRole::Viewer;
  auto transfer = file_transfer::begin_transfer_session(
      std::move(o), std::make_shared<file_transfer::TransferTable>());
  ASSERT_TRUE(transfer);
  // Its first message waits to go.
  ASSERT_TRUE((*transfer)->has_pending_output());
  ScriptedPeer peer;
  peer.waits = true;
  ViewerSessionParams params = scripted_params();
  std::atomic<int> fixed_passes{0};
  params.env.sleep = [&](std::chrono::nanoseconds d) {
    if (d >= 4ms) {
      ++fixed_passes;
    }
    std::this_thread::sleep_for(d);
  };
  auto stop = params.stop;
  const auto until = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    return done();
  };
  std::thread gui([&] {
    EXPECT_TRUE(until([&] { return peer.waits_made.load() >= 200; }));
    EXPECT_EQ(fixed_passes.load(), 0) << "no fixed 4 ms pass while the transfer has work";
    EXPECT_EQ(peer.long_waits.load(), 0) << "every wait at most 0.5 ms";
    // The channel takes what waits: the loop's own pace again (the fixed
    // pass, since no picture was shown yet).
    peer.take_transfer = true;
    EXPECT_TRUE(until([&] { return fixed_passes.load() > 0 || peer.long_waits.load() > 0; }));
    stop->store(true);
  });
  SessionLoopFlags flags;
  auto result = run_session_loop(params, "s-1", peer, true, 1, std::move(*transfer), flags);
  gui.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), viewer_text::kConnectionClosed);
}

}  // namespace
}  // namespace ostrel::agent
