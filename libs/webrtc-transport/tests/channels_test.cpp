// The feature channels on the scripted stack: the cursor channel's sends
// and receive rules in both directions, the clipboard's texts and
// acknowledgements, the extras channel with its sender rule and drain, the
// version-2 transfer channels with their send budget and step, and the
// audio channel with its rules, queue and the audio-video clock.

#include "ostrel/webrtc-transport/channels.hpp"

#include "../src/audio_channel.hpp"
#include "../src/extras_channel.hpp"
#include "../src/transfer_channels.hpp"
#include "media_fixture.hpp"
#include "ostrel/input-protocol/clipboard.hpp"
#include "ostrel/input-protocol/cursor_message.hpp"
#include "ostrel/session-extras/message.hpp"
#include "recording_handlers.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;
namespace ip = input_protocol;
namespace se = session_extras;
namespace a = attr;

Bytes cursor_image(std::uint16_t side = 96) {
  ip::CursorImage image{1, side, side, 0, 0, 100, Bytes(std::size_t{side} * side * 4, 0x7F)};
  return *ip::encode_cursor_channel_message(image);
}
Bytes cursor_position(std::uint16_t x) {
  return *ip::encode_cursor_channel_message(ip::CursorPosition{1, x, 20, true});
}
Bytes encoded(const ip::HostMessage& m) {
  return *ip::encode_cursor_channel_message(m);
}
Bytes extras_bytes(const se::ExtrasMessage& m) {
  const auto s = *se::encode_extras_message(m);
  return Bytes(s.begin(), s.end());
}
Bytes audio_bytes(const audio::AudioMessage& m) {
  return *audio::encode_audio_message(m);
}

class Channels : public testing::MediaFixture {
 protected:
  detail::PeerState& st(PeerSlot& slot) { return slot.get()->state(); }
  // A viewer whose answer carried `lines`, with the host's channels open.
  PeerSlot viewer_with(rtc::FakeStack** fake, std::vector<std::string> lines,
                       std::vector<std::string_view> channels, unsigned audio_wishes = 0) {
    auto slot = connected_viewer(fake, std::move(lines), audio_wishes);
    for (auto label : channels) {
      ids[std::string(label)] = host_channel(**fake, label);
    }
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    return slot;
  }
  PeerCode receive(PeerSlot& slot, rtc::FakeStack& fake, rtc::ChannelId id, Bytes bytes) {
    fake.receive_message(id, std::move(bytes));
    return pass(slot);
  }
  std::map<std::string, rtc::ChannelId> ids;
};

