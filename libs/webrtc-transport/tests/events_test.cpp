// The event pump and the channels on the scripted stack: the fingerprint
// check at Connected, the channels the host opens, the channel table and
// its routing by label, the limits of the files and input channels, the
// result codes of every wrapper and the close-once slot.

#include "ostrel/input-protocol/cursor_message.hpp"
#include "peer_fixture.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;

using testing::fingerprint_bytes;
using testing::fingerprint_of;
using testing::make_sdp;
using testing::SdpShape;
namespace sig = signaling;

class Events : public testing::PeerFixture {
 protected:
  // A viewer with an answer applied, connected to the host.
  PeerSlot connected_viewer(rtc::FakeStack** fake, const SdpShape& answer = {.answer = true},
                            bool files = true, bool input = true) {
    auto slot = viewer(fake, {}, files, input);
    answer_viewer(slot, answer);
    EXPECT_EQ(connect(slot, **fake), PeerCode::Ok);
    return slot;
  }
  // A full host that published its answer, connected to the viewer.
  PeerSlot connected_host(rtc::FakeStack** fake, std::vector<std::string> offered,
                          unsigned audio_support = 0) {
    SdpShape offer;
    offer.fingerprint = fingerprint_of(0xCD);
    offer.session_lines = std::move(offered);
    auto built = host(fake, make_sdp(offer), true);
    EXPECT_TRUE(built) << built.error();
    PeerSlot slot(std::move(*built));
    EXPECT_EQ(peer_answer_xfer(slot), PeerCode::Ok);
    EXPECT_EQ(peer_answer_audio_features(slot, audio_support), PeerCode::Ok);
    EXPECT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
    EXPECT_EQ(connect(slot, **fake), PeerCode::Ok);
    return slot;
  }
  PeerCode pass(PeerSlot& slot) {
    auto s = peer_drive_io(slot);
    return s ? PeerCode::Ok : s.error();
  }
};

TEST_F(Events, ConnectedChecksTheRemoteFingerprint) {
  rtc::FakeStack* fake = nullptr;
  {
    auto slot = viewer(&fake);
    answer_viewer(slot);
    EXPECT_EQ(connect(slot, *fake), PeerCode::Ok);
    EXPECT_TRUE(slot.get()->connected());
    EXPECT_TRUE(slot.get()->status().connected);
    EXPECT_TRUE(slot.get()->state().health);
    // A second Connected event.
    fake->events.push_back(rtc::event::Connected{});
    EXPECT_EQ(pass(slot), PeerCode::Binding);
    EXPECT_FALSE(slot.is_open());
  }
  const std::tuple<std::optional<rtc::Fingerprint>, PeerCode> table[] = {
      {std::nullopt, PeerCode::Handshake},
      {rtc::Fingerprint{"sha-1", std::vector<std::uint8_t>(32, 0xCD)}, PeerCode::Binding},
      {fingerprint_bytes(0xCE), PeerCode::Binding},
  };
  for (const auto& [remote, code] : table) {
    auto slot = viewer(&fake);
    answer_viewer(slot);
    fake->remote_fp = remote;
    fake->events.push_back(rtc::event::Connected{});
    EXPECT_EQ(pass(slot), code);
    EXPECT_FALSE(slot.is_open());
  }
  // Before any answer there is no remote description to compare with.
  auto slot = viewer(&fake);
  fake->remote_fp = fingerprint_bytes(0xCD);
  fake->events.push_back(rtc::event::Connected{});
  EXPECT_EQ(pass(slot), PeerCode::Binding);
  // The comparison itself: upper-case pairs only, sha-256 only.
  EXPECT_TRUE(detail::remote_fingerprint_matches(fingerprint_bytes(0xAB), fingerprint_of(0xAB)));
  std::string lowered = fingerprint_of(0xAB);
  lowered[4] = 'b';
  EXPECT_FALSE(detail::remote_fingerprint_matches(fingerprint_bytes(0xAB), lowered));
}

TEST_F(Events, DatagramsWaitUntilTheDescriptionIsPublished) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  testing::TestUdp remote;
  const auto local = *slot.get()->state().socket->host_addr();
  fake->transmits.push_back({local, remote.local(), {1, 2, 3}});
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_TRUE(remote.drain().empty());
  ASSERT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
  fake->transmits.push_back({local, remote.local(), {4, 5}});
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  const auto got = remote.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::uint8_t>{4, 5}));
  // A transmit to an address outside the scope ends the peer with Network.
  fake->transmits.push_back({local, *rtc::SocketAddress::parse("127.0.0.9:4000"), {1}});
  EXPECT_EQ(pass(slot), PeerCode::Network);
}

