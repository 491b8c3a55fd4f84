// The host's peer thread: its round on the scripted stack and a virtual
// clock with recording handlers (the source's settings and frames, cursor
// messages and the paused state, the files channel with its budget and
// bucket, the clipboard exchange, input and notices, the extras default,
// the label, the sleep), and the thread itself (spawn, status, stop).

#include "../src/peer_driver.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "media_fixture.hpp"
#include "ostrel/file-protocol/v1/frames.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/session-extras/message.hpp"
#include "recording_handlers.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;
using testing::FrameMaker;
namespace ip = input_protocol;
namespace se = session_extras;
namespace v1 = file_protocol::v1;

class Driver : public testing::MediaFixture {
 protected:
  // A connected host with every handler recording.
  void start(std::vector<std::string> offered = testing::all_offer_lines(), bool video = true) {
    slot = connected_host(&fake, std::move(offered));
    if (video) {
      auto s = std::make_unique<testing::RecordingSource>(source_log);
      source = s.get();
      handlers.video = std::move(s);
    }
    auto f = std::make_unique<testing::RecordingFiles>(log);
    files_handler = f.get();
    handlers.files = std::move(f);
    auto i = std::make_unique<testing::RecordingInput>(log);
    input_sink = i.get();
    handlers.input = std::move(i);
    auto c = std::make_unique<testing::RecordingClipboard>(log);
    clipboard = c.get();
    handlers.clipboard = std::move(c);
    driver.emplace(slot.get()->state(), handlers, stop);
  }
  PeerCode round() { return driver->round(); }
  detail::PeerState& p() { return slot.get()->state(); }
  rtc::ChannelId cursor() { return id_of(*fake, "ostrel-cursor-v1"); }

  rtc::FakeStack* fake = nullptr;
  PeerSlot slot;
  testing::SourceLog source_log;
  testing::HandlerLog log;
  testing::RecordingSource* source = nullptr;
  testing::RecordingFiles* files_handler = nullptr;
  testing::RecordingInput* input_sink = nullptr;
  testing::RecordingClipboard* clipboard = nullptr;
  HostHandlers handlers;
  std::atomic<bool> stop{false};
  std::optional<detail::PeerDriver> driver;
};