TEST_F(Channels, TheViewersCursorChannelSends) {
  rtc::FakeStack* fake = nullptr;
  auto slot =
      viewer_with(&fake, {std::string(a::kFit), std::string(a::kClipboard)}, {"ostrel-cursor-v1"});
  const auto cursor = ids["ostrel-cursor-v1"];
  // 0 x 0 goes as it is; 10 x 20,000 as 64 x 8,192.
  ASSERT_EQ(peer_send_view_size(slot, 0, 0), true);
  ASSERT_EQ(peer_send_view_size(slot, 10, 20'000), true);
  auto sent = written_on(*fake, cursor);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], encoded(ip::ViewSizeMessage{0, 0}));
  EXPECT_EQ(sent[1], encoded(ip::ViewSizeMessage{64, 8'192}));
  // Clipboard messages: types 6 and 7 only, at most 16,390 bytes.
  const Bytes ack = *ip::encode_clipboard_chunk(ip::ClipboardId{7});
  ASSERT_EQ(peer_send_cursor_message(slot, ack), true);
  EXPECT_EQ(written_on(*fake, cursor).back(), ack);
  // A full channel: not written, nothing fails.
  fake->buffered[cursor] = 49'150;
  EXPECT_EQ(peer_send_cursor_message(slot, ack), false);
  fake->buffered[cursor] = 0;
  for (const Bytes& bad : {Bytes{}, Bytes{5, 1}, Bytes(16'391, 6)}) {
    rtc::FakeStack* f2 = nullptr;
    auto s2 = viewer_with(&f2, {std::string(a::kClipboard)}, {"ostrel-cursor-v1"});
    EXPECT_EQ(peer_send_cursor_message(s2, bad).error(), PeerCode::Binding);
    EXPECT_FALSE(s2.is_open());
  }
  // The HEVC block request needs the feature; the paused state is the host's.
  EXPECT_EQ(peer_send_video_flag_once(slot), false);
  EXPECT_EQ(detail::send_paused_state(st(slot), true).error(), PeerCode::Binding);
  // The data saver is refused on a host; view sizes likewise.
  rtc::FakeStack* hfake = nullptr;
  auto host_slot = connected_host(&hfake);
  EXPECT_EQ(peer_send_view_size(host_slot, 100, 100).error(), PeerCode::Binding);
}

TEST_F(Channels, TheHevcBlockRequestIsWrittenOnce) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  st(slot).features.hevc_feature = true;  // as if offered and answered
  answer_viewer(slot, {.answer = true, .session_lines = {std::string(a::kHevc)}});
  ASSERT_EQ(connect(slot, *fake), PeerCode::Ok);
  // Not before the channel is open.
  EXPECT_EQ(peer_send_video_flag_once(slot), false);
  const auto cursor = host_channel(*fake, "ostrel-cursor-v1");
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  ASSERT_EQ(peer_send_video_flag_once(slot), true);
  ASSERT_EQ(peer_send_video_flag_once(slot), true);
  EXPECT_EQ(written_on(*fake, cursor), std::vector<Bytes>{Bytes{4}});
  EXPECT_TRUE(st(slot).hevc_blocked);
}

TEST_F(Channels, TheHostSendsPicturesPositionsNoticesAndPausedStates) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  auto& p = st(slot);
  const auto cursor = id_of(*fake, "ostrel-cursor-v1");
  // A 36,879-byte picture goes when the channel has room.
  const Bytes largest = cursor_image();
  ASSERT_EQ(largest.size(), 36'879u);
  ASSERT_EQ(detail::send_cursor_bytes(p, largest), true);
  // With 49,000 bytes buffered a 200-byte message waits.
  fake->buffered[cursor] = 49'000;
  const Bytes small = cursor_image(7);
  ASSERT_EQ(small.size(), 211u);
  EXPECT_EQ(detail::send_cursor_bytes(p, small), false);
  fake->buffered[cursor] = 0;
  EXPECT_EQ(detail::send_cursor_bytes(p, small), true);
  // The notice and the paused state have their own senders.
  ASSERT_EQ(detail::send_notice(p, 3), true);
  ASSERT_EQ(detail::send_paused_state(p, true), true);
  auto sent = written_on(*fake, cursor);
  EXPECT_EQ(sent[sent.size() - 2], (Bytes{8, 3}));
  EXPECT_EQ(sent.back(), (Bytes{5, 1}));
  // Refused: too long, a notice or a label, what the viewer's decoder
  // refuses, and everything on the viewer.
  for (const Bytes& bad : {Bytes(36'880, 1), Bytes{8, 3}, encoded(ip::HostLabel{"x"}),
                           encoded(ip::ViewSizeMessage{0, 0}), Bytes{1, 2, 3}}) {
    rtc::FakeStack* f2 = nullptr;
    auto s2 = connected_host(&f2);
    EXPECT_EQ(detail::send_cursor_bytes(st(s2), bad).error(), PeerCode::Binding);
  }
  rtc::FakeStack* vfake = nullptr;
  auto viewer_slot = viewer_with(&vfake, {}, {"ostrel-cursor-v1"});
  EXPECT_EQ(detail::send_cursor_bytes(st(viewer_slot), small).error(), PeerCode::Binding);
  EXPECT_EQ(detail::send_notice(st(viewer_slot), 1).error(), PeerCode::Binding);
  // Without the notice feature nothing is sent and nothing fails.
  rtc::FakeStack* f3 = nullptr;
  auto plain = connected_host(&f3, {std::string(a::kCursor)});
  EXPECT_EQ(detail::send_notice(st(plain), 1), false);
  EXPECT_EQ(detail::send_paused_state(st(plain), true), false);
}

TEST_F(Channels, TheHostReceivesOnlyTheViewersMessages) {
  const struct {
    const char* name;
    std::vector<std::string> offer;
    Bytes message;
    PeerCode code;
  } rows[] = {
      {"position", testing::all_offer_lines(), cursor_position(5), PeerCode::Binding},
      {"saver without the feature", {std::string(a::kCursor)}, Bytes{10, 1}, PeerCode::Binding},
      {"saver", testing::all_offer_lines(), Bytes{10, 1}, PeerCode::Ok},
      {"view size", testing::all_offer_lines(), encoded(ip::ViewSizeMessage{0, 0}), PeerCode::Ok},
      {"acknowledgement", testing::all_offer_lines(), Bytes{7, 0, 0, 0, 1}, PeerCode::Binding},
      {"clipboard without the feature",
       {std::string(a::kCursor)},
       Bytes{7, 0, 0, 0, 1},
       PeerCode::Binding},
      {"longer than 36,879", testing::all_offer_lines(), Bytes(36'880, 1), PeerCode::Binding},
      {"HEVC request without the feature", testing::all_offer_lines(),
       encoded(ip::HevcFallbackRequest{}), PeerCode::Binding},
  };
  for (const auto& r : rows) {
    rtc::FakeStack* fake = nullptr;
    auto slot = connected_host(&fake, r.offer);
    EXPECT_EQ(receive(slot, *fake, id_of(*fake, "ostrel-cursor-v1"), r.message), r.code) << r.name;
  }
  // A view size of 0 x 0 is stored with the known flag clear.
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  const auto cursor = id_of(*fake, "ostrel-cursor-v1");
  ASSERT_EQ(receive(slot, *fake, cursor, encoded(ip::ViewSizeMessage{1920, 1080})), PeerCode::Ok);
  EXPECT_TRUE(st(slot).view_size.known);
  ASSERT_EQ(receive(slot, *fake, cursor, encoded(ip::ViewSizeMessage{0, 0})), PeerCode::Ok);
  EXPECT_FALSE(st(slot).view_size.known);
  ASSERT_EQ(receive(slot, *fake, cursor, Bytes{10, 1}), PeerCode::Ok);
  EXPECT_TRUE(st(slot).data_saver);
  // With HEVC agreed, the viewer's request blocks it and asks for a key
  // frame (the next one is H.264).
  st(slot).features.hevc_feature = true;
  st(slot).key_frame_wanted = false;
  ASSERT_EQ(receive(slot, *fake, cursor, encoded(ip::HevcFallbackRequest{})), PeerCode::Ok);
  EXPECT_TRUE(st(slot).hevc_blocked);
  EXPECT_TRUE(st(slot).key_frame_wanted);
}

TEST_F(Channels, TheViewerKeepsTheCursorState) {
  rtc::FakeStack* fake = nullptr;
  auto slot =
      viewer_with(&fake, {std::string(a::kPaused), std::string(a::kNotice), std::string(a::kPrint)},
                  {"ostrel-cursor-v1"});
  const auto cursor = ids["ostrel-cursor-v1"];
  ASSERT_EQ(receive(slot, *fake, cursor, cursor_image(4)), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, cursor, cursor_position(1)), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, cursor, cursor_position(2)), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, cursor, encoded(ip::HostLabel{"Drucker"})), PeerCode::Ok);
  ASSERT_EQ(receive(slot, *fake, cursor, Bytes{8, 4}), PeerCode::Ok);
  // The paused state suspends the stall checks and the controller.
  ASSERT_EQ(receive(slot, *fake, cursor, Bytes{5, 1}), PeerCode::Ok);
  EXPECT_TRUE(st(slot).media.controller.controller().state().suspended);
  auto state = peer_take_cursor_state(slot);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->size(), 5u);
  EXPECT_TRUE(std::holds_alternative<ip::CursorImage>((*state)[0]));
  EXPECT_EQ(std::get<ip::CursorPosition>((*state)[1]).x, 2);
  EXPECT_EQ((*state)[2], ip::HostMessage(ip::VideoPaused{true}));
  EXPECT_EQ((*state)[3], ip::HostMessage(ip::Notice{4}));
  EXPECT_EQ((*state)[4], ip::HostMessage(ip::HostLabel{"Drucker"}));
  EXPECT_TRUE(peer_take_cursor_state(slot)->empty());
  // Sixteen pictures wait; the seventeenth closes the peer.
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(receive(slot, *fake, cursor, cursor_image(2)), PeerCode::Ok);
  }
  EXPECT_EQ(receive(slot, *fake, cursor, cursor_image(2)), PeerCode::Resources);
  // Four labels wait; a fifth closes it; without print a label is refused.
  fake = nullptr;
  slot = viewer_with(&fake, {std::string(a::kPrint)}, {"ostrel-cursor-v1"});
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(receive(slot, *fake, ids["ostrel-cursor-v1"], encoded(ip::HostLabel{"L"})),
              PeerCode::Ok);
  }
  EXPECT_EQ(receive(slot, *fake, ids["ostrel-cursor-v1"], encoded(ip::HostLabel{"L"})),
            PeerCode::Resources);
  slot = viewer_with(&fake, {}, {"ostrel-cursor-v1"});
  EXPECT_EQ(receive(slot, *fake, ids["ostrel-cursor-v1"], encoded(ip::HostLabel{"L"})),
            PeerCode::Binding);
  slot = viewer_with(&fake, {}, {"ostrel-cursor-v1"});
  EXPECT_EQ(receive(slot, *fake, ids["ostrel-cursor-v1"], Bytes{4}), PeerCode::Binding);
}

TEST_F(Channels, ClipboardTextsAndAcknowledgements) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer_with(&fake, {std::string(a::kClipboard)}, {"ostrel-cursor-v1"});
  const auto cursor = ids["ostrel-cursor-v1"];
  // A text in two chunks is queued once complete.
  const std::string long_text(20'000, 'a');
  auto chunks = *ip::split_clipboard_text(3, long_text);
  ASSERT_EQ(chunks.size(), 2u);
  ASSERT_EQ(receive(slot, *fake, cursor, chunks[0]), PeerCode::Ok);
  auto none = peer_next_clipboard_text(slot);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_EQ(receive(slot, *fake, cursor, chunks[1]), PeerCode::Ok);
  auto text = peer_next_clipboard_text(slot);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ((*text)->transfer_id, 3u);
  EXPECT_EQ((*text)->text, long_text);
  // Seventeen acknowledgements leave the newest sixteen.
  for (std::uint32_t id = 1; id <= 17; ++id) {
    ASSERT_EQ(receive(slot, *fake, cursor, *ip::encode_clipboard_chunk(ip::ClipboardId{id})),
              PeerCode::Ok);
  }
  for (std::uint32_t id = 2; id <= 17; ++id) {
    auto ack = peer_next_clipboard_ack(slot);
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, std::optional<std::uint32_t>(id));
  }
  auto last = peer_next_clipboard_ack(slot);
  ASSERT_TRUE(last);
  EXPECT_FALSE(*last);
  // Four texts wait; a completed fifth closes the peer.
  for (std::uint32_t id = 10; id < 14; ++id) {
    ASSERT_EQ(receive(slot, *fake, cursor, (*ip::split_clipboard_text(id, "t"))[0]), PeerCode::Ok);
  }
  EXPECT_EQ(receive(slot, *fake, cursor, (*ip::split_clipboard_text(14, "t"))[0]),
            PeerCode::Resources);
  // A chunk of no open transfer and a malformed one are protocol errors.
  for (const Bytes& bad :
       {Bytes{6, 2, 0, 0, 0, 9, 'x'}, Bytes{6, 4, 0, 0, 0, 9, 'x'}, Bytes{7, 0, 0}}) {
    fake = nullptr;
    slot = viewer_with(&fake, {std::string(a::kClipboard)}, {"ostrel-cursor-v1"});
    EXPECT_EQ(receive(slot, *fake, ids["ostrel-cursor-v1"], bad), PeerCode::Binding);
  }
}