TEST_F(Events, TheHostOpensExactlyTheNegotiatedChannels) {
  rtc::FakeStack* fake = nullptr;
  struct Row {
    std::vector<std::string> offered;
    unsigned support;
    std::vector<std::string> channels;
  };
  const Row table[] = {
      {{}, 0, {}},
      {{"a=x-ostrel-cursor:1"}, 0, {"ostrel-cursor-v1"}},
      {{"a=x-ostrel-cursor:1", "a=x-ostrel-chat:1", "a=x-ostrel-xfer:2", "a=x-ostrel-audio:1"},
       kAudioBit,
       {"ostrel-cursor-v1", "ostrel-audio-v1", "x-ostrel-extras", "ostrel-xfer-ctl-v2",
        "ostrel-xfer-data-v2"}},
      {{"a=x-ostrel-tunnel:1", "a=x-ostrel-voice:1"}, kAudioBit, {"x-ostrel-extras"}},
      {{"a=x-ostrel-rec:1"}, kRecordingBit, {"ostrel-audio-v1"}},
  };
  for (const auto& [offered, support, channels] : table) {
    auto slot = connected_host(&fake, offered, support);
    std::vector<std::string> labels;
    for (const auto& c : fake->created_channels) {
      labels.push_back(c.label);
    }
    EXPECT_EQ(labels, channels);
    for (const auto& c : fake->created_channels) {
      if (c.label == "ostrel-audio-v1") {
        EXPECT_FALSE(c.ordered);
        EXPECT_EQ(c.reliability, rtc::Reliability::MaxRetransmits);
        EXPECT_EQ(c.reliability_value, 0);
      } else {
        EXPECT_TRUE(c.ordered);
        EXPECT_EQ(c.reliability, rtc::Reliability::Reliable);
      }
    }
  }
}

TEST_F(Events, TheHostAcceptsOnlyTheOpenOfItsOwnChannels) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake, {"a=x-ostrel-cursor:1"});
  const auto cursor = *fake->channel_by_label("ostrel-cursor-v1");
  fake->open_local_channel(cursor);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_TRUE(slot.get()->state().channels.cursor.open);
  // The viewer's own channels arrive as remote opens.
  fake->open_remote_channel({.label = "ostrel-health-v1"});
  fake->open_remote_channel({.label = "ostrel-input-v1"});
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(
      slot.get()->channel_labels(),
      (std::vector<std::string_view>{"ostrel-health-v1", "ostrel-input-v1", "ostrel-cursor-v1"}));
  // A cursor channel opened by the viewer.
  fake->open_remote_channel({.label = "ostrel-cursor-v1"});
  EXPECT_EQ(pass(slot), PeerCode::Binding);
}

