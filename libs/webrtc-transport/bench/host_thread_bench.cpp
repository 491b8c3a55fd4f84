// The host's peer thread's speed goals (run from a Release build without
// sanitizers):
//
// - IdleHostThread: a connected host peer thread without video or
//   transfers, its viewer on another thread, over the real stack on
//   loopback: the thread's CPU time per second of wall time (goal: under
//   0.1 % of one core), and how often it wakes (goal: at most 10 a
//   second). Arg 1 has no handler, so the thread waits for the instants it
//   knows (the stack's timers, the health pings, the permission's end);
//   arg 0 has an input sink that never has anything, which keeps the
//   20 ms bound of a thread with something fed by other threads (what
//   every idle thread did before). Arg 2 has a video source on a still
//   screen that the thread looks at every 4 ms (a source that does not wake
//   it); arg 3 the same source waking the thread when a frame arrives (the
//   capture helper's link does), so the thread waits for its instants, at
//   most 100 ms. Arg 4 has the input sink of arg 0 waking the thread when
//   it stores a notice (the host's input engine does), so it waits as arg 1
//   does. Args 5 to 8 have every handler a host session installs (the
//   video source, files, input, clipboard, transfer, extras and audio),
//   none of which has anything to say: 5 as none of them wakes the thread
//   (each is looked at every 20 ms), 6 as every one wakes it (the thread
//   waits for its instants, at most 100 ms with the video source); 7 and 8
//   the same without the video source (a session without the screen).
//   Arg 9 is arg 6 with a source that gives its next instant, a settings
//   push every 250 ms as the host's source does, instead of the 100 ms
//   bound.
//   BarePollLoop is the floor beneath it on
//   the same machine: a thread that only waits 10 ms at a time on a UDP
//   socket.
// - Round: one round of the thread on the scripted stack with a video
//   source, without a frame and with a 1080p access unit (60 KB delta,
//   200 KB key) written each round; the difference is what the round adds
//   to the frame beside the stack's own packetize-and-protect time (goal:
//   under 100 us; the stack's own figure is bench_rtc_media's).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../src/peer_driver.hpp"
#include "../tests/media_fixture.hpp"
#include "../tests/real_pair.hpp"
#include "../tests/thread_figures.hpp"
#include "ostrel/audio/audio_channel.hpp"
#include "ostrel/session-extras/channel.hpp"
#include "ostrel/webrtc-transport/health.hpp"
#include "ostrel/webrtc-transport/peer_thread.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;
namespace vf = video_frame;

using bench::measure_idle_thread;

// An input sink to which nothing comes; it takes the thread's wake-up
// when `waking` (the host's input engine does, for its notices).
class QuietInput final : public InputSink {
 public:
  explicit QuietInput(bool waking = false) : waking_(waking) {}
  PeerCode deliver_input(std::span<const std::uint8_t>) override { return PeerCode::Ok; }
  std::optional<std::uint8_t> take_notice() override { return std::nullopt; }
  void set_wake(std::function<void()> wake) override { wake_ = std::move(wake); }
  bool wakes() override { return waking_ && wake_; }

 private:
  bool waking_;
  std::function<void()> wake_;
};