TEST_F(Channels, ExtrasMessagesFollowTheSenderRule) {
  const std::vector<std::string> all = {std::string(a::kChat), std::string(a::kTerminal),
                                        std::string(a::kTunnel)};
  const struct {
    const char* name;
    Bytes message;
    PeerCode code;
  } rows[] = {
      {"chat", extras_bytes(se::ChatText{"hi"}), PeerCode::Ok},
      {"terminal output", extras_bytes(se::TerminalOutput{"ls"}), PeerCode::Ok},
      {"a terminal open from the host", extras_bytes(se::TerminalOpen{0, 80, 24}),
       PeerCode::Binding},
      {"501 columns", Bytes{2, 0, 0x01, 0xF5, 0, 24}, PeerCode::Binding},
      {"shell 3", Bytes{2, 3, 0, 80, 0, 24}, PeerCode::Binding},
      {"tunnel result", extras_bytes(se::TunnelOpenResult{5, 0}), PeerCode::Ok},
      {"tunnel host with a hyphen", Bytes{8, 0, 1, 0, 80, '-', 'a'}, PeerCode::Binding},
      {"unknown type", Bytes{16}, PeerCode::Binding},
  };
  for (const auto& r : rows) {
    rtc::FakeStack* fake = nullptr;
    auto slot = viewer_with(&fake, all, {"x-ostrel-extras"});
    EXPECT_EQ(receive(slot, *fake, ids["x-ostrel-extras"], r.message), r.code) << r.name;
  }
  // Without the terminal feature its messages are refused.
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer_with(&fake, {std::string(a::kChat)}, {"x-ostrel-extras"});
  EXPECT_EQ(receive(slot, *fake, ids["x-ostrel-extras"], extras_bytes(se::TerminalOutput{"x"})),
            PeerCode::Binding);
  // 512 messages wait; the 513th closes the peer.
  slot = viewer_with(&fake, all, {"x-ostrel-extras"});
  for (int i = 0; i < 512; ++i) {
    fake->receive_message(ids["x-ostrel-extras"], extras_bytes(se::ChatText{"x"}));
  }
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(receive(slot, *fake, ids["x-ostrel-extras"], extras_bytes(se::ChatText{"x"})),
            PeerCode::Resources);
}