TEST_F(Events, TheViewerRecordsChannelsByLabel) {
  // label, ordered, reliability, features of the answer, result.
  struct Row {
    std::string label;
    bool ordered;
    rtc::Reliability reliability;
    std::vector<std::string> answer_lines;
    PeerCode result;
  };
  const Row table[] = {
      {"ostrel-health-v1", true, rtc::Reliability::Reliable, {}, PeerCode::Ok},
      {"ostrel-files-v1", true, rtc::Reliability::Reliable, {}, PeerCode::Ok},
      {"ostrel-files-v1", false, rtc::Reliability::Reliable, {}, PeerCode::Binding},
      {"ostrel-input-v1", true, rtc::Reliability::MaxLifetime, {}, PeerCode::Binding},
      {"ostrel-cursor-v1", true, rtc::Reliability::Reliable, {}, PeerCode::Ok},
      {"ostrel-audio-v1", false, rtc::Reliability::MaxRetransmits, {}, PeerCode::Binding},
      {"ostrel-audio-v1",
       false,
       rtc::Reliability::MaxRetransmits,
       {"a=x-ostrel-audio:1"},
       PeerCode::Ok},
      {"ostrel-audio-v1",
       true,
       rtc::Reliability::Reliable,
       {"a=x-ostrel-audio:1"},
       PeerCode::Binding},
      {"x-ostrel-extras", true, rtc::Reliability::Reliable, {}, PeerCode::Binding},
      {"x-ostrel-extras", true, rtc::Reliability::Reliable, {"a=x-ostrel-chat:1"}, PeerCode::Ok},
      {"ostrel-xfer-ctl-v2", true, rtc::Reliability::Reliable, {}, PeerCode::Binding},
      {"ostrel-xfer-data-v2",
       true,
       rtc::Reliability::Reliable,
       {"a=x-ostrel-xfer:2"},
       PeerCode::Ok},
      {"ostrel-xfer-data-v2",
       false,
       rtc::Reliability::Reliable,
       {"a=x-ostrel-xfer:2"},
       PeerCode::Binding},
      {"ostrel-unknown-v1", true, rtc::Reliability::Reliable, {}, PeerCode::Binding},
  };
  for (const auto& row : table) {
    rtc::FakeStack* fake = nullptr;
    auto slot = viewer(&fake);
    ASSERT_EQ(peer_offer_audio_features(slot, kAudioBit), PeerCode::Ok);
    SdpShape answer{.answer = true};
    answer.session_lines = row.answer_lines;
    answer_viewer(slot, answer);
    ASSERT_EQ(connect(slot, *fake), PeerCode::Ok);
    fake->open_remote_channel(
        {.label = row.label, .ordered = row.ordered, .reliability = row.reliability});
    EXPECT_EQ(pass(slot), row.result) << row.label;
    if (row.result == PeerCode::Ok) {
      // A second channel of the same label is refused.
      fake->open_remote_channel(
          {.label = row.label, .ordered = row.ordered, .reliability = row.reliability});
      EXPECT_EQ(pass(slot), PeerCode::Binding) << row.label;
    }
  }
}

TEST_F(Events, FilesAndInputChannelLimits) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_viewer(&fake);
  const auto files = fake->open_remote_channel({.label = "ostrel-files-v1"});
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  for (int i = 0; i < 4; ++i) {
    fake->receive_message(files, {0x46, static_cast<std::uint8_t>(i)});
  }
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  auto first = peer_next_files_message(slot);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (Bytes{0x46, 0}));
  fake->receive_message(files, {1, 2});
  fake->receive_message(files, {1, 2});  // a fifth waiting
  EXPECT_EQ(pass(slot), PeerCode::Resources);
  EXPECT_EQ(pass(slot), PeerCode::Closed);

  const std::tuple<std::string, std::vector<std::uint8_t>, rtc::MessageKind, PeerCode> table[] = {
      {"ostrel-files-v1", {7}, rtc::MessageKind::Binary, PeerCode::Resources},
      {"ostrel-files-v1", std::vector<std::uint8_t>(16'385, 1), rtc::MessageKind::Binary,
       PeerCode::Resources},
      {"ostrel-files-v1", {1, 2}, rtc::MessageKind::Text, PeerCode::Binding},
      {"ostrel-input-v1", {1, 2, 3}, rtc::MessageKind::Binary, PeerCode::Binding},  // on a viewer
  };
  for (const auto& [label, data, kind, code] : table) {
    auto s = connected_viewer(&fake);
    const auto id = fake->open_remote_channel({.label = label});
    ASSERT_EQ(pass(s), PeerCode::Ok);
    fake->receive_message(id, data, kind);
    EXPECT_EQ(pass(s), code) << label << " " << data.size();
  }
  // The host takes input up to 7 bytes and 256 waiting messages.
  auto host = connected_host(&fake, {});
  const auto input = fake->open_remote_channel({.label = "ostrel-input-v1"});
  ASSERT_EQ(pass(host), PeerCode::Ok);
  fake->receive_message(input, {1, 0, 10, 0, 20, 0, 1});
  ASSERT_EQ(pass(host), PeerCode::Ok);
  auto message = peer_next_input_message(host);
  ASSERT_TRUE(message && *message);
  EXPECT_EQ((*message)->size(), 7u);
  for (int i = 0; i < 256; ++i) {
    fake->receive_message(input, {2});
  }
  ASSERT_EQ(pass(host), PeerCode::Ok);
  fake->receive_message(input, {2});
  EXPECT_EQ(pass(host), PeerCode::Resources);
  auto other = connected_host(&fake, {});
  const auto in2 = fake->open_remote_channel({.label = "ostrel-input-v1"});
  ASSERT_EQ(pass(other), PeerCode::Ok);
  fake->receive_message(in2, std::vector<std::uint8_t>(8, 1));
  EXPECT_EQ(pass(other), PeerCode::Binding);
}