// A source on a still screen: never a frame; it takes the thread's wake-up
// when `waking`, and with `pushes` it has the host's source's own work: a
// settings push every 250 ms, which it gives as its next instant.
class StillSource final : public VideoSource {
 public:
  explicit StillSource(bool waking, bool pushes = false) : waking_(waking), pushes_(pushes) {}
  PeerCode apply_media_settings(const media_policy::MediaPolicy&) override { return PeerCode::Ok; }
  expected<std::optional<vf::VideoFrame>, PeerCode> poll_frame() override {
    if (const auto now = base::system_clock().mono_now(); pushes_ && now >= next_push_) {
      next_push_ = now + 250ms;
    }
    return std::optional<vf::VideoFrame>();
  }
  std::optional<base::MonoTime> next_due() override {
    return pushes_ ? std::optional(next_push_) : std::nullopt;
  }
  void set_gop(bool) override {}
  void want_key_frame() override {}
  void set_cursor_enabled(bool) override {}
  void set_high_profile_allowed(bool) override {}
  void set_hevc(bool) override {}
  std::vector<Bytes> take_cursor_messages() override { return {}; }
  void resend_cursor_image() override {}
  void set_view_size(std::optional<ViewSize>) override {}
  void set_full_quality(bool) override {}
  bool is_paused() override { return false; }
  bool take_pipeline_restored() override { return false; }
  void set_wake(std::function<void()> wake) override { wake_ = std::move(wake); }
  bool wakes() override { return waking_ && wake_; }

 private:
  bool waking_;
  bool pushes_;
  base::MonoTime next_push_{};
  std::function<void()> wake_;
};

// The other handlers a host session installs, with nothing to say; each
// takes the thread's wake-up when `waking` (as the host's own do once
// their producers call it).
class Waking {
 public:
  explicit Waking(bool waking) : waking_(waking) {}
  void take(std::function<void()> wake) { wake_ = std::move(wake); }
  bool on() const { return waking_ && wake_; }

 private:
  bool waking_;
  std::function<void()> wake_;
};

class QuietFiles final : public FilesHandler {
 public:
  explicit QuietFiles(bool waking) : w_(waking) {}
  PeerCode set_chunk_size(std::uint32_t, std::uint32_t) override { return PeerCode::Ok; }
  PeerCode deliver_files_message(std::span<const std::uint8_t>) override { return PeerCode::Ok; }
  expected<std::optional<Bytes>, PeerCode> next_files_item() override {
    return std::optional<Bytes>();
  }
  void set_wake(std::function<void()> wake) override { w_.take(std::move(wake)); }
  bool wakes() override { return w_.on(); }

 private:
  Waking w_;
};

class QuietClipboard final : public ClipboardSink {
 public:
  explicit QuietClipboard(bool waking) : w_(waking) {}
  PeerCode deliver_clipboard_text(const std::string&) override { return PeerCode::Ok; }
  expected<std::optional<std::string>, PeerCode> poll_local_clipboard() override {
    return std::optional<std::string>();
  }
  void set_wake(std::function<void()> wake) override { w_.take(std::move(wake)); }
  bool wakes() override { return w_.on(); }
  bool has_local_text() override { return false; }

 private:
  Waking w_;
};

class QuietTransfer final : public TransferSession {
 public:
  explicit QuietTransfer(bool waking) : w_(waking) {}
  PeerCode deliver_control(Bytes) override { return PeerCode::Ok; }
  PeerCode deliver_data(Bytes) override { return PeerCode::Ok; }
  std::optional<Bytes> next_control() override { return std::nullopt; }
  void put_back_control(Bytes) override {}
  std::optional<std::span<const std::uint8_t>> next_data_frame() override { return std::nullopt; }
  void data_frame_sent() override {}
  PeerCode drain_outcomes() override { return PeerCode::Ok; }
  bool has_pending_work() override { return false; }
  void set_wake(std::function<void()> wake) override { w_.take(std::move(wake)); }
  bool wakes() override { return w_.on(); }

 private:
  Waking w_;
};

class QuietExtras final : public session_extras::ExtrasHandler {
 public:
  explicit QuietExtras(bool waking) : w_(waking) {}
  void on_features(session_extras::ExtrasFeatures) override {}
  int on_message(session_extras::ExtrasMessage&&) override { return 0; }
  void pump() override {}
  std::optional<session_extras::ExtrasMessage> next_outgoing() override { return std::nullopt; }
  void set_wake(std::function<void()> wake) override { w_.take(std::move(wake)); }
  bool wakes() override { return w_.on(); }

 private:
  Waking w_;
};