TEST_F(Channels, ExtrasSendsAndTheDrain) {
  const std::vector<std::string> all = {std::string(a::kChat), std::string(a::kTerminal),
                                        std::string(a::kTunnel)};
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_viewer(&fake, all);
  testing::RecordingExtras handler;
  se::ExtrasDrainState drain;
  // Not open yet: nothing happens.
  EXPECT_EQ(drain_extras_events(slot, drain, handler), PeerCode::Ok);
  EXPECT_TRUE(handler.features.empty());
  EXPECT_EQ(detail::send_extras_message(st(slot), se::ChatText{"x"}), false);
  const auto extras = host_channel(*fake, "x-ostrel-extras");
  fake->receive_message(extras, extras_bytes(se::ChatText{"hello"}));
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  // Features once, the messages, the pump, the sends.
  handler.outgoing.push_back(se::TerminalOpen{1, 100, 30});
  handler.outgoing.push_back(se::ChatText{std::string(4'096, 'c')});
  EXPECT_EQ(drain_extras_events(slot, drain, handler), PeerCode::Ok);
  ASSERT_EQ(handler.features.size(), 1u);
  EXPECT_EQ(handler.features[0], (se::ExtrasFeatures{true, true, true}));
  EXPECT_EQ(handler.received, std::vector<se::ExtrasMessage>{se::ChatText{"hello"}});
  EXPECT_EQ(handler.pumps, 1);
  auto sent = written_on(*fake, extras);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], extras_bytes(se::TerminalOpen{1, 100, 30}));
  // A full channel holds the message back for the next pass.
  fake->buffered[extras] = 262'144;
  handler.outgoing.push_back(se::ChatText{"later"});
  EXPECT_EQ(drain_extras_events(slot, drain, handler), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, extras).size(), 2u);
  EXPECT_TRUE(drain.pending);
  fake->buffered[extras] = 0;
  EXPECT_EQ(drain_extras_events(slot, drain, handler), PeerCode::Ok);
  EXPECT_EQ(written_on(*fake, extras).back(), extras_bytes(se::ChatText{"later"}));
  EXPECT_EQ(handler.features.size(), 1u);
  // A chat text of 4,097 bytes is refused by the encoder; a terminal output
  // from the viewer by the sender rule.
  EXPECT_EQ(detail::send_extras_message(st(slot), se::ChatText{std::string(4'097, 'c')}).error(),
            PeerCode::Binding);
  slot = connected_viewer(&fake, all);
  EXPECT_EQ(detail::send_extras_message(st(slot), se::TerminalOutput{"x"}).error(),
            PeerCode::Binding);
  // A handler that finds a message against the protocol ends the peer.
  slot = connected_viewer(&fake, all);
  const auto e2 = host_channel(*fake, "x-ostrel-extras");
  fake->receive_message(e2, extras_bytes(se::ChatText{"x"}));
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  testing::RecordingExtras failing;
  failing.fail = true;
  se::ExtrasDrainState d2;
  EXPECT_EQ(drain_extras_events(slot, d2, failing), PeerCode::Binding);
  EXPECT_FALSE(slot.is_open());
  // A Closed slot: Ok.
  EXPECT_EQ(drain_extras_events(slot, d2, failing), PeerCode::Ok);
  // The chat rule of both sides.
  EXPECT_FALSE(se::normalize_chat_text(" \r\n\t \r\n"));
  EXPECT_EQ(se::normalize_chat_text(" a\r\nb\rc\x01 "), "a\nb\nc");
}

TEST_F(Channels, TheHostsRefusingExtrasHandler) {
  detail::RefusingExtrasHandler h;
  h.on_features({true, true, true});
  EXPECT_EQ(h.on_message(se::TunnelOpen{5, 80, "localhost"}), 0);
  EXPECT_EQ(h.on_message(se::TerminalOpen{0, 80, 24}), 0);
  EXPECT_EQ(h.on_message(se::StreamOpen{9, 5}), 0);
  EXPECT_EQ(h.on_message(se::ChatText{"x"}), 0);
  EXPECT_EQ(h.next_outgoing(), std::optional<se::ExtrasMessage>(se::TunnelOpenResult{5, 2}));
  EXPECT_EQ(h.next_outgoing(), std::optional<se::ExtrasMessage>(se::TerminalOpenResult{1}));
  EXPECT_EQ(h.next_outgoing(), std::optional<se::ExtrasMessage>(se::StreamOpenResult{9, 0}));
  EXPECT_FALSE(h.next_outgoing());
  // A viewer that keeps asking while its answers are not taken: the
  // refusals waiting are bounded, past the bound the handler fails.
  for (std::size_t i = 0; i < kExtrasQueueLimit; ++i) {
    ASSERT_EQ(h.on_message(se::TerminalOpen{0, 80, 24}), 0) << i;
  }
  EXPECT_NE(h.on_message(se::TerminalOpen{0, 80, 24}), 0);
  EXPECT_EQ(h.on_message(se::ChatText{"x"}), 0);  // dropped, nothing to answer
  EXPECT_EQ(h.next_outgoing(), std::optional<se::ExtrasMessage>(se::TerminalOpenResult{1}));
  EXPECT_EQ(h.on_message(se::TerminalOpen{0, 80, 24}), 0);
}

TEST_F(Channels, TransferQueuesSendsAndTheBudget) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  auto& p = st(slot);
  const auto data = id_of(*fake, "ostrel-xfer-data-v2");
  // The data queue holds at most 24 MiB.
  for (int i = 0; i < 384; ++i) {
    fake->receive_message(data, Bytes(65'536, 1));
  }
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  EXPECT_EQ(p.xfer_data_bytes, 25'165'824u);
  EXPECT_EQ(receive(slot, *fake, data, Bytes(1, 1)), PeerCode::Resources);

  // The size limits of the sends.
  slot = connected_host(&fake);
  EXPECT_EQ(detail::send_transfer_control(st(slot), Bytes(8'193, 1)).error(), PeerCode::Binding);
  EXPECT_EQ(detail::send_transfer_data(st(slot), Bytes(65'537, 1)).error(), PeerCode::Binding);
  // A ping unanswered for 3 s: no budget.
  slot = connected_host(&fake);
  ASSERT_TRUE(st(slot).health && st(slot).health->ping_outstanding());
  EXPECT_EQ(detail::transfer_send_budget(st(slot), 1), true);
  clock.advance(3s);
  EXPECT_EQ(detail::transfer_send_budget(st(slot), 1), false);

  slot = connected_host(&fake);
  auto& r = st(slot);
  r.health.reset();  // the link answers (no liveness on the virtual minutes below)
  const auto data3 = id_of(*fake, "ostrel-xfer-data-v2");
  // No rate measured yet: a window of 524,288 bytes.
  EXPECT_EQ(detail::transfer_send_budget(r, 600'000), false);
  EXPECT_EQ(detail::transfer_send_budget(r, 500'000), true);
  // Written and drained: the drain rate rises by half the difference.
  ASSERT_EQ(detail::send_transfer_data(r, Bytes(65'536, 2)), true);
  EXPECT_EQ(r.status.xfer_bytes_sent, 65'536u);
  for (int i = 0; i < 200; ++i) {
    r.xfer_send.written += 2'000'000;
    clock.advance(100ms);
    ASSERT_TRUE(detail::transfer_send_budget(r, 0));
  }
  EXPECT_GT(r.xfer_send.drain_rate, 19'000'000.0);
  EXPECT_EQ(detail::transfer_send_budget(r, 4'000'000), true);
  EXPECT_EQ(detail::transfer_send_budget(r, 4'194'305), false);
  // Buffered bytes count against the window and are reported.
  fake->buffered[data3] = 200'000;
  EXPECT_EQ(detail::transfer_send_budget(r, 4'000'000), false);
  EXPECT_EQ(r.status.xfer_buffered, 200'000u);
  // A drain that stops lowers the rate by a tenth of the difference.
  const double before = r.xfer_send.drain_rate;
  clock.advance(100ms);
  ASSERT_TRUE(detail::transfer_send_budget(r, 0));
  EXPECT_NEAR(r.xfer_send.drain_rate, before * 0.9, before * 0.01);
}

TEST_F(Channels, TheTransferStep) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  auto& p = st(slot);
  const auto control = id_of(*fake, "ostrel-xfer-ctl-v2");
  const auto data = id_of(*fake, "ostrel-xfer-data-v2");
  fake->receive_message(control, Bytes{1, 2, 3});
  fake->receive_message(data, Bytes(1'000, 4));
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  testing::HandlerLog log;
  testing::RecordingTransfer session(log);
  session.control = {Bytes{9}, Bytes{10}};
  session.data = {Bytes(30'000, 5), Bytes(30'000, 6), Bytes(30'000, 7)};
  fake->write_results = {rtc::WriteResult::Taken, rtc::WriteResult::NotTaken};
  detail::TransferPacing pacing;
  ASSERT_EQ(detail::transfer_step(p, session, pacing, true), PeerCode::Ok);
  EXPECT_EQ(log.control_delivered, std::vector<Bytes>{Bytes({1, 2, 3})});
  EXPECT_EQ(log.data_delivered.size(), 1u);
  EXPECT_EQ(p.xfer_data_bytes, 0u);
  EXPECT_EQ(p.status.xfer_bytes_received, 1'000u);
  EXPECT_EQ(log.outcomes, 1);
  // The second control message was not taken: it waits in the session.
  EXPECT_EQ(written_on(*fake, control), std::vector<Bytes>{Bytes{9}});
  EXPECT_EQ(session.control, std::deque<Bytes>{Bytes{10}});
  // Beside the video the frames are paced while a unit of it waits: the
  // first round only starts the allowance; at 10,000,000 bit/s (half of
  // 20,000,000 estimated; the video sent nothing) 50 ms allow 62,500
  // bytes: two frames, and the third is held back for the 22 ms its other
  // 27,500 bytes take to come.
  EXPECT_EQ(log.data_sent, 0);
  EXPECT_TRUE(pacing.held_until);
  ASSERT_EQ(p.media.apply_estimate(20'000'000, clock.mono_now()), PeerCode::Ok);
  p.status.last_policy = *media_policy::MediaPolicy::create(4'000'000, 30, 1080);
  clock.advance(50ms);
  ASSERT_EQ(detail::transfer_step(p, session, pacing, true), PeerCode::Ok);
  EXPECT_EQ(log.data_sent, 2);
  EXPECT_EQ(p.status.xfer_bytes_sent, 60'000u);
  EXPECT_EQ(written_on(*fake, control).size(), 2u);
  ASSERT_TRUE(pacing.held_until);
  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_NEAR(Ms(*pacing.held_until - clock.mono_now()).count(), 22.0, 0.001);
  // With nothing of the picture waiting the frames go unpaced.
  session.data.push_back(Bytes(30'000, 8));
  ASSERT_EQ(detail::transfer_step(p, session, pacing, false), PeerCode::Ok);
  EXPECT_EQ(log.data_sent, 4);
  EXPECT_FALSE(pacing.held_until);
  EXPECT_TRUE(session.data.empty());
  // The viewer's wrapper runs without pacing.
  rtc::FakeStack* vfake = nullptr;
  auto viewer_slot =
      viewer_with(&vfake, {std::string(a::kXfer)}, {"ostrel-xfer-ctl-v2", "ostrel-xfer-data-v2"});
  ASSERT_TRUE(st(viewer_slot).features.xfer_active);
  testing::HandlerLog vlog;
  testing::RecordingTransfer vsession(vlog);
  vsession.data = {Bytes(30'000, 5), Bytes(30'000, 6), Bytes(30'000, 7)};
  EXPECT_EQ(peer_drain_stream_events(viewer_slot, vsession), PeerCode::Ok);
  EXPECT_EQ(vlog.data_sent, 3);
  // A frame over the budget (500,000 bytes wait, the window is 524,288), or
  // one the stack does not take, stays with the session for the next round.
  const auto vdata = ids["ostrel-xfer-data-v2"];
  vsession.data = {Bytes(30'000, 8)};
  vfake->buffered[vdata] = 500'000;
  EXPECT_EQ(peer_drain_stream_events(viewer_slot, vsession), PeerCode::Ok);
  EXPECT_EQ(vlog.data_sent, 3);
  EXPECT_EQ(vsession.data.size(), 1u);
  EXPECT_EQ(st(viewer_slot).status.xfer_buffered, 500'000u);
  vfake->buffered[vdata] = 0;
  vfake->write_results = {rtc::WriteResult::NotTaken};
  EXPECT_EQ(peer_drain_stream_events(viewer_slot, vsession), PeerCode::Ok);
  EXPECT_EQ(vlog.data_sent, 3);
  EXPECT_EQ(vsession.data.size(), 1u);
  EXPECT_EQ(peer_drain_stream_events(viewer_slot, vsession), PeerCode::Ok);
  EXPECT_EQ(vlog.data_sent, 4);
  EXPECT_TRUE(vsession.data.empty());
}

TEST_F(Channels, AudioRulesQueueAndClock) {
  using audio::AudioPacket;
  const unsigned all = kAudioBit | kVoiceBit | kRecordingBit;
  const std::vector<std::string> lines = {std::string(a::kAudio), std::string(a::kVoice),
                                          std::string(a::kRecording), std::string(a::kAvclock)};
  // A stream-1 frame arriving at the host closes it.
  rtc::FakeStack* hfake = nullptr;
  auto host_slot = connected_host(&hfake);
  const auto host_audio = id_of(*hfake, "ostrel-audio-v1");
  EXPECT_EQ(receive(host_slot, *hfake, host_audio, audio_bytes(AudioPacket{1, 1, 1, {1, 2}})),
            PeerCode::Binding);
  // A viewer asked to send one fails before anything is written.
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer_with(&fake, lines, {"ostrel-audio-v1"}, all);
  ASSERT_TRUE(st(slot).features.audio_active);
  EXPECT_EQ(detail::send_audio_message(st(slot), AudioPacket{1, 1, 1, {1}}).error(),
            PeerCode::Binding);
  EXPECT_TRUE(written_on(*fake, ids["ostrel-audio-v1"]).empty());
  // The viewer's 101st message while frames wait drops the oldest frame.
  slot = viewer_with(&fake, lines, {"ostrel-audio-v1"}, all);
  const auto audio_id = ids["ostrel-audio-v1"];
  fake->receive_message(audio_id, audio_bytes(audio::SoundState{true}));
  for (std::uint16_t i = 0; i < 99; ++i) {
    fake->receive_message(audio_id, audio_bytes(AudioPacket{1, i, 0, {1}}));
  }
  fake->receive_message(audio_id, audio_bytes(audio::VoiceState{true}));
  ASSERT_EQ(pass(slot), PeerCode::Ok);
  auto first = peer_next_audio_event(slot);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, audio::AudioMessage(audio::SoundState{true}));
  auto second = peer_next_audio_event(slot);
  EXPECT_EQ(std::get<AudioPacket>(**second).sequence, 1);
  // The host's computer sound carries the video clock: 0 before any frame.
  hfake = nullptr;
  host_slot = connected_host(&hfake);
  ASSERT_TRUE(st(host_slot).features.avclock_active);
  ASSERT_EQ(peer_send_audio_message(host_slot, AudioPacket{1, 7, 0xFFFFFFFF, {9}}), true);
  auto sent = written_on(*hfake, id_of(*hfake, "ostrel-audio-v1"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].begin() + 8), (Bytes{0, 0, 0, 0}));
  // After a frame the clock counts 90 kHz ticks from its capture time, less
  // 1,800 (the frame captured at 33.3 ms was sent at once, 1 s ago).
  testing::FrameMaker frames;
  ASSERT_EQ(detail::send_video_frame(st(host_slot), frames.key()), PeerCode::Ok);
  clock.advance(1s);
  ASSERT_EQ(peer_send_audio_message(host_slot, AudioPacket{1, 8, 0, {9}}), true);
  sent = written_on(*hfake, id_of(*hfake, "ostrel-audio-v1"));
  const std::uint32_t ts =
      (std::uint32_t{sent[1][4]} << 24) | (sent[1][5] << 16) | (sent[1][6] << 8) | sent[1][7];
  EXPECT_NEAR(static_cast<double>(ts), 93'000.0 - 1'800.0, 2.0);
  // Within its 30 s window the clock keeps the smallest offset (the frame
  // captured at 66.7 ms but sent 1 s after the first is later); a window
  // 30 s old starts over with the frame's offset and keeps the old one as
  // the previous.
  detail::AvClock& av = st(host_slot).avclock;
  const auto first_offset = av.smoother.offset_a;
  ASSERT_TRUE(first_offset);
  EXPECT_EQ(*first_offset, -33'333'333);
  ASSERT_EQ(detail::send_video_frame(st(host_slot), frames.delta()), PeerCode::Ok);
  EXPECT_EQ(av.smoother.offset_a, first_offset);
  EXPECT_FALSE(av.smoother.offset_b);
  av.window_start = clock.mono_now() - 30s;
  ASSERT_EQ(detail::send_video_frame(st(host_slot), frames.delta()), PeerCode::Ok);
  EXPECT_EQ(av.smoother.offset_b, first_offset);
  EXPECT_EQ(av.smoother.offset_a, 1'000'000'000 - 3 * 33'333'333);
  EXPECT_EQ(av.window_start, clock.mono_now());
  // Voice from the host keeps its own timestamp.
  ASSERT_EQ(peer_send_audio_message(host_slot, AudioPacket{2, 9, 0x01020304, {9}}), true);
  sent = written_on(*hfake, id_of(*hfake, "ostrel-audio-v1"));
  EXPECT_EQ(Bytes(sent[2].begin() + 4, sent[2].begin() + 8), (Bytes{1, 2, 3, 4}));
}

TEST_F(Channels, TheAudioStep) {
  rtc::FakeStack* fake = nullptr;
  auto slot = connected_host(&fake);
  auto& p = st(slot);
  const auto audio_id = id_of(*fake, "ostrel-audio-v1");
  ASSERT_EQ(receive(slot, *fake, audio_id, audio_bytes(audio::RecordingState{true})), PeerCode::Ok);
  // Without a step the events are dropped.
  EXPECT_EQ(detail::audio_step(p, nullptr), PeerCode::Ok);
  EXPECT_TRUE(p.audio_queue.empty());
  // With one: the events and features go in, at most 16 replies go out.
  ASSERT_EQ(receive(slot, *fake, audio_id, audio_bytes(audio::VoiceState{true})), PeerCode::Ok);
  testing::HandlerLog log;
  testing::RecordingAudio step(log);
  const audio::AudioMessage sound = audio::SoundState{true};
  step.replies.assign(20, sound);
  EXPECT_EQ(detail::audio_step(p, &step), PeerCode::Ok);
  ASSERT_EQ(log.audio_events.size(), 1u);
  EXPECT_EQ(log.audio_events[0].first, kAudioBit | kVoiceBit | kRecordingBit);
  ASSERT_EQ(log.audio_events[0].second.size(), 1u);
  EXPECT_EQ(log.audio_events[0].second[0], audio::AudioMessage(audio::VoiceState{true}));
  EXPECT_EQ(written_on(*fake, audio_id).size(), 16u);
  // A reply this side may not send ends the peer.
  step.replies.clear();
  step.replies.push_back(audio::RecordingState{true});
  EXPECT_EQ(detail::audio_step(p, &step), PeerCode::Binding);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