TEST_F(Driver, TheSourceIsToldItsSettingsOnceAndOnChange) {
  start();
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(source_log.settings.size(), 1u);
  EXPECT_EQ(source_log.view_sizes, std::vector<std::optional<VideoSource::ViewSize>>{std::nullopt});
  EXPECT_EQ(source_log.gop, std::vector<bool>{true});
  EXPECT_EQ(source_log.full_quality, std::vector<bool>{false});
  EXPECT_EQ(source_log.high_profile, std::vector<bool>{true});
  EXPECT_EQ(source_log.hevc, std::vector<bool>{false});
  EXPECT_EQ(source_log.cursor, std::vector<bool>{true});
  EXPECT_EQ(source_log.cursor_resends, 1);  // the cursor channel opened
  EXPECT_EQ(source_log.polls, 1);
  // Nothing changed: nothing is told again.
  clock.advance(5ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(source_log.settings.size(), 1u);
  EXPECT_EQ(source_log.high_profile.size(), 1u);
  EXPECT_EQ(source_log.cursor_resends, 1);
  // A fast direct path without Wi-Fi gives full quality; the viewer's view
  // size arrives debounced; a key frame wanted reaches the source once.
  p().status.path_kind = PathKind::Direct;
  p().media.low_latency = true;
  fake->receive_message(cursor(),
                        *ip::encode_cursor_channel_message(ip::ViewSizeMessage{1600, 900}));
  p().key_frame_wanted = true;
  clock.advance(5ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(source_log.full_quality.back(), true);
  EXPECT_EQ(source_log.view_sizes.back(), (VideoSource::ViewSize{1600, 900}));
  EXPECT_EQ(source_log.key_frames, 1);
  EXPECT_FALSE(p().key_frame_wanted);
  // The viewer's data saver turns full quality off; HEVC blocked changes set_hevc.
  p().data_saver = true;
  clock.advance(5ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(source_log.full_quality.back(), false);
  // The viewer's key-frame request (a picture loss or a full request)
  // reaches the source in the same round.
  for (const bool fir : {false, true}) {
    fake->events.push_back(rtc::event::KeyFrameRequested{"1", fir});
    clock.advance(5ms);
    ASSERT_EQ(round(), PeerCode::Ok);
  }
  EXPECT_EQ(source_log.key_frames, 3);
  EXPECT_FALSE(p().key_frame_wanted);
  // A failing lease check ends the thread with its code.
  source->settings_code = PeerCode::Permission;
  driver.emplace(p(), handlers, stop);
  EXPECT_EQ(round(), PeerCode::Permission);
}

TEST_F(Driver, FramesAreQueuedPacedAndSent) {
  start();
  FrameMaker frames;
  source->frames.push_back(frames.key());
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(fake->video_writes.size(), 1u);
  EXPECT_EQ(p().status.frames_sent, 1u);
  // The next waits for the stack to have sent the last one.
  source->frames.push_back(frames.delta());
  clock.advance(40ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(fake->video_writes.size(), 1u);
  EXPECT_EQ(driver->frames().size(), 1u);
  fake->pacer["1"] = {clock.mono_now(), std::nullopt, 0, 0};
  clock.advance(40ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(fake->video_writes.size(), 2u);
  // Three deltas wait; a fourth empties the queue, counts a drop and asks
  // for a key frame.
  fake->pacer["1"] = {clock.mono_now() - 1h, std::nullopt, 0, 0};
  for (int i = 0; i < 4; ++i) {
    source->frames.push_back(frames.delta());
    clock.advance(1ms);
    ASSERT_EQ(round(), PeerCode::Ok);
  }
  EXPECT_TRUE(driver->frames().empty());
  EXPECT_EQ(p().status.dropped_frame_count, 1u);
  EXPECT_EQ(source_log.key_frames, 1);
  // A key frame replaces what waits and counts a drop.
  source->frames.push_back(frames.delta());
  ASSERT_EQ(round(), PeerCode::Ok);
  source->frames.push_back(frames.key());
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(driver->frames().size(), 1u);
  EXPECT_EQ(p().status.dropped_frame_count, 2u);
  // The estimator is told the policy's rate twice over while frames flow.
  ASSERT_FALSE(fake->desired_bitrates.empty());
  EXPECT_EQ(fake->desired_bitrates.back().bitrate, 2u * p().status.last_policy->bitrate());
  // A source that closed: SourceStopped; the stop flag: Closed.
  source->poll_code = PeerCode::Closed;
  EXPECT_EQ(round(), PeerCode::SourceStopped);
}

TEST_F(Driver, TheStopFlagEndsTheRound) {
  start();
  stop = true;
  EXPECT_EQ(round(), PeerCode::Closed);
  EXPECT_EQ(source_log.polls, 0);
}

TEST_F(Driver, CursorMessagesKeepOnlyTheNewestPosition) {
  start();
  ASSERT_EQ(round(), PeerCode::Ok);
  const auto before = written_on(*fake, cursor()).size();
  // A full channel: ten positions in one round leave one waiting.
  fake->buffered[cursor()] = 49'152;
  for (std::uint16_t x = 0; x < 10; ++x) {
    source->cursor_messages.push_back(
        *ip::encode_cursor_channel_message(ip::CursorPosition{1, x, 0, true}));
  }
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(driver->cursor_queue().size(), 1u);
  EXPECT_EQ(std::get<ip::CursorPosition>(
                *ip::decode_cursor_channel_message(driver->cursor_queue().front()))
                .x,
            9);
  // Pictures are kept (the newest eight).
  ip::CursorImage image{1, 2, 2, 0, 0, 100, Bytes(16, 1)};
  for (int i = 0; i < 12; ++i) {
    source->cursor_messages.push_back(*ip::encode_cursor_channel_message(image));
  }
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(driver->cursor_queue().size(), 8u);
  // Room again: they go out in order.
  fake->buffered[cursor()] = 0;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_TRUE(driver->cursor_queue().empty());
  EXPECT_EQ(written_on(*fake, cursor()).size(), before + 8);
  // A message the viewer would refuse ends the thread.
  source->cursor_messages.push_back(Bytes{8, 1});
  EXPECT_EQ(round(), PeerCode::Binding);
}

TEST_F(Driver, ThePausedStateGoesOutOnChange) {
  start();
  // Not paused at start: nothing is sent.
  ASSERT_EQ(round(), PeerCode::Ok);
  auto paused_sent = [&] {
    int n = 0;
    for (const auto& m : written_on(*fake, cursor())) {
      n += m.size() == 2 && m[0] == 5;
    }
    return n;
  };
  EXPECT_EQ(paused_sent(), 0);
  source->paused = true;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(paused_sent(), 1);
  EXPECT_TRUE(p().media.controller.controller().state().suspended);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(paused_sent(), 1);
  // A full channel: the change waits and is sent once there is room.
  source->paused = false;
  fake->buffered[cursor()] = 49'152;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(paused_sent(), 1);
  fake->buffered[cursor()] = 0;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(paused_sent(), 2);
  EXPECT_EQ(written_on(*fake, cursor()).back(), (Bytes{5, 0}));
  EXPECT_FALSE(p().media.controller.controller().state().suspended);
  // The pipeline restored: the controller restores towards its peak.
  source->restored = true;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_FALSE(source->restored);
}

TEST_F(Driver, TheFilesChannelBudgetBucketAndMessages) {
  start();
  ASSERT_EQ(round(), PeerCode::Ok);
  // The first budget goes out at once and reaches the handler.
  auto files_sent = written_on(*fake, files);
  ASSERT_EQ(files_sent.size(), 1u);
  auto budget = v1::parse_response_frame(files_sent[0]);
  ASSERT_TRUE(budget);
  const auto b = std::get<v1::response::Budget>(*budget);
  EXPECT_EQ(b.bps, 960'000u);  // no estimate, no video yet: 3/5 of 1,600,000
  EXPECT_EQ(b.chunk_bytes, 6'000u);
  ASSERT_EQ(log.chunk_sizes.size(), 1u);
  EXPECT_EQ(log.chunk_sizes[0], (std::pair<std::uint32_t, std::uint32_t>{6'000, 960'000}));
  // One received message per round.
  fake->receive_message(files, Bytes{'F', 0, '{', '}'});
  fake->receive_message(files, Bytes{'F', 0, '[', ']'});
  clock.advance(10ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(log.files_delivered.size(), 1u);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(log.files_delivered.size(), 2u);
  // A data frame waits for its tokens (120 bytes a millisecond) and counts
  // as throttled meanwhile.
  files_handler->outgoing.push_back(*v1::encode_data_frame(1, 0, Bytes(4'000, 7)));
  const auto before = written_on(*fake, files).size();
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, files).size(), before);
  EXPECT_EQ(p().status.files_throttled, 1u);
  for (int i = 0; i < 5 && written_on(*fake, files).size() == before; ++i) {
    clock.advance(10ms);
    ASSERT_EQ(round(), PeerCode::Ok);
  }
  EXPECT_EQ(written_on(*fake, files).size(), before + 1);
  EXPECT_GE(p().status.files_throttled, 3u);
  // A new budget waits until 500 ms after the last announcement.
  const auto announced = written_on(*fake, files).size();
  ASSERT_EQ(p().media.apply_estimate(2'000'000, clock.mono_now()), PeerCode::Ok);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, files).size(), announced);
  clock.advance(500ms);
  ASSERT_EQ(p().media.apply_estimate(2'000'000, clock.mono_now()), PeerCode::Ok);
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(written_on(*fake, files).size(), announced + 1);
  EXPECT_EQ(
      std::get<v1::response::Budget>(*v1::parse_response_frame(written_on(*fake, files).back()))
          .bps,
      1'200'000u);
  // A fall to 0 (the video is busy beside it) goes out at once.
  FrameMaker frames;
  source->frames.push_back(frames.key());
  clock.advance(10ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(
      std::get<v1::response::Budget>(*v1::parse_response_frame(written_on(*fake, files).back()))
          .bps,
      0u);
  EXPECT_EQ(log.chunk_sizes.back().second, 0u);
  // A handler's failure ends the thread.
  files_handler->deliver_code = PeerCode::Resources;
  fake->receive_message(files, Bytes{'F', 0, '{', '}'});
  EXPECT_EQ(round(), PeerCode::Resources);
}

// While nothing has come from the viewer for 300 ms (a cut link), a new
// budget is not announced, not even a fall to 0; it goes out once the viewer
// is heard again.
TEST_F(Driver, NoBudgetAnnouncementWhileTheViewerIsSilent) {
  start();
  ASSERT_EQ(round(), PeerCode::Ok);
  const auto announced = written_on(*fake, files).size();
  ASSERT_EQ(announced, 1u);
  p().media.on_datagram(clock.mono_now());
  clock.advance(300ms);
  ASSERT_EQ(p().media.apply_estimate(2'000'000, clock.mono_now()), PeerCode::Ok);
  clock.advance(500ms);
  ASSERT_EQ(p().media.apply_estimate(2'000'000, clock.mono_now()), PeerCode::Ok);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, files).size(), announced);
  FrameMaker frames;
  source->frames.push_back(frames.key());
  clock.advance(10ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, files).size(), announced);
  // Heard again: the budget of now goes out.
  p().media.on_datagram(clock.mono_now());
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(written_on(*fake, files).size(), announced + 1);
}

// A budget announcement held back by the viewer's silence waits for the
// next datagram, which ends the thread's wait anyway: the thread does not
// look every 20 ms meanwhile. Heard again, its interval counts.
TEST_F(Driver, ABudgetHeldBackBySilenceDoesNotShortenTheWait) {
  start(testing::all_offer_lines(), false);
  files_handler->wakeup.waking = true;
  files_handler->wakeup.wake = [] {};
  input_sink->waking = true;
  input_sink->wake = [] {};
  clipboard->wakeup.waking = true;
  clipboard->wakeup.wake = [] {};
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(written_on(*fake, files).size(), 1u);
  ASSERT_FALSE(driver->polls_every_round());
  p().media.on_datagram(clock.mono_now());
  clock.advance(600ms);
  ASSERT_EQ(p().media.apply_estimate(2'000'000, clock.mono_now()), PeerCode::Ok);
  p().next_timeout = clock.mono_now() + 5s;
  ASSERT_TRUE(p().health);
  ASSERT_GT(p().health->next_due(), clock.mono_now() + 100ms);
  // Silent for 600 ms: the changed budget waits for the viewer.
  EXPECT_GT(driver->sleep_time(), 20ms);
  // Heard: the announcement's interval is over, so the thread looks soon.
  p().media.on_datagram(clock.mono_now());
  EXPECT_EQ(driver->sleep_time(), 20ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, files).size(), 2u);
}

TEST_F(Driver, WithoutAFilesHandlerOneDefaultMessageGoesOut) {
  start();
  handlers.files.reset();
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(round(), PeerCode::Ok);
  auto sent = written_on(*fake, files);
  ASSERT_EQ(sent.size(), 2u);  // the budget and the default
  auto ready = v1::parse_response_frame(sent[1]);
  ASSERT_TRUE(ready);
  EXPECT_EQ(std::get<v1::response::Ready>(*ready),
            (v1::response::Ready{false, false, 1, v1::kReadyChunkBytes}));
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, files).size(), 2u);
}

TEST_F(Driver, TheClipboardExchange) {
  start();
  const auto c = cursor();
  // A text from the viewer is delivered and acknowledged.
  fake->receive_message(c, (*ip::split_clipboard_text(77, "von drüben"))[0]);
  clipboard->local.push_back("first");
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(log.clipboard_delivered, std::vector<std::string>{"von drüben"});
  auto sent = written_on(*fake, c);
  std::vector<ip::ClipboardMessage> clip;
  for (const auto& m : sent) {
    if (auto d = ip::decode_clipboard_message(m)) {
      clip.push_back(*d);
    }
  }
  ASSERT_EQ(clip.size(), 2u);
  EXPECT_EQ(clip[0], ip::ClipboardMessage(ip::ClipboardId{77}));
  EXPECT_EQ(std::get<ip::ClipboardChunk>(clip[1]).transfer_id, 1u);
  // The local clipboard is polled every 250 ms; the next text gets id 2.
  clipboard->local.push_back(std::string(40'000, 'x'));  // three chunks
  clock.advance(100ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(clipboard->polls, 1);
  // While chunks of it wait, no poll.
  fake->buffered[c] = 49'152;
  clock.advance(200ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(clipboard->polls, 2);
  EXPECT_EQ(driver->clipboard().chunks.size(), 3u);
  clock.advance(300ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(clipboard->polls, 2);
  fake->buffered[c] = 0;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_TRUE(driver->clipboard().chunks.empty());
  std::uint32_t last_id = 0;
  for (const auto& m : written_on(*fake, c)) {
    if (auto d = ip::decode_clipboard_message(m)) {
      if (auto* chunk = std::get_if<ip::ClipboardChunk>(&*d)) {
        last_id = chunk->transfer_id;
      }
    }
  }
  EXPECT_EQ(last_id, 2u);
  EXPECT_EQ(driver->clipboard().next_transfer_id, 3u);
  // A viewer that keeps sending texts while it reads nothing of the cursor
  // channel: at most 64 acknowledgements wait, the next text ends the thread.
  fake->buffered[c] = 49'152;
  std::uint32_t id = 100;
  for (int r = 0; r < 16; ++r) {
    for (int i = 0; i < 4; ++i) {
      fake->receive_message(c, (*ip::split_clipboard_text(id++, "t"))[0]);
    }
    clock.advance(5ms);
    ASSERT_EQ(round(), PeerCode::Ok) << r;
  }
  EXPECT_EQ(driver->clipboard().acks.size(), 64u);
  fake->receive_message(c, (*ip::split_clipboard_text(id++, "t"))[0]);
  clock.advance(5ms);
  EXPECT_EQ(round(), PeerCode::Resources);
}

TEST_F(Driver, InputNoticesAndTheExtrasDefault) {
  start();
  for (int i = 0; i < 70; ++i) {
    fake->receive_message(input, Bytes{1, 0, 1, 0, 2, 0, 0});
  }
  input_sink->notice = 4;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(log.input_delivered.size(), 64u);
  EXPECT_EQ(written_on(*fake, cursor()).back(), (Bytes{8, 4}));
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(log.input_delivered.size(), 70u);
  // Without an extras handler a tunnel request is refused.
  const auto extras = id_of(*fake, "x-ostrel-extras");
  const auto request = *se::encode_extras_message(se::TunnelOpen{5, 22, "localhost"});
  fake->receive_message(extras, Bytes(request.begin(), request.end()));
  ASSERT_EQ(round(), PeerCode::Ok);
  const auto answer = written_on(*fake, extras);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0], (Bytes{9, 0, 5, 2}));
  // The input sink's failure ends the thread.
  input_sink->code = PeerCode::Permission;
  fake->receive_message(input, Bytes{1, 0, 1, 0, 2, 0, 0});
  EXPECT_EQ(round(), PeerCode::Permission);
}

TEST_F(Driver, TheHostLabelFollowsTheCursorChannel) {
  start();
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_TRUE(ip::host_label_enabled());
  ASSERT_TRUE(ip::set_pending_host_label("Etiket 1"));
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, cursor()).back(),
            *ip::encode_cursor_channel_message(ip::HostLabel{"Etiket 1"}));
  EXPECT_FALSE(ip::take_pending_host_label());
  // A full channel puts the label back.
  ASSERT_TRUE(ip::set_pending_host_label("Etiket 2"));
  fake->buffered[cursor()] = 49'152;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(ip::take_pending_host_label(), "Etiket 2");
  // So does a write the stack does not take.
  ASSERT_TRUE(ip::set_pending_host_label("Etiket 3"));
  fake->buffered[cursor()] = 0;
  const auto writes = fake->written.size();
  fake->write_results = {rtc::WriteResult::NotTaken};
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_TRUE(fake->write_results.empty());
  EXPECT_EQ(fake->written.size(), writes);
  EXPECT_EQ(ip::take_pending_host_label(), "Etiket 3");
  // Without print the flag is cleared.
  driver.reset();
  slot.close();
  handlers = {};
  start({std::string(attr::kCursor)});
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_FALSE(ip::host_label_enabled());
}

// A pass that gave the stack no time (no datagram, no timer due) tells it
// the time only just before the round's first write, so that the data
// channels' timers that write starts count from then; a round that writes
// nothing leaves the stack alone, and a pass that fed a timer owes nothing.
TEST_F(Driver, TheStackIsToldTheTimeBeforeTheFirstWriteOnly) {
  start({}, false);
  fake->timeout.reset();
  ASSERT_EQ(round(), PeerCode::Ok);
  clock.advance(10ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  fake->times_given.clear();
  struct Case {
    const char* what;
    bool timer_due;
    std::size_t messages;  // from the files handler
    bool told;
  };
  const Case cases[] = {
      {"nothing written", false, 0, false},         {"a write", false, 1, true},
      {"two writes in two rounds", false, 1, true}, {"a timer fed the stack", true, 1, false},
      {"nothing again", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock.advance(10ms);
    fake->timeout = c.timer_due ? std::optional(clock.mono_now()) : std::nullopt;
    for (std::size_t i = 0; i < c.messages; ++i) {
      files_handler->outgoing.push_back(Bytes{'F', 0, '{', '}'});
    }
    const auto writes = fake->written.size();
    fake->times_given.clear();
    ASSERT_EQ(round(), PeerCode::Ok);
    EXPECT_EQ(fake->written.size(), writes + c.messages);
    ASSERT_EQ(fake->times_given.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(fake->times_given[0].first, clock.mono_now());
      EXPECT_EQ(fake->times_given[0].second, writes);
    }
  }
}

TEST_F(Driver, TheSleepBetweenRounds) {
  start({std::string(attr::kCursor)}, false);
  fake->timeout = clock.mono_now() + 50ms;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(driver->sleep_time(), 20ms);
  fake->events.clear();
  p().next_timeout = clock.mono_now() + 7ms;
  EXPECT_EQ(driver->sleep_time(), 7ms);
  p().next_timeout = clock.mono_now();
  EXPECT_EQ(driver->sleep_time(), 1ms);
  // With a video source at most 4 ms; with transfer work 250 µs.
  auto s = std::make_unique<testing::RecordingSource>(source_log);
  handlers.video = std::move(s);
  p().next_timeout = clock.mono_now() + 7ms;
  EXPECT_EQ(driver->sleep_time(), 4ms);
  auto t = std::make_unique<testing::RecordingTransfer>(log);
  t->control.push_back(Bytes{1});
  handlers.transfer = std::move(t);
  EXPECT_EQ(driver->sleep_time(), 250us);
}

// While the pacing beside the video holds the transfer's next frame, the
// thread waits until the allowance has grown to it, not 250 us at a time;
// a frame that waits for room in the channel is still looked at every
// 250 us, and once nothing of the picture waits the rest goes unpaced.
TEST_F(Driver, APacedTransferWaitsForItsAllowance) {
  start();
  FrameMaker frames;
  source->frames.push_back(frames.key());
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(p().status.frames_sent, 1u);
  handlers.files.reset();
  handlers.input.reset();
  handlers.clipboard.reset();
  fake->events.clear();
  source->waking = true;
  source->set_wake([] {});
  auto t = std::make_unique<testing::RecordingTransfer>(log);
  auto* transfer = t.get();
  transfer->wakeup.waking = true;
  transfer->set_wake([] {});
  transfer->data = {Bytes(30'000, 1), Bytes(30'000, 2), Bytes(30'000, 3)};
  handlers.transfer = std::move(t);
  // The unit's packets wait in the stack's pacer; half of a fresh 20 Mbit/s
  // estimate is 1,250,000 bytes a second: 24 ms a frame.
  fake->pacer["1"] = {clock.mono_now(), clock.mono_now(), 1'200, 1};
  ASSERT_EQ(p().media.apply_estimate(20'000'000, clock.mono_now()), PeerCode::Ok);
  p().next_timeout = clock.mono_now() + 5s;
  ASSERT_EQ(round(), PeerCode::Ok);
  p().next_timeout = clock.mono_now() + 5s;
  EXPECT_EQ(log.data_sent, 0);
  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_NEAR(Ms(driver->sleep_time()).count(), 24.0, 0.001);
  clock.advance(24ms + 1us);
  ASSERT_EQ(round(), PeerCode::Ok);
  p().next_timeout = clock.mono_now() + 5s;
  EXPECT_EQ(log.data_sent, 1);
  EXPECT_NEAR(Ms(driver->sleep_time()).count(), 24.0, 0.01);
  // A frame without room in the channel is looked at every 250 us.
  const auto data = id_of(*fake, "ostrel-xfer-data-v2");
  fake->buffered[data] = 4'194'304;
  clock.advance(24ms + 1us);
  ASSERT_EQ(round(), PeerCode::Ok);
  p().next_timeout = clock.mono_now() + 5s;
  EXPECT_EQ(log.data_sent, 1);
  EXPECT_EQ(driver->sleep_time(), 250us);
  // The pacer sent the unit: the rest goes unpaced.
  fake->buffered[data] = 0;
  fake->pacer["1"] = {clock.mono_now(), std::nullopt, 0, 0};
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_EQ(log.data_sent, 3);
  EXPECT_FALSE(transfer->has_pending_work());
}

TEST_F(Driver, AVideoSourceThatWakesTheThreadIsNotPolledEvery4Ms) {
  start();
  FrameMaker frames;
  source->frames.push_back(frames.key());
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(p().status.frames_sent, 1u);
  handlers.files.reset();
  handlers.input.reset();
  handlers.clipboard.reset();
  fake->events.clear();
  const auto later = [&] { p().next_timeout = clock.mono_now() + 5s; };
  // Without the stack's timer: the health monitor's next instant, at most 100 ms.
  const auto idle = [&] {
    return std::clamp<std::chrono::nanoseconds>(p().health->next_due() - clock.mono_now(), 1ms,
                                                100ms);
  };
  ASSERT_TRUE(p().health);
  later();
  ASSERT_FALSE(driver->polls_every_round());
  // A source that does not wake the thread is looked at every 4 ms; one
  // without its wake-up yet as well.
  EXPECT_EQ(driver->sleep_time(), 4ms);
  source->waking = true;
  EXPECT_EQ(driver->sleep_time(), 4ms);
  // With it: to the next instant the thread knows, at most 100 ms.
  source->set_wake([] {});
  EXPECT_EQ(driver->sleep_time(), idle());
  EXPECT_GT(driver->sleep_time(), 4ms);
  p().next_timeout = clock.mono_now() + 30ms;
  EXPECT_EQ(driver->sleep_time(), 30ms);
  // A frame the pacer holds back is looked at again within 4 ms.
  source->frames.push_back(frames.delta());
  clock.advance(40ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_EQ(driver->frames().size(), 1u);
  later();
  EXPECT_EQ(driver->sleep_time(), 4ms);
  fake->pacer["1"] = {clock.mono_now(), std::nullopt, 0, 0};
  clock.advance(40ms);
  ASSERT_EQ(round(), PeerCode::Ok);
  ASSERT_TRUE(driver->frames().empty());
  EXPECT_EQ(p().status.frames_sent, 2u);
  later();
  EXPECT_EQ(driver->sleep_time(), idle());
  // Something fed by another thread keeps its 20 ms bound.
  handlers.input = std::make_unique<testing::RecordingInput>(log);
  EXPECT_EQ(driver->sleep_time(), 20ms);
}

TEST_F(Driver, WithNothingPolledEveryRoundTheWaitRunsToTheNextInstantItKnows) {
  start({std::string(attr::kCursor)}, false);
  handlers.files.reset();
  handlers.input.reset();
  handlers.clipboard.reset();
  ASSERT_EQ(round(), PeerCode::Ok);
  fake->events.clear();
  ASSERT_FALSE(driver->polls_every_round());
  ASSERT_TRUE(p().health);
  // The stack's timer when it is first (no longer cut at 20 ms), else 250 ms.
  p().next_timeout = clock.mono_now() + 30ms;
  EXPECT_EQ(driver->sleep_time(), 30ms);
  p().next_timeout = clock.mono_now() + 5s;
  const auto ping = p().health->next_due();
  EXPECT_EQ(driver->sleep_time(),
            std::clamp<std::chrono::nanoseconds>(ping - clock.mono_now(), 1ms, 250ms));
  // The health monitor's next instant (the ping each second, the silence
  // verdict) ends the wait in time.
  clock.advance(ping - clock.mono_now() > 100ms ? ping - clock.mono_now() - 100ms : 0ms);
  p().next_timeout = clock.mono_now() + 5s;
  EXPECT_LE(driver->sleep_time(), 100ms);
  EXPECT_GE(driver->sleep_time(), 1ms);
  // Once passed without a round acting on it (say its channel had no
  // room), it is polled at the 20 ms bound, not every millisecond.
  clock.advance(200ms);
  EXPECT_EQ(driver->sleep_time(), 20ms);
  // So does the end of the permission.
  p().health.reset();
  const auto end = clock.mono_now() + 40ms;
  p().permission = [end](const Context&) -> expected<base::MonoTime, PeerCode> { return end; };
  EXPECT_EQ(driver->sleep_time(), 40ms);
  // A handler fed by another thread brings back the 20 ms bound.
  handlers.input = std::make_unique<testing::RecordingInput>(log);
  EXPECT_TRUE(driver->polls_every_round());
  EXPECT_EQ(driver->sleep_time(), 20ms);
}

TEST_F(Driver, AnInputSinkThatWakesTheThreadIsNotPolledEvery20Ms) {
  start({std::string(attr::kCursor)}, false);
  handlers.files.reset();
  handlers.clipboard.reset();
  auto made = std::make_unique<testing::RecordingInput>(log);
  testing::RecordingInput& sink = *made;
  handlers.input = std::move(made);
  ASSERT_EQ(round(), PeerCode::Ok);
  fake->events.clear();
  ASSERT_TRUE(p().health);
  p().next_timeout = clock.mono_now() + 5s;
  const auto idle = [&] {
    return std::clamp<std::chrono::nanoseconds>(p().health->next_due() - clock.mono_now(), 1ms,
                                                250ms);
  };
  // Without its wake-up, or one that does not take it, the 20 ms bound.
  EXPECT_TRUE(driver->polls_every_round());
  EXPECT_EQ(driver->sleep_time(), 20ms);
  sink.waking = true;
  EXPECT_EQ(driver->sleep_time(), 20ms);
  sink.set_wake([] {});
  // With it: to the next instant the thread knows.
  EXPECT_FALSE(driver->polls_every_round());
  EXPECT_EQ(driver->sleep_time(), idle());
  EXPECT_GT(driver->sleep_time(), 20ms);
  // A notice it stored goes out in the next round, as before.
  sink.notice = 10;
  ASSERT_EQ(round(), PeerCode::Ok);
  EXPECT_FALSE(sink.notice);
}

TEST_F(Driver, TheThreadSpawnsPublishesAndStops) {
  slot = connected_host(&fake);
  // A Closed slot: Closed, and the handlers go.
  PeerSlot closed;
  EXPECT_EQ(spawn_peer_thread(closed, HostHandlers{}).error(), PeerCode::Closed);
  auto handle = spawn_peer_thread(slot, HostHandlers{});
  ASSERT_TRUE(handle);
  EXPECT_FALSE(slot.is_open());
  auto status = peer_status_snapshot(*handle);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->connected);
  char name[32] = {};
  pthread_getname_np(handle->thread().native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "webrtc-permit");
  stop_and_join_worker(*handle);
  EXPECT_EQ(peer_status_snapshot(*handle).error(), PeerCode::Closed);
  // A thread that ends on its own failure reports it.
  slot = connected_host(&fake);
  refusal = PeerCode::Permission;
  auto failing = spawn_peer_thread(slot, HostHandlers{});
  ASSERT_TRUE(failing);
  failing->thread().join();
  EXPECT_EQ(peer_status_snapshot(*failing).error(), PeerCode::Permission);
  refusal.reset();
}

}  // namespace
}  // namespace ostrel::webrtc_transport

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;

// One waking stand-in of a handler that other threads feed: it installs
// itself and gives the fields it takes the wake-up in.
struct WakingKind {
  const char* name;
  std::function<testing::TakesWake*(HostHandlers&, testing::HandlerLog&)> install;
};

template <typename T, typename... Log>
testing::TakesWake* install_into(std::unique_ptr<T>& slot, Log&... log) {
  auto h = std::make_unique<T>(log...);
  auto* w = &h->wakeup;
  slot = std::move(h);
  return w;
}

std::vector<WakingKind> waking_kinds() {
  using L = testing::HandlerLog;
  return {
      {"files",
       [](HostHandlers& h, L& l) {
         std::unique_ptr<testing::RecordingFiles> f;
         auto* w = install_into(f, l);
         h.files = std::move(f);
         return w;
       }},
      {"transfer",
       [](HostHandlers& h, L& l) {
         std::unique_ptr<testing::RecordingTransfer> t;
         auto* w = install_into(t, l);
         h.transfer = std::move(t);
         return w;
       }},
      {"extras",
       [](HostHandlers& h, L&) {
         std::unique_ptr<testing::RecordingExtras> e;
         auto* w = install_into(e);
         h.extras = std::move(e);
         return w;
       }},
      {"audio",
       [](HostHandlers& h, L& l) {
         std::unique_ptr<testing::RecordingAudio> a;
         auto* w = install_into(a, l);
         h.audio = std::move(a);
         return w;
       }},
  };
}

class WakingHandlers : public testing::MediaFixture {
 protected:
  testing::HandlerLog log;
};

// Each handler fed by other threads: without its wake-up the thread looks
// at it every 20 ms; once it takes the wake-up, the thread sleeps to the
// next instant it knows. All of them waking let it sleep; any one that
// does not brings the bound back.
TEST_F(WakingHandlers, EachHandlerThatWakesTheThreadLetsItSleep) {
  rtc::FakeStack* fake = nullptr;
  PeerSlot slot = connected_host(&fake, {std::string(attr::kCursor)});
  HostHandlers handlers;
  std::atomic<bool> stop{false};
  detail::PeerDriver driver(slot.get()->state(), handlers, stop);
  detail::PeerState& p = slot.get()->state();
  ASSERT_EQ(driver.round(), PeerCode::Ok);
  fake->events.clear();
  ASSERT_TRUE(p.health);
  p.next_timeout = clock.mono_now() + 5s;
  const auto idle = [&] {
    return std::clamp<std::chrono::nanoseconds>(p.health->next_due() - clock.mono_now(), 1ms,
                                                250ms);
  };
  ASSERT_GT(idle(), 20ms);
  std::vector<testing::TakesWake*> all;
  for (const WakingKind& kind : waking_kinds()) {
    SCOPED_TRACE(kind.name);
    HostHandlers alone;
    std::swap(alone, handlers);
    testing::TakesWake* w = kind.install(handlers, log);
    EXPECT_TRUE(driver.polls_every_round());
    EXPECT_EQ(driver.sleep_time(), 20ms);
    w->waking = true;  // says it wakes, but has no wake-up yet
    EXPECT_EQ(driver.sleep_time(), 20ms);
    w->wake = [] {};
    EXPECT_FALSE(driver.polls_every_round());
    EXPECT_EQ(driver.sleep_time(), idle());
    // Its step still runs in the next round.
    ASSERT_EQ(driver.round(), PeerCode::Ok);
    p.next_timeout = clock.mono_now() + 5s;
    std::swap(alone, handlers);
    // Kept beside the others for the last check.
    testing::TakesWake* kept = kind.install(handlers, log);
    kept->waking = true;
    kept->wake = [] {};
    all.push_back(kept);
  }
  EXPECT_FALSE(driver.polls_every_round());
  EXPECT_EQ(driver.sleep_time(), idle());
  all.front()->waking = false;
  EXPECT_TRUE(driver.polls_every_round());
  EXPECT_EQ(driver.sleep_time(), 20ms);
}

// The transfer session and the audio step tell their own instants (the
// transfer's permission check, the audio's state message or retry): the
// wait ends there, and one already passed brings the 20 ms bound back.
TEST_F(WakingHandlers, AWakingHandlersOwnInstantEndsTheWait) {
  rtc::FakeStack* fake = nullptr;
  PeerSlot slot = connected_host(&fake, {std::string(attr::kCursor)});
  HostHandlers handlers;
  std::atomic<bool> stop{false};
  detail::PeerDriver driver(slot.get()->state(), handlers, stop);
  detail::PeerState& p = slot.get()->state();
  ASSERT_EQ(driver.round(), PeerCode::Ok);
  ASSERT_TRUE(p.health);
  p.next_timeout = clock.mono_now() + 5s;
  ASSERT_GT(p.health->next_due() - clock.mono_now(), 30ms);
  for (const WakingKind& kind : waking_kinds()) {
    if (std::string_view(kind.name) != "transfer" && std::string_view(kind.name) != "audio") {
      continue;
    }
    SCOPED_TRACE(kind.name);
    HostHandlers alone;
    testing::TakesWake* w = kind.install(alone, log);
    std::swap(alone, handlers);
    w->waking = true;
    w->wake = [] {};
    w->due = clock.mono_now() + 30ms;
    EXPECT_EQ(driver.sleep_time(), 30ms);
    w->due = clock.mono_now() - 1ms;
    EXPECT_EQ(driver.sleep_time(), 20ms);
    // Not waking: polled every 20 ms whatever it says.
    w->due = clock.mono_now() + 30ms;
    w->waking = false;
    EXPECT_EQ(driver.sleep_time(), 20ms);
    std::swap(alone, handlers);
  }
}

// A clipboard that wakes the thread when a local text comes keeps the
// 250 ms poll instants only while a text waits; one that does not is
// polled at each of them.
TEST_F(WakingHandlers, AWakingClipboardIsPolledOnlyWhileATextWaits) {
  rtc::FakeStack* fake = nullptr;
  PeerSlot slot = connected_host(&fake);
  HostHandlers handlers;
  auto c = std::make_unique<testing::RecordingClipboard>(log);
  testing::RecordingClipboard& clipboard = *c;
  handlers.clipboard = std::move(c);
  std::atomic<bool> stop{false};
  detail::PeerDriver driver(slot.get()->state(), handlers, stop);
  detail::PeerState& p = slot.get()->state();
  ASSERT_EQ(driver.round(), PeerCode::Ok);
  ASSERT_TRUE(p.features.clipboard_active);
  fake->events.clear();
  ASSERT_EQ(clipboard.polls, 1);
  clock.advance(100ms);
  p.next_timeout = clock.mono_now() + 5s;
  ASSERT_FALSE(driver.polls_every_round());
  ASSERT_GT(p.health->next_due() - clock.mono_now(), 250ms);
  const auto to_poll = driver.clipboard().next_poll_at - clock.mono_now();
  ASSERT_EQ(to_poll, 150ms);
  EXPECT_EQ(driver.sleep_time(), to_poll);
  clipboard.wakeup.waking = true;
  clipboard.wakeup.wake = [] {};
  EXPECT_EQ(driver.sleep_time(), 250ms);
  clipboard.local.push_back("neu");
  EXPECT_EQ(driver.sleep_time(), to_poll);
  // The text goes at the poll instant, not before.
  ASSERT_EQ(driver.round(), PeerCode::Ok);
  EXPECT_EQ(clipboard.polls, 1);
  clock.advance(to_poll);
  ASSERT_EQ(driver.round(), PeerCode::Ok);
  EXPECT_EQ(clipboard.polls, 2);
  EXPECT_TRUE(clipboard.local.empty());
}

// An input sink that counts the rounds (the thread asks it for a notice in
// each one).
class CountingInput final : public InputSink {
 public:
  explicit CountingInput(std::atomic<int>& rounds) : rounds_(rounds) {}
  PeerCode deliver_input(std::span<const std::uint8_t>) override { return PeerCode::Ok; }
  std::optional<std::uint8_t> take_notice() override {
    rounds_.fetch_add(1);
    return std::nullopt;
  }
  void set_wake(std::function<void()> w) override { wake_ = std::move(w); }
  bool wakes() override { return wake_ != nullptr; }

 private:
  std::atomic<int>& rounds_;
  std::function<void()> wake_;
};

// A round that nothing woke and that fed the stack no datagram does not ask
// a handler that wakes the thread for what it has: nothing can have come
// for it. A wake-up, a datagram, its own instant passed, or a handler that
// did not wake the thread when the last round ended brings the poll back.
TEST_F(WakingHandlers, AQuietRoundLeavesAWakingHandlerAlone) {
  for (const WakingKind& kind : waking_kinds()) {
    SCOPED_TRACE(kind.name);
    const bool has_instant =
        std::string_view(kind.name) == "transfer" || std::string_view(kind.name) == "audio";
    rtc::FakeStack* fake = nullptr;
    PeerSlot slot = connected_host(&fake);
    HostHandlers handlers;
    testing::TakesWake* w = kind.install(handlers, log);
    w->waking = true;
    w->wake = [] {};
    std::atomic<bool> stop{false};
    detail::PeerDriver driver(slot.get()->state(), handlers, stop);
    detail::PeerState& p = slot.get()->state();
    ASSERT_EQ(driver.round(), PeerCode::Ok);
    ASSERT_EQ(driver.round(), PeerCode::Ok);
    ASSERT_GT(w->polls, 0);
    ASSERT_TRUE(p.socket && p.socket->host_addr());
    testing::TestUdp viewer;
    struct Case {
      const char* what;
      std::function<void()> before;
      bool woken;
      bool polled;
    };
    const std::vector<Case> cases = {
        {"quiet", [] {}, false, false},
        {"woken", [] {}, true, true},
        {"quiet again", [] {}, false, false},
        {"a datagram came",
         [&] {
           viewer.send_to(*p.socket->host_addr(), {0x17, 0xFE, 0xFD});
           std::this_thread::sleep_for(5ms);
         },
         false, true},
        {"its own instant passed", [&] { w->due = clock.mono_now() - 1ms; }, false, has_instant},
        {"its instant to come", [&] { w->due = clock.mono_now() + 1s; }, false, false},
        {"not waking when the last round ended",
         [&] {
           w->waking = false;
           ASSERT_EQ(driver.round(), PeerCode::Ok);
           w->waking = true;
         },
         false, true},
        {"waking again", [] {}, false, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      c.before();
      const int polls = w->polls;
      const auto writes = fake->written.size();
      clock.advance(1ms);
      driver.set_woken(c.woken);
      ASSERT_EQ(driver.round(), PeerCode::Ok);
      EXPECT_EQ(w->polls > polls, c.polled);
      // A handler left alone has nothing sent in its name: no default reply
      // (that one tells the viewer that no files are offered).
      if (!c.polled) {
        for (std::size_t i = writes; i < fake->written.size(); ++i) {
          EXPECT_NE(fake->written[i].id, p.channels.files.id) << "written on the files channel";
        }
      }
    }
    // A round the thread does not tell counts as woken.
    const int polls = w->polls;
    ASSERT_EQ(driver.round(), PeerCode::Ok);
    EXPECT_GT(w->polls, polls);
  }
}

// The wake-up each handler gets ends the thread's wait: woken every 5 ms
// for half a second it rounds far more often than its idle waits (up to
// 250 ms each) allow; left alone, it sleeps.
TEST_F(WakingHandlers, EachHandlersWakeUpEndsTheThreadsWait) {
  for (const WakingKind& kind : waking_kinds()) {
    SCOPED_TRACE(kind.name);
    rtc::FakeStack* fake = nullptr;
    PeerSlot slot = connected_host(&fake, {std::string(attr::kCursor)});
    std::atomic<int> rounds{0};
    HostHandlers handlers;
    handlers.input = std::make_unique<CountingInput>(rounds);
    testing::TakesWake* w = kind.install(handlers, log);
    w->waking = true;
    auto handle = spawn_peer_thread(slot, std::move(handlers));
    ASSERT_TRUE(handle);
    while (rounds.load() == 0) {
      std::this_thread::sleep_for(1ms);
    }
    // Handed over before the first round; the thread keeps it from then on.
    const std::function<void()> wake = w->wake;
    ASSERT_TRUE(wake);
    std::this_thread::sleep_for(100ms);
    const int quiet_from = rounds.load();
    std::this_thread::sleep_for(500ms);
    const int quiet = rounds.load() - quiet_from;
    const int woken_from = rounds.load();
    for (int i = 0; i < 100; ++i) {
      wake();
      std::this_thread::sleep_for(5ms);
    }
    const int woken = rounds.load() - woken_from;
    stop_and_join_worker(*handle);
    EXPECT_LE(quiet, 8);
    EXPECT_GE(woken, 40);
  }
}

}  // namespace
}  // namespace ostrel::webrtc_transport