class QuietAudio final : public audio::HostAudioStep {
 public:
  explicit QuietAudio(bool waking) : w_(waking) {}
  std::vector<audio::AudioMessage> apply_audio_toggles(audio::AudioFeatures,
                                                       std::vector<audio::AudioMessage>) override {
    return {};
  }
  void set_wake(std::function<void()> wake) override { w_.take(std::move(wake)); }
  bool wakes() override { return w_.on(); }

 private:
  Waking w_;
};

// Every handler the host session installs; each wakes the thread when
// `waking`. With `video` false the host shares no screen (files, input and
// the rest only).
HostHandlers every_handler(bool waking, bool video, bool pushes = false) {
  HostHandlers h;
  if (video) {
    h.video = std::make_unique<StillSource>(waking, pushes);
  }
  h.files = std::make_unique<QuietFiles>(waking);
  h.input = std::make_unique<QuietInput>(waking);
  h.clipboard = std::make_unique<QuietClipboard>(waking);
  h.transfer = std::make_unique<QuietTransfer>(waking);
  h.extras = std::make_unique<QuietExtras>(waking);
  h.audio = std::make_unique<QuietAudio>(waking);
  return h;
}

void BM_IdleHostThread(benchmark::State& state) {
  testing::RealPair pair;
  if (!pair.negotiate() || !pair.drive_until([&] { return pair.channels_open(7, 7); }, 10s)) {
    state.SkipWithError("no connection");
    return;
  }
  HostHandlers handlers;
  const auto arg = state.range(0);
  if (arg == 0 || arg == 4) {
    handlers.input = std::make_unique<QuietInput>(arg == 4);
  } else if (arg == 2 || arg == 3) {
    handlers.video = std::make_unique<StillSource>(arg == 3);
  } else if (arg >= 5 && arg <= 8) {
    handlers = every_handler(arg == 6 || arg == 8, arg <= 6);
  } else if (arg == 9) {
    handlers = every_handler(true, true, true);
  }
  auto handle = spawn_peer_thread(pair.host, std::move(handlers));
  if (!handle) {
    state.SkipWithError("no thread");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread viewer([&] {
    while (!stop && peer_drive_io(pair.viewer)) {
      peer_wait_io(pair.viewer, 5ms);
    }
  });
  measure_idle_thread(state, handle->thread());
  const auto status = peer_status_snapshot(*handle);
  stop = true;
  viewer.join();
  if (!status) {
    state.SkipWithError("the host's thread ended");
  }
  stop_and_join_worker(*handle);
}
BENCHMARK(BM_IdleHostThread)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Arg(6)
    ->Arg(7)
    ->Arg(8)
    ->Arg(9)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(5);

void BM_BarePollLoop(benchmark::State& state) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("no socket");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    ::pthread_setname_np(::pthread_self(), "webrtc-permit");
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  });
  measure_idle_thread(state, waiter);
  stop = true;
  waiter.join();
  ::close(fd);
}
BENCHMARK(BM_BarePollLoop)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// A source that hands out a copy of one 1080p unit as every frame.
class UnitSource final : public VideoSource {
 public:
  explicit UnitSource(vf::Bytes unit, bool key) : unit_(std::move(unit)), key_(key) {}
  PeerCode apply_media_settings(const media_policy::MediaPolicy&) override { return PeerCode::Ok; }
  expected<std::optional<vf::VideoFrame>, PeerCode> poll_frame() override {
    if (!produce) {
      return std::optional<vf::VideoFrame>();
    }
    ++id_;
    const std::uint64_t t = id_ * 33'333'333;
    // Each key frame its own generation, as an encoder set up again; the
    // deltas follow one small key frame.
    const vf::Timing timing{id_, t, t, key_ ? id_ : 1};
    auto f = key_ ? vf::VideoFrame::new_key(vf::Codec::H264, timing, 1920, 1080, unit_)
             : id_ == 1
                 ? vf::VideoFrame::new_key(vf::Codec::H264, timing, 1920, 1080, testing::key_unit())
                 : vf::VideoFrame::new_delta(vf::Codec::H264, timing, 1920, 1080, unit_);
    return std::optional(std::move(*f));
  }
  void set_gop(bool) override {}
  void want_key_frame() override {}
  void set_cursor_enabled(bool) override {}
  void set_high_profile_allowed(bool) override {}
  void set_hevc(bool) override {}
  std::vector<Bytes> take_cursor_messages() override { return {}; }
  void resend_cursor_image() override {}
  void set_view_size(std::optional<ViewSize>) override {}
  void set_full_quality(bool) override {}
  bool is_paused() override { return false; }
  bool take_pipeline_restored() override { return false; }