TEST_F(Events, MessagesBeforeTheFingerprintCheckAreRefused) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  answer_viewer(slot);
  const auto id = fake->open_remote_channel({.label = "ostrel-files-v1"});
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  fake->receive_message(id, {1, 2});
  EXPECT_EQ(pass(slot), PeerCode::Binding);
}

TEST_F(Events, SendsFollowTheGenericRule) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_viewer(&fake);
  const std::vector<std::uint8_t> move = {1, 0, 1, 0, 2, 0, 0};
  // The channel is not open yet: not written, not failed.
  EXPECT_EQ(peer_send_input(slot, move), false);
  const auto input = fake->open_remote_channel({.label = "ostrel-input-v1"});
  const auto files = fake->open_remote_channel({.label = "ostrel-files-v1"});
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(peer_send_input(slot, move), true);
  ASSERT_EQ(fake->written.size(), 1u);
  EXPECT_EQ(fake->written[0].id, input);
  EXPECT_EQ(fake->written[0].kind, rtc::MessageKind::Binary);
  // A pointer move waits behind 160 buffered bytes; a key press behind 16,384.
  fake->buffered[input] = 154;
  EXPECT_EQ(peer_send_input(slot, move), false);
  EXPECT_EQ(peer_send_input(slot, std::vector<std::uint8_t>{3, 1, 2}), true);
  fake->buffered[input] = 16'382;
  EXPECT_EQ(peer_send_input(slot, std::vector<std::uint8_t>{3, 1, 2}), false);
  // Files: 32,768 buffered.
  fake->buffered[files] = 32'768 - 100;
  EXPECT_EQ(peer_send_files_message(slot, std::vector<std::uint8_t>(100, 1)), true);
  EXPECT_EQ(peer_send_files_message(slot, std::vector<std::uint8_t>(101, 1)), false);
  // The stack's own queue full: not written.
  fake->buffered[files] = 0;
  fake->write_results.push_back(rtc::WriteResult::NotTaken);
  EXPECT_EQ(peer_send_files_message(slot, std::vector<std::uint8_t>{1, 2}), false);
  // Too large: Binding; a channel the stack forgot: Closed; a refused write: Handshake.
  EXPECT_EQ(peer_send_input(slot, std::vector<std::uint8_t>(8, 1)).error(), PeerCode::Binding);
  EXPECT_EQ(peer_send_input(slot, move).error(), PeerCode::Closed);
  auto s2 = connected_viewer(&fake);
  fake->open_remote_channel({.label = "ostrel-files-v1"});
  ASSERT_EQ(pass(s2), PeerCode::Ok);
  EXPECT_EQ(peer_send_files_message(s2, std::vector<std::uint8_t>(16'385, 1)).error(),
            PeerCode::Binding);
  auto s3 = connected_viewer(&fake);
  const auto f3 = fake->open_remote_channel({.label = "ostrel-files-v1"});
  ASSERT_EQ(pass(s3), PeerCode::Ok);
  fake->forget_channel(f3);
  EXPECT_EQ(peer_send_files_message(s3, std::vector<std::uint8_t>{1}).error(), PeerCode::Closed);
  auto s4 = connected_viewer(&fake);
  fake->open_remote_channel({.label = "ostrel-files-v1"});
  ASSERT_EQ(pass(s4), PeerCode::Ok);
  fake->write_error = rtc::RtcError::Sctp;
  EXPECT_EQ(peer_send_files_message(s4, std::vector<std::uint8_t>{1}).error(), PeerCode::Handshake);
}

TEST_F(Events, EveryWrapperClosesTheSlotOnce) {
  rtc::FakeStack* fake = nullptr;
  PeerSlot closed;
  const Bytes one = {1};
  EXPECT_EQ(peer_add_devkey_proof(closed, ""), PeerCode::Closed);
  EXPECT_EQ(peer_offer_audio_features(closed, kAudioBit), PeerCode::Closed);
  EXPECT_EQ(peer_offer_view_size(closed, 800, 600), PeerCode::Closed);
  const auto any = testing::checked_signal(context, sig::Role::Controller, "v=0\r\n",
                                           testing::fingerprint_of(0xCD), "");
  EXPECT_EQ(peer_check_published_description(closed, any), PeerCode::Closed);
  EXPECT_EQ(peer_apply_remote_answer(closed, any), PeerCode::Closed);
  EXPECT_EQ(peer_answer_xfer(closed), PeerCode::Closed);
  EXPECT_EQ(peer_answer_audio_features(closed, 0), PeerCode::Closed);
  EXPECT_EQ(peer_drive_io(closed).error(), PeerCode::Closed);
  EXPECT_EQ(peer_send_input(closed, one).error(), PeerCode::Closed);
  EXPECT_EQ(peer_send_files_message(closed, one).error(), PeerCode::Closed);
  EXPECT_EQ(peer_set_data_saver(closed, true), PeerCode::Closed);
  EXPECT_EQ(peer_next_files_message(closed).error(), PeerCode::Closed);
  EXPECT_EQ(peer_next_input_message(closed).error(), PeerCode::Closed);
  EXPECT_EQ(peer_next_video_frame(closed).error(), PeerCode::Closed);

  // Popping a video frame before the connection is up.
  auto early = viewer(&fake);
  EXPECT_EQ(peer_next_video_frame(early).error(), PeerCode::Binding);
  EXPECT_FALSE(early.is_open());
  EXPECT_EQ(peer_next_files_message(early).error(), PeerCode::Closed);
  // The data saver belongs to the viewer.
  auto host = connected_host(&fake, {});
  EXPECT_EQ(peer_set_data_saver(host, true), PeerCode::Binding);
  EXPECT_FALSE(host.is_open());
  // A files-only viewer has no input channel.
  auto files_only = peer_new_files_offerer(
      context, permission(), NetworkScope::loopback_bound(), std::nullopt,
      env(&fake, [](rtc::FakeStack& f) { f.offer_text = make_sdp({.video = false}); }));
  ASSERT_TRUE(files_only);
  PeerSlot fo(std::move(*files_only));
  answer_viewer(fo);
  ASSERT_EQ(connect(fo, *fake), PeerCode::Ok);
  EXPECT_EQ(peer_send_input(fo, one).error(), PeerCode::Binding);
  EXPECT_FALSE(fo.is_open());
  // A liveness failure destroys the peer; then Closed.
  auto live = connected_viewer(&fake);
  clock.advance(14s);
  EXPECT_EQ(peer_drive_io(live).error(), PeerCode::Liveness);
  EXPECT_EQ(peer_drive_io(live).error(), PeerCode::Closed);
  EXPECT_EQ(peer_code_text(PeerCode::Liveness), "WebRTC transport stopped: Liveness");
  // Taking the peer out leaves a Closed slot.
  auto taken = connected_viewer(&fake);
  auto moved = taken.take();
  EXPECT_TRUE(moved);
  EXPECT_EQ(peer_drive_io(taken).error(), PeerCode::Closed);
}

TEST_F(Events, StackErrorsAndStates) {
  rtc::FakeStack* fake = nullptr;
  const std::pair<std::function<void(rtc::FakeStack&)>, PeerCode> table[] = {
      {[](rtc::FakeStack& f) { f.error = rtc::RtcError::Dtls; }, PeerCode::Handshake},
      {[](rtc::FakeStack& f) { f.error = rtc::RtcError::Ice; }, PeerCode::Closed},
      {[](rtc::FakeStack& f) {
         f.events.push_back(rtc::event::IceStateChanged{rtc::IceState::Failed});
       },
       PeerCode::Closed},
      {[](rtc::FakeStack& f) { f.events.push_back(rtc::event::ChannelClosed{1}); },
       PeerCode::Closed},
      {[](rtc::FakeStack& f) { f.events.push_back(rtc::event::Closed{}); }, PeerCode::Closed},
      {[](rtc::FakeStack& f) {
         f.events.push_back(rtc::event::MediaAdded{rtc::MediaInfo{.mid = "7"}});
       },
       PeerCode::Binding},
      {[](rtc::FakeStack& f) {
         for (int i = 0; i < 1'024; ++i) {
           f.events.push_back(rtc::event::IceStateChanged{rtc::IceState::Checking});
         }
       },
       PeerCode::Resources},
      {[](rtc::FakeStack& f) {
         f.events.push_back(rtc::event::VideoFrame{});  // before the fingerprint check
       },
       PeerCode::Binding},
  };
  for (const auto& [script, code] : table) {
    auto slot = viewer(&fake);
    answer_viewer(slot);
    script(*fake);
    EXPECT_EQ(pass(slot), code);
  }
  // The stack's Disconnected is a pause of consent, not an end.
  auto slot = connected_viewer(&fake);
  fake->events.push_back(rtc::event::IceStateChanged{rtc::IceState::Disconnected});
  fake->events.push_back(rtc::event::MediaAdded{rtc::MediaInfo{.mid = "1"}});
  EXPECT_EQ(pass(slot), PeerCode::Ok);
}

TEST_F(Events, StatisticsSetThePathKind) {
  rtc::FakeStack* fake = nullptr;
  SdpShape answer{.answer = true};
  answer.candidates.push_back("a=candidate:2 1 udp 16777215 127.0.0.1 6000 typ relay");
  auto slot = connected_viewer(&fake, answer);
  const auto local = *slot.get()->state().socket->host_addr();
  const auto report = [&](std::string remote) {
    rtc::Stats stats;
    stats.rtt = std::chrono::microseconds(900);
    rtc::Candidate l;
    l.address = local;
    rtc::Candidate r;
    r.address = *rtc::SocketAddress::parse(remote);
    stats.selected = rtc::SelectedPair{l, r};
    fake->events.push_back(rtc::event::StatsReport{stats});
    return pass(slot);
  };
  EXPECT_EQ(slot.get()->status().path_kind, PathKind::Pending);
  ASSERT_EQ(report("127.0.0.1:5000"), PeerCode::Ok);
  EXPECT_EQ(slot.get()->status().path_kind, PathKind::Direct);
  EXPECT_TRUE(slot.get()->state().socket->direct_in_use());
  ASSERT_EQ(report("127.0.0.1:6000"), PeerCode::Ok);
  EXPECT_EQ(slot.get()->status().path_kind, PathKind::PeerRelay);
  // A local address that is not the socket's.
  rtc::Stats stats;
  stats.rtt = std::chrono::microseconds(900);
  stats.selected = rtc::SelectedPair{};
  fake->events.push_back(rtc::event::StatsReport{stats});
  EXPECT_EQ(pass(slot), PeerCode::Network);
}

TEST_F(Events, TheDataSaverGoesOutWhenItChangesAndFits) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  SdpShape answer{.answer = true};
  answer.session_lines = {"a=x-ostrel-saver:1"};
  answer_viewer(slot, answer);
  ASSERT_EQ(connect(slot, *fake), PeerCode::Ok);
  ASSERT_TRUE(slot.get()->features().saver_active);
  const auto cursor = fake->open_remote_channel({.label = "ostrel-cursor-v1"});
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  const auto saver_writes = [&] {
    std::vector<Bytes> out;
    for (const auto& w : fake->written) {
      if (w.id == cursor) {
        out.push_back(w.data);
      }
    }
    return out;
  };
  EXPECT_EQ(saver_writes(), (std::vector<Bytes>{{10, 0}}));
  // On and off again while the channel is full: nothing; then only a change.
  fake->buffered[cursor] = 49'151;
  ASSERT_EQ(peer_set_data_saver(slot, true), PeerCode::Ok);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  ASSERT_EQ(peer_set_data_saver(slot, false), PeerCode::Ok);
  fake->buffered[cursor] = 0;
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(saver_writes().size(), 1u);
  ASSERT_EQ(peer_set_data_saver(slot, true), PeerCode::Ok);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(saver_writes(), (std::vector<Bytes>{{10, 0}, {10, 1}}));
}

TEST_F(Events, TheHostReadsTheViewersCursorChannelMessages) {
  rtc::FakeStack* fake = nullptr;
  auto slot =
      connected_host(&fake, {"a=x-ostrel-cursor:1", "a=x-ostrel-fit:1", "a=x-ostrel-saver:1"});
  const auto cursor = *fake->channel_by_label("ostrel-cursor-v1");
  fake->open_local_channel(cursor);
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  fake->receive_message(cursor, {10, 1});
  fake->receive_message(cursor, {3, 0x07, 0x80, 0x04, 0x38});
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_TRUE(slot.get()->state().data_saver);
  EXPECT_TRUE(slot.get()->state().view_size.known);
  EXPECT_EQ(slot.get()->state().view_size.width, 1920);
  // A cursor position travels the other way.
  fake->receive_message(cursor, {2, 0, 0, 0, 1, 0, 5, 0, 6, 1});
  EXPECT_EQ(pass(slot), PeerCode::Binding);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