  bool produce = true;

 private:
  vf::Bytes unit_;
  bool key_;
  std::uint64_t id_ = 0;
};

class RoundFixture : public testing::MediaFixture {
 public:
  void TestBody() override {}
  using MediaFixture::clock;
  using MediaFixture::connected_host;
  using MediaFixture::health;
};

// Answers the host's health pings as a viewer that received every frame.
void answer_pings(rtc::FakeStack& fake, rtc::ChannelId health, std::size_t& seen,
                  std::uint64_t frames) {
  for (; seen < fake.written.size(); ++seen) {
    const auto& w = fake.written[seen];
    if (w.id != health) {
      continue;
    }
    if (auto m = decode_health_message(w.data); m && m->kind == HealthKind::Ping) {
      const auto pong = encode_health_message({HealthKind::Pong, m->sequence, frames});
      fake.receive_message(health, Bytes(pong.begin(), pong.end()));
    }
  }
  if (fake.written.size() > 4096) {
    fake.written.clear();
    seen = 0;
  }
}

void round_bench(benchmark::State& state, std::optional<bool> key) {
  RoundFixture f;
  rtc::FakeStack* fake = nullptr;
  auto slot = f.connected_host(&fake);
  detail::PeerState& p = slot.get()->state();
  vf::Bytes unit;
  if (key) {
    unit = *key ? testing::key_unit(66, 200'000) : testing::delta_unit(60'000);
  }
  HostHandlers handlers;
  auto source = std::make_unique<UnitSource>(unit, key.value_or(false));
  source->produce = key.has_value();
  handlers.video = std::move(source);
  std::atomic<bool> stop{false};
  detail::PeerDriver driver(p, handlers, stop);
  std::size_t seen = 0;
  // A second a round: every frame's send time is over (the policy stays at
  // its start on the scripted stack) and every health ping is answered.
  for (auto _ : state) {
    f.clock.advance(1s);
    fake->pacer["1"] = {f.clock.mono_now(), std::nullopt, 0, 0};
    if (driver.round() != PeerCode::Ok) {
      state.SkipWithError("the round failed");
      return;
    }
    answer_pings(*fake, f.health, seen, p.status.frames_sent);
    fake->video_writes.clear();
  }
  state.counters["frames_per_round"] =
      static_cast<double>(p.status.frames_sent) / static_cast<double>(state.iterations());
}

void BM_Round_NoFrame(benchmark::State& state) {
  round_bench(state, std::nullopt);
}
void BM_Round_1080pDelta(benchmark::State& state) {
  round_bench(state, false);
}
void BM_Round_1080pKey(benchmark::State& state) {
  round_bench(state, true);
}
BENCHMARK(BM_Round_NoFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round_1080pDelta)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round_1080pKey)->Unit(benchmark::kMicrosecond);

// What the source itself spends on a frame (the unit's check and copy).
void BM_FrameConstruction_1080pDelta(benchmark::State& state) {
  UnitSource source(testing::delta_unit(60'000), false);
  for (auto _ : state) {
    auto f = source.poll_frame();
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FrameConstruction_1080pDelta)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel::webrtc_transport
