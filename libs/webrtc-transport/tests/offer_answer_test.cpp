// Offer, answer and the feature lines on the scripted stack: what each side
// writes, in which order, what each side reads, and the binding checks of
// the signed descriptions.

#include "ostrel/webrtc-transport/feature_attributes.hpp"
#include "peer_fixture.hpp"

namespace ostrel::webrtc_transport {
namespace {

using namespace std::chrono_literals;

using testing::another_digest;
using testing::checked_signal;
using testing::fingerprint_of;
using testing::make_sdp;
using testing::SdpShape;
namespace sig = signaling;

// The session-level lines of a description, in order: those starting "a=x-ostrel-".
std::vector<std::string> feature_lines(std::string_view sdp) {
  // Works for offers and answers alike. The result keeps the text's order and its duplicates, so
  // callers can compare whole lists or count one line.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < sdp.size()) {
    const auto end = sdp.find("\r\n", start);
    const auto line = sdp.substr(start, end - start);
    // The scan ends at the first media section, so a feature line written below an "m=" line would
    // be missing from the result and fail the list comparisons.
    if (line.starts_with("m=")) {
      break;
    }
    if (line.starts_with("a=x-ostrel-")) {
      out.emplace_back(line);
    }
    start = end + 2;
  }
  return out;
}

// The viewer's full offer as the host receives it (fingerprint CD).
std::string viewer_offer(std::vector<std::string> lines, bool video = true) {
  SdpShape s;
  // The same value goes into the signed envelopes that carry this text. The two have to agree,
  // because the host compares the fingerprint line with the signed fingerprint.
  s.fingerprint = fingerprint_of(0xCD);
  s.session_lines = std::move(lines);
  // With false the offer has no video section. A full host refuses such an offer and a basic one
  // accepts it, which later tests rely on.
  s.video = video;
  return make_sdp(s);
}

class OfferAnswer : public testing::PeerFixture {};

// Compares the whole list, not single lines, so a new, missing or moved feature line fails here.
// The rest of the test pins what construction asked of the stack.
TEST_F(OfferAnswer, TheFullOfferCarriesItsLinesInInsertionOrder) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  ASSERT_TRUE(slot.is_open());
  // Each step inserts at the first media line; a step's own lines stand in
  // reverse order of insertion.
  EXPECT_EQ(
      feature_lines(slot.get()->local_description().sdp),
      (std::vector<std::string>{
          "a=x-ostrel-paused:1", "a=x-ostrel-fit:1", "a=x-ostrel-cursor:1", "a=x-ostrel-uhd:1",
          "a=x-ostrel-gop:1", "a=x-ostrel-sas:1", "a=x-ostrel-buttons:1", "a=x-ostrel-text:1",
          "a=x-ostrel-clipboard:1", "a=x-ostrel-notice:1", "a=x-ostrel-tunnel:1",
          "a=x-ostrel-terminal:1", "a=x-ostrel-chat:1", "a=x-ostrel-print:1", "a=x-ostrel-power:1",
          "a=x-ostrel-saver:1", "a=x-ostrel-xfer:2"}));
  // Having a line in the offer does not mean the feature is on. Fit and paused are both offered
  // above, yet their flags stay false until an answer agrees; cursor, gop and text are set from
  // the start.
  const auto& f = slot.get()->features();
  EXPECT_TRUE(f.cursor_feature && f.gop_feature && f.text_feature);
  EXPECT_FALSE(f.fit_feature || f.paused_feature || f.hevc_feature);
  // The offered flags record what this side wrote. The matching active flags are separate and are
  // read after an answer has been applied.
  EXPECT_TRUE(f.clipboard_offered && f.notice_offered && f.saver_offered && f.power_offered &&
              f.print_offered && f.xfer_offered);
  EXPECT_TRUE(f.chat_wanted && f.terminal_wanted && f.tunnel_wanted);
  // The channels of the offer in order, the video receiver, the stack's settings.
  ASSERT_EQ(fake->created_channels.size(), 3u);
  EXPECT_EQ(fake->created_channels[0].label, "ostrel-health-v1");
  EXPECT_EQ(fake->created_channels[1].label, "ostrel-files-v1");
  EXPECT_EQ(fake->created_channels[2].label, "ostrel-input-v1");
  EXPECT_TRUE(fake->created_channels[0].ordered);
  EXPECT_EQ(fake->video_receivers_added, 1);
  ASSERT_TRUE(last_config);
  EXPECT_EQ(last_config->role, rtc::Role::Offerer);
  // 8'388'608 is 8 * 1024 * 1024.
  EXPECT_EQ(last_config->sctp_receive_buffer, 8'388'608u);
  EXPECT_EQ(last_config->stats_interval, std::chrono::milliseconds(500));
  EXPECT_EQ(last_config->initial_estimate, 3'466'667u);
  ASSERT_EQ(last_config->video_codecs.size(), 3u);  // High, Baseline 4.0, Baseline 3.1
  // The position in the list is checked together with the payload type, so reordering the codecs
  // fails even when the same three remain.
  EXPECT_EQ(last_config->video_codecs[0].payload_type, 100);
  EXPECT_EQ(last_config->video_codecs[1].payload_type, 98);
  EXPECT_EQ(last_config->video_codecs[2].payload_type, 96);
  // These credentials are made from the random source while the peer is being built, which is why
  // construction fails with Resources when that source gives nothing.
  EXPECT_EQ(last_config->ice.ufrag.size(), 32u);
  EXPECT_EQ(last_config->ice.pwd.size(), 64u);
  // One bitrate request is made during construction, and it equals the initial estimate in the
  // configuration. Changing one start value without the other breaks this pair.
  ASSERT_EQ(fake->desired_bitrates.size(), 1u);
  EXPECT_EQ(fake->desired_bitrates[0].bitrate, 3'466'667u);
  // One host candidate, the socket's own address.
  ASSERT_EQ(fake->candidates.size(), 1u);
  EXPECT_EQ(fake->candidates[0].type, rtc::CandidateType::Host);
  EXPECT_EQ(fake->candidates[0].address.ip_string(), "127.0.0.1");
}

// Shows which feature lines hang on the input channel. Text, buttons, sas and power go away with
// it; cursor, clipboard, print and the others listed as present do not.
TEST_F(OfferAnswer, AnOfferWithoutTheInputChannelHasNoInputLines) {
  rtc::FakeStack* fake = nullptr;
  // The last argument leaves the input channel out, as the check at the end of the test confirms.
  auto slot = viewer(&fake, {}, true, false);
  const auto lines = feature_lines(slot.get()->local_description().sdp);
  for (const char* present : {"a=x-ostrel-gop:1", "a=x-ostrel-uhd:1", "a=x-ostrel-cursor:1",
                              "a=x-ostrel-fit:1", "a=x-ostrel-paused:1", "a=x-ostrel-clipboard:1",
                              "a=x-ostrel-notice:1", "a=x-ostrel-saver:1", "a=x-ostrel-print:1"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), present), lines.end()) << present;
  }
  for (const char* absent :
       {"a=x-ostrel-text:1", "a=x-ostrel-buttons:1", "a=x-ostrel-sas:1", "a=x-ostrel-power:1"}) {
    EXPECT_EQ(std::find(lines.begin(), lines.end(), absent), lines.end()) << absent;
  }
  EXPECT_FALSE(slot.get()->has_input_channel());
}

// The files-only constructor shares the environment and the scope checks' arguments with the full
// one, but asks the stack for no video receiver, no video codecs and no input channel.
TEST_F(OfferAnswer, AFilesOnlyOfferHasHealthAndFilesAndTheTransferLine) {
  rtc::FakeStack* fake = nullptr;
  auto peer = peer_new_files_offerer(
      context, permission(), NetworkScope::loopback_bound(), std::nullopt,
      env(&fake, [](rtc::FakeStack& f) { f.offer_text = make_sdp({.video = false}); }));
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_FALSE(peer->has_video());
  EXPECT_FALSE(peer->has_input_channel());
  // Health comes first here too, so the files channel keeps index 1, the same place it has in the
  // full offer.
  ASSERT_EQ(fake->created_channels.size(), 2u);
  EXPECT_EQ(fake->created_channels[1].label, "ostrel-files-v1");
  EXPECT_EQ(fake->video_receivers_added, 0);
  EXPECT_TRUE(last_config->video_codecs.empty());
  // A list of exactly one line: none of the cursor, clipboard, chat or other lines of the full
  // offer may slip in.
  EXPECT_EQ(feature_lines(peer->local_description().sdp),
            std::vector<std::string>{"a=x-ostrel-xfer:2"});
}

// Each way construction can fail maps to its own code: a bad text or candidate to Description, a
// DTLS error to Handshake, missing randomness to Resources, no usable network to Network, an
// expired context to Binding.
TEST_F(OfferAnswer, ConstructionFailures) {
  rtc::FakeStack* fake = nullptr;
  // An offer the description check refuses; no media line; a refused candidate.
  const std::pair<std::function<void(rtc::FakeStack&)>, PeerCode> table[] = {
      {[](rtc::FakeStack& f) { f.offer_text = make_sdp({.fingerprint = fingerprint_of(0x11)}); },
       PeerCode::Description},
      {[](rtc::FakeStack& f) { f.negotiation_error = rtc::RtcError::Description; },
       PeerCode::Description},
      {[](rtc::FakeStack& f) { f.candidate_error = rtc::RtcError::InvalidArgument; },
       PeerCode::Description},
      {[](rtc::FakeStack& f) { f.error = rtc::RtcError::Dtls; }, PeerCode::Handshake},
  };
  for (const auto& row : table) {
    // (Named members, not a structured binding: clang 14 cannot capture one.)
    const auto& script = row.first;
    const PeerCode code = row.second;
    auto peer = peer_new_offerer(context, permission(), NetworkScope::loopback_bound(),
                                 std::nullopt, true, true, env(&fake, [&](rtc::FakeStack& f) {
                                   // A good offer is set first and the row's script runs after it,
                                   // so each row spoils a single thing. The first row replaces
                                   // this text, the others leave it and make the stack report an
                                   // error.
                                   f.offer_text = make_sdp({});
                                   script(f);
                                 }));
    ASSERT_FALSE(peer);
    EXPECT_EQ(peer.error(), code);
  }
  // No random bytes for the ICE credentials.
  random.set_failing(true);
  EXPECT_EQ(peer_new_offerer(context, permission(), NetworkScope::loopback_bound(), std::nullopt,
                             true, true, env(&fake))
                .error(),
            PeerCode::Resources);
  // The source works again from here on, so the cases below fail for their own reasons and not for
  // lack of random bytes.
  random.set_failing(false);
  // A scope without a bind address and no relay; an expired context; a refusing source.
  EXPECT_EQ(
      peer_new_offerer(context, permission(), NetworkScope(), std::nullopt, true, true, env(&fake))
          .error(),
      PeerCode::Network);
  Context stale = context;
  // Shortens the lifetime of the copy alone. The clock step below takes it past its end, while the
  // unchanged context is still used for the last case.
  stale.expires_at = stale.issued_at + 1;
  clock.advance(2s);
  EXPECT_EQ(peer_new_offerer(stale, permission(), NetworkScope::loopback_bound(), std::nullopt,
                             true, true, env(&fake))
                .error(),
            PeerCode::Binding);
  // The code set here is what the permission source answers with, and it comes out of the
  // constructor unchanged.
  refusal = PeerCode::Permission;
  EXPECT_EQ(peer_new_offerer(context, permission(), NetworkScope::loopback_bound(), std::nullopt,
                             true, true, env(&fake))
                .error(),
            PeerCode::Permission);
}

// Width and height are clamped separately, width to 640..1920 and height to 480..1080. For
// 100x5000 the width rises to 640 and the height falls to 1080. The aspect ratio is not kept:
// 320x200 becomes 640x480.
TEST_F(OfferAnswer, TheViewSizeLineIsClampedAndWrittenOnce) {
  const std::tuple<std::uint32_t, std::uint32_t, std::string> table[] = {
      {100, 5000, "a=x-ostrel-view:640x1080"},
      {3840, 2160, "a=x-ostrel-view:1920x1080"},
      {320, 200, "a=x-ostrel-view:640x480"},
      {1280, 720, "a=x-ostrel-view:1280x720"},
  };
  for (const auto& [w, h, line] : table) {
    rtc::FakeStack* fake = nullptr;
    // A new viewer for each row, because the line can be written once per offer and the second
    // call below closes the slot.
    auto slot = viewer(&fake);
    ASSERT_EQ(peer_offer_view_size(slot, w, h), PeerCode::Ok);
    EXPECT_TRUE(description_has_line(slot.get()->local_description().sdp, line)) << line;
    const std::string before = slot.get()->local_description().sdp;
    // Repeating the call, even with the same size, is an error that costs the peer: the slot is
    // closed afterwards. A caller must not use it to update the size.
    EXPECT_EQ(peer_offer_view_size(slot, w, h), PeerCode::Binding);
    EXPECT_FALSE(slot.is_open());
  }
}

TEST_F(OfferAnswer, TheDeviceKeyBlockIsCheckedAndInsertedOnce) {
  // The proof line has three fields separated by single spaces: 42 + 1 = 43 characters, a device
  // name, and 85 + 1 = 86 characters.
  const std::string proof = "a=x-ostrel-devkey-proof:" + std::string(42, 'k') + "A viewer-pc " +
                            std::string(85, 's') + "A\r\n";
  // A complete block is the version line followed by the proof line, both ending in CRLF. The
  // malformed blocks further down each break one part of this form.
  const std::string block = "a=x-ostrel-devkey:1\r\n" + proof;
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  ASSERT_EQ(peer_add_devkey_proof(slot, block), PeerCode::Ok);
  EXPECT_TRUE(description_has_line(slot.get()->local_description().sdp, "a=x-ostrel-devkey:1"));
  // The block itself is still well formed, so the refusal comes from the repetition. As with the
  // view size, the slot is closed.
  EXPECT_EQ(peer_add_devkey_proof(slot, block), PeerCode::Binding);
  EXPECT_FALSE(slot.is_open());
  // Malformed blocks.
  for (const std::string& bad :
       {std::string("a=x-ostrel-devkey:1\r\n"), proof, block + "a=x-ostrel-devkey:1\r\n",
        block.substr(0, block.size() - 2), std::string("x")}) {
    // Each bad block gets its own open slot. On the slot closed above, a refusal would say nothing
    // about the block. The cases are: proof missing, version line missing, version line repeated,
    // final CRLF cut off, and plain junk.
    auto s = viewer(&fake);
    EXPECT_EQ(peer_add_devkey_proof(s, bad), PeerCode::Binding) << bad;
  }
}

TEST_F(OfferAnswer, AudioWishesAndAnswers) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  ASSERT_EQ(peer_offer_audio_features(slot, kAudioBit | kRecordingBit), PeerCode::Ok);
  // The audio step runs after construction has written its own lines, so its three lines are
  // looked for at the end of the list, behind the transfer line.
  const auto lines = feature_lines(slot.get()->local_description().sdp);
  // audio's lines all at one position: rec, audio, avclock.
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"a=x-ostrel-rec:1", "a=x-ostrel-audio:1",
                                            "a=x-ostrel-avclock:1"}));
  // The host supports recording only, the offer asks only for recording:
  // only the rec line, no avclock line.
  auto host = this->host(&fake, viewer_offer({"a=x-ostrel-rec:1", "a=x-ostrel-avclock:1"}), true);
  ASSERT_TRUE(host);
  // The answering functions work on a slot, so the peer is moved out of the result into one. The
  // result must not be used for the peer after this.
  PeerSlot host_slot(std::move(*host));
  // Both bits are passed, but the offer carries just the rec line, so recording alone is agreed.
  // The clock line goes with audio: it was offered, and is still left out because audio is not
  // active.
  ASSERT_EQ(peer_answer_audio_features(host_slot, kAudioBit | kRecordingBit), PeerCode::Ok);
  const auto answered = feature_lines(host_slot.get()->local_description().sdp);
  EXPECT_NE(std::find(answered.begin(), answered.end(), "a=x-ostrel-rec:1"), answered.end());
  EXPECT_EQ(std::find(answered.begin(), answered.end(), "a=x-ostrel-avclock:1"), answered.end());
  EXPECT_TRUE(host_slot.get()->features().recording_active);
  EXPECT_FALSE(host_slot.get()->features().audio_active);
}

TEST_F(OfferAnswer, TheFullHostAnswersTheOfferedLinesInOrder) {
  // The switch has to be on before the host is built, since the codec list and the hevc line are
  // settled there. It is turned off again at the end.
  set_hevc_enabled(true);
  rtc::FakeStack* fake = nullptr;
  SdpShape offer;
  offer.fingerprint = fingerprint_of(0xCD);
  // Nineteen lines are offered and sixteen answered. Gop, uhd, cursor and wifi get no line of
  // their own in the answer, which leaves fifteen, and the host adds its platform line.
  offer.session_lines = {"a=x-ostrel-gop:1",       "a=x-ostrel-uhd:1",     "a=x-ostrel-cursor:1",
                         "a=x-ostrel-fit:1",       "a=x-ostrel-paused:1",  "a=x-ostrel-hevc:1",
                         "a=x-ostrel-text:1",      "a=x-ostrel-buttons:1", "a=x-ostrel-sas:1",
                         "a=x-ostrel-clipboard:1", "a=x-ostrel-notice:1",  "a=x-ostrel-chat:1",
                         "a=x-ostrel-terminal:1",  "a=x-ostrel-tunnel:1",  "a=x-ostrel-power:1",
                         "a=x-ostrel-print:1",     "a=x-ostrel-saver:1",   "a=x-ostrel-xfer:2",
                         "a=x-ostrel-wifi:1"};
  // The codec name is in lower case here and in upper case in the answer. Hevc is still agreed, so
  // the name is matched without regard to case.
  offer.video_lines.push_back("a=rtpmap:102 h265/90000");
  SdpShape answer{.answer = true};
  answer.video_lines.push_back("a=rtpmap:102 H265/90000");
  // The this-> is needed: the new variable has the same name as the fixture's method and hides it
  // inside its own initializer.
  auto host = this->host(&fake, make_sdp(offer), true, answer);
  ASSERT_TRUE(host) << host.error();
  PeerSlot slot(std::move(*host));
  // Agreeing to file transfer is a separate step after the host is built, so the xfer line stands
  // last in the answer.
  ASSERT_EQ(peer_answer_xfer(slot), PeerCode::Ok);
  EXPECT_EQ(feature_lines(slot.get()->local_description().sdp),
            (std::vector<std::string>{
                "a=x-ostrel-hevc:1", "a=x-ostrel-fit:1", "a=x-ostrel-paused:1", "a=x-ostrel-sas:1",
                "a=x-ostrel-buttons:1", "a=x-ostrel-text:1", "a=x-ostrel-host:linux",
                "a=x-ostrel-clipboard:1", "a=x-ostrel-notice:1", "a=x-ostrel-tunnel:1",
                "a=x-ostrel-terminal:1", "a=x-ostrel-chat:1", "a=x-ostrel-print:1",
                "a=x-ostrel-power:1", "a=x-ostrel-saver:1", "a=x-ostrel-xfer:2"}));
  const auto& f = slot.get()->features();
  // Lines that are not echoed still take effect: cursor, gop and uhd are on and the wifi line sets
  // remote_wifi. High_profile is true although no offered feature line names it.
  EXPECT_TRUE(f.cursor_feature && f.fit_feature && f.paused_feature && f.gop_feature &&
              f.uhd_feature && f.hevc_feature && f.high_profile && f.text_feature &&
              f.buttons_feature && f.sas_feature && f.remote_wifi);
  EXPECT_TRUE(f.clipboard_active && f.notice_active && f.saver_active && f.power_active &&
              f.print_active && f.xfer_active && f.chat_active && f.terminal_active &&
              f.tunnel_active);
  EXPECT_EQ(slot.get()->state().media.controller.controller().state().max_bitrate, 12'000'000u);
  EXPECT_EQ(last_config->role, rtc::Role::Answerer);
  // H.265 is appended behind the three codecs that the viewer's configuration also has, under
  // payload type 102, the number its rtpmap lines use.
  ASSERT_EQ(last_config->video_codecs.size(), 4u);  // High, Baseline 4.0, 3.1 and H.265
  EXPECT_EQ(last_config->video_codecs[3].payload_type, 102);
  // A second xfer answer adds nothing.
  const std::string before = slot.get()->local_description().sdp;
  // Unlike a repeated view size or device key block, a repeated transfer answer is accepted and
  // leaves the slot usable.
  ASSERT_EQ(peer_answer_xfer(slot), PeerCode::Ok);
  EXPECT_EQ(slot.get()->local_description().sdp, before);
  set_hevc_enabled(false);
}

// Two hosts answer the same signed offer and differ in one environment field, so any difference in
// the answer comes from that field.
TEST_F(OfferAnswer, AHostThatCannotSendTheSecureAttentionSequenceDoesNotAgreeToIt) {
  rtc::FakeStack* fake = nullptr;
  SdpShape offer;
  offer.fingerprint = fingerprint_of(0xCD);
  offer.session_lines = {"a=x-ostrel-cursor:1", "a=x-ostrel-text:1", "a=x-ostrel-buttons:1",
                         "a=x-ostrel-sas:1"};
  const auto signed_offer =
      remote_signed(make_sdp(offer), sig::Role::Controller, fingerprint_of(0xCD), "");
  for (const bool can : {true, false}) {
    // The script owns its copy of the answer text through the init capture, so it does not depend
    // on a temporary that is gone when the stack runs it.
    PeerEnvironment e = env(
        &fake, [text = make_sdp({.answer = true})](rtc::FakeStack& f) { f.answer_text = text; });
    e.secure_attention = can;
    auto host = peer_answer_offer(signed_offer, permission(), true, NetworkScope::loopback_bound(),
                                  std::nullopt, e);
    ASSERT_TRUE(host) << host.error();
    const auto lines = feature_lines(host->local_description().sdp);
    // Counting instead of searching also catches a line written twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "a=x-ostrel-sas:1"), can ? 1 : 0) << can;
    EXPECT_EQ(host->features().sas_feature, can);
    // Text and buttons must survive in both rounds: a host unable to send the sequence gives up
    // sas and keeps the rest of the input features.
    EXPECT_TRUE(host->features().text_feature && host->features().buttons_feature) << can;
  }
}

TEST_F(OfferAnswer, HevcNeedsTheSwitchTheLineAndTheCodec) {
  rtc::FakeStack* fake = nullptr;
  SdpShape answer{.answer = true};
  answer.video_lines.push_back("a=rtpmap:102 H265/90000");
  SdpShape offer;
  offer.fingerprint = fingerprint_of(0xCD);
  offer.video_lines.push_back("a=rtpmap:102 H265/90000");
  // Builds a host for one combination and reports whether hevc was agreed. The shared offer's
  // feature lines are replaced on each call, while the codec lines stay, so results differ by
  // lines and switch alone.
  const auto hevc_of = [&](std::vector<std::string> lines, bool enabled) {
    set_hevc_enabled(enabled);
    offer.session_lines = std::move(lines);
    auto host = this->host(&fake, make_sdp(offer), true, answer);
    // Turned off before the checks, so no call leaves the switch on for the next one.
    set_hevc_enabled(false);
    EXPECT_TRUE(host);
    // A failed construction has already been recorded by the check above; the test of host keeps
    // the features from being read from an error result.
    return host && host->features().hevc_feature;
  };
  EXPECT_TRUE(hevc_of({"a=x-ostrel-cursor:1", "a=x-ostrel-hevc:1"}, true));
  EXPECT_FALSE(hevc_of({"a=x-ostrel-cursor:1", "a=x-ostrel-hevc:1"}, false));
  EXPECT_FALSE(hevc_of({"a=x-ostrel-cursor:1"}, true));
  // Switch, hevc line and codec are all there, yet the result is false: hevc also depends on the
  // cursor line being offered.
  EXPECT_FALSE(hevc_of({"a=x-ostrel-hevc:1"}, true));
}

// A basic host drops fit, paused, clipboard, notice, saver and print together with cursor, even
// when all are offered. Text, buttons, sas, chat, terminal, tunnel and power do not depend on
// cursor and are still answered.
TEST_F(OfferAnswer, ABasicHostAnswersNoneOfTheCursorFeatures) {
  rtc::FakeStack* fake = nullptr;
  const std::vector<std::string> offered = {
      "a=x-ostrel-cursor:1",    "a=x-ostrel-fit:1",     "a=x-ostrel-paused:1",
      "a=x-ostrel-text:1",      "a=x-ostrel-buttons:1", "a=x-ostrel-sas:1",
      "a=x-ostrel-clipboard:1", "a=x-ostrel-notice:1",  "a=x-ostrel-saver:1",
      "a=x-ostrel-print:1",     "a=x-ostrel-power:1",   "a=x-ostrel-chat:1",
      "a=x-ostrel-terminal:1",  "a=x-ostrel-tunnel:1"};
  // The final false selects the basic host. The offer has no video section, which is acceptable
  // here but is refused when the same argument is true.
  auto host = this->host(&fake, viewer_offer(offered, false), false);
  ASSERT_TRUE(host) << host.error();
  const auto lines = feature_lines(host->local_description().sdp);
  for (const char* absent :
       {"a=x-ostrel-fit:1", "a=x-ostrel-paused:1", "a=x-ostrel-notice:1", "a=x-ostrel-clipboard:1",
        "a=x-ostrel-saver:1", "a=x-ostrel-print:1", "a=x-ostrel-hevc:1"}) {
    EXPECT_EQ(std::find(lines.begin(), lines.end(), absent), lines.end()) << absent;
  }
  // The platform line is expected although nothing in the offer asks for it.
  for (const char* present : {"a=x-ostrel-text:1", "a=x-ostrel-host:linux", "a=x-ostrel-buttons:1",
                              "a=x-ostrel-sas:1", "a=x-ostrel-chat:1", "a=x-ostrel-terminal:1",
                              "a=x-ostrel-tunnel:1", "a=x-ostrel-power:1"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), present), lines.end()) << present;
  }
  EXPECT_FALSE(host->features().cursor_feature);
  EXPECT_FALSE(host->has_video());
}

// A host whose restarts cannot be carried out (no privileged host takes
// them) leaves the power feature out of its answer, and only that.
TEST_F(OfferAnswer, AHostThatCannotRestartLeavesThePowerFeatureOut) {
  rtc::FakeStack* fake = nullptr;
  const std::vector<std::string> offered = {"a=x-ostrel-cursor:1", "a=x-ostrel-text:1",
                                            "a=x-ostrel-power:1", "a=x-ostrel-print:1"};
  // Signed and answered directly instead of through the fixture's host helper, because the
  // environment has to be changed before the call.
  const auto signed_offer =
      remote_signed(viewer_offer(offered, true), sig::Role::Controller, fingerprint_of(0xCD), "");
  SdpShape a{.answer = true};
  a.video = true;
  PeerEnvironment without =
      env(&fake, [text = make_sdp(a)](rtc::FakeStack& f) { f.answer_text = text; });
  // The one setting that differs. Print and text are checked below so that a change which drops
  // more than power is noticed.
  without.power_requests = false;
  auto host = peer_answer_offer(signed_offer, permission(), true, NetworkScope::loopback_bound(),
                                std::nullopt, without);
  ASSERT_TRUE(host) << host.error();
  const auto lines = feature_lines(host->local_description().sdp);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "a=x-ostrel-power:1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "a=x-ostrel-print:1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "a=x-ostrel-text:1"), lines.end());
  EXPECT_FALSE(host->features().power_active);
  EXPECT_TRUE(host->features().print_active);
}

// Two codes are kept apart: Binding when the envelope comes from the wrong role, Description when
// the text itself is unacceptable to the host or to the stack.
TEST_F(OfferAnswer, TheHostRefusesOffersThatDoNotBind) {
  rtc::FakeStack* fake = nullptr;
  // Signed by the device.
  const auto by_device =
      remote_signed(viewer_offer({}), sig::Role::Device, fingerprint_of(0xCD), another_digest());
  EXPECT_EQ(peer_answer_offer(by_device, permission(), true, NetworkScope::loopback_bound(),
                              std::nullopt, env(&fake))
                .error(),
            PeerCode::Binding);
  // A fingerprint line that differs from the signed one in one letter's case.
  std::string lowered = viewer_offer({});
  const auto at = lowered.find("CD:CD");
  // Turns the first "CD:CD" into "cD:CD". As hexadecimal the value is the same, but the host
  // refuses it, so the fingerprint line is compared character by character with the signed one.
  lowered[at] = 'c';
  EXPECT_EQ(host(&fake, lowered, true).error(), PeerCode::Description);
  // A full host and an offer without video; the stack refuses the offer.
  EXPECT_EQ(host(&fake, viewer_offer({}, false), true).error(), PeerCode::Description);
  // This offer passes the host's own checks; the scripted error makes the stack refuse it, and the
  // result is the same code as for a text the host refuses itself.
  const auto offer =
      remote_signed(viewer_offer({}), sig::Role::Controller, fingerprint_of(0xCD), "");
  EXPECT_EQ(
      peer_answer_offer(
          offer, permission(), true, NetworkScope::loopback_bound(), std::nullopt,
          env(&fake, [](rtc::FakeStack& f) { f.negotiation_error = rtc::RtcError::Description; }))
          .error(),
      PeerCode::Description);
}

// Publishing ties the peer to one signed text. The check accepts an envelope that matches context,
// role, text and fingerprint, once, and any mismatch closes the slot.
TEST_F(OfferAnswer, ThePublishedDescriptionMustBeTheLocalOneAndOnlyOnce) {
  rtc::FakeStack* fake = nullptr;
  auto base = [&] { return viewer(&fake); };
  {
    auto slot = base();
    const auto own = signed_local(slot);
    ASSERT_EQ(peer_check_published_description(slot, own), PeerCode::Ok);
    // The stored digest is what a later answer has to name, so it must be that of the envelope
    // just accepted.
    EXPECT_EQ(slot.get()->state().published_digest, own.digest);
    // Even the identical envelope is refused the second time, and the slot is lost with it.
    EXPECT_EQ(peer_check_published_description(slot, own), PeerCode::Binding);
    EXPECT_FALSE(slot.is_open());
  }
  // Checked envelopes that are not the slot's own description: another
  // exchange's nonce, signed by the device, another text, another
  // fingerprint. (A checked controller description never names an offer.)
  const std::function<SignedDescription(const Peer&)> others[] = {
      [&](const Peer& p) {
        // Works on a copy, so the fixture's context, which the later cases sign with, keeps its
        // nonce.
        Context other = context;
        other.nonce = std::string(42, 'm') + "A";
        return checked_signal(other, sig::Role::Controller, p.local_description().sdp,
                              p.local_description().fingerprint, "");
      },
      [&](const Peer& p) {
        return checked_signal(context, sig::Role::Device, p.local_description().sdp,
                              p.local_description().fingerprint, another_digest());
      },
      [&](const Peer& p) {
        // The appended line is harmless as a description line, but the signed text no longer
        // equals the local one, and that alone is enough for a refusal.
        return checked_signal(context, sig::Role::Controller, p.local_description().sdp + "a=x\r\n",
                              p.local_description().fingerprint, "");
      },
      [&](const Peer& p) {
        return checked_signal(context, sig::Role::Controller, p.local_description().sdp,
                              fingerprint_of(0x12), "");
      },
  };
  for (const auto& make : others) {
    auto slot = base();
    // The envelope is made from this slot's own peer while it is still open, so everything matches
    // except the one part the case changes.
    const auto s = make(*slot.get());
    EXPECT_EQ(peer_check_published_description(slot, s), PeerCode::Binding);
    EXPECT_FALSE(slot.is_open());
  }
  // Once published, the feature lines are frozen: inserting is a no-op.
  auto slot = base();
  ASSERT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
  const std::string sent = slot.get()->local_description().sdp;
  // Ok here does not mean the lines were written. A caller that needs audio in the offer has to
  // ask before publishing.
  EXPECT_EQ(peer_offer_audio_features(slot, kAudioBit), PeerCode::Ok);
  EXPECT_EQ(slot.get()->local_description().sdp, sent);
  // The view size behaves differently from the audio wishes after publishing: it is refused with
  // Binding, not silently ignored.
  EXPECT_EQ(peer_offer_view_size(slot, 800, 600), PeerCode::Binding);
}

TEST_F(OfferAnswer, TheViewerAppliesTheAnswerAndItsFeatures) {
  rtc::FakeStack* fake = nullptr;
  auto slot = viewer(&fake);
  // Audio and voice are both wished, but the answer below agrees to audio only, so voice_active
  // must stay false.
  ASSERT_EQ(peer_offer_audio_features(slot, kAudioBit | kVoiceBit), PeerCode::Ok);
  SdpShape answer{.answer = true};
  answer.session_lines = {"a=x-ostrel-fit:1",   "a=x-ostrel-sas:1",        "a=x-ostrel-buttons:1",
                          "a=x-ostrel-text:1",  "a=x-ostrel-host:windows", "a=x-ostrel-clipboard:1",
                          "a=x-ostrel-chat:1",  "a=x-ostrel-power:1",      "a=x-ostrel-xfer:2",
                          "a=x-ostrel-audio:1", "a=x-ostrel-avclock:1",    "a=x-ostrel-hevc:1"};
  answer_viewer(slot, answer);
  ASSERT_EQ(fake->remote_descriptions.size(), 1u);
  const auto& f = slot.get()->features();
  EXPECT_TRUE(f.fit_feature && f.text_feature && f.sas_feature && f.buttons_feature &&
              f.host_windows && f.clipboard_active && f.chat_active && f.power_active &&
              f.xfer_active && f.audio_active && f.avclock_active);
  // Apart from voice these were all offered by default. An offered feature without a line in the
  // answer stays off.
  EXPECT_FALSE(f.paused_feature || f.notice_active || f.terminal_active || f.tunnel_active ||
               f.voice_active || f.saver_active || f.print_active);
  EXPECT_FALSE(f.host_linux);
  EXPECT_FALSE(f.hevc_feature);  // not wished
  // A second answer, or one without the text line: sas stays off.
  EXPECT_EQ(
      peer_apply_remote_answer(slot, remote_signed(make_sdp({.answer = true}), sig::Role::Device,
                                                   fingerprint_of(0xCD), offer_digest(slot))),
      PeerCode::Binding);
  auto other = viewer(&fake);
  SdpShape sas_only{.answer = true};
  // Sas and power are answered without the text line. Both are on in the first answer, where text
  // is present, and both stay off here, so they take effect only together with text.
  sas_only.session_lines = {"a=x-ostrel-sas:1", "a=x-ostrel-power:1"};
  answer_viewer(other, sas_only);
  EXPECT_FALSE(other.get()->features().sas_feature);
  EXPECT_FALSE(other.get()->features().text_feature);
  EXPECT_FALSE(other.get()->features().power_active);
}

// An answer binds when the device signed it and it names the digest of the published offer.
// Failures of that kind give Binding; a text that is not a usable answer gives Description.
TEST_F(OfferAnswer, TheViewerRefusesAnswersThatDoNotBind) {
  rtc::FakeStack* fake = nullptr;
  const auto answer_text = make_sdp({.answer = true, .fingerprint = fingerprint_of(0xCD)});
  {
    // Before the offer was published.
    auto slot = viewer(&fake);
    // The envelope is signed by the right role, but no offer has been published yet, so there is
    // nothing the answer could belong to.
    EXPECT_EQ(peer_apply_remote_answer(slot, remote_signed(answer_text, sig::Role::Device,
                                                           fingerprint_of(0xCD), another_digest())),
              PeerCode::Binding);
  }
  // The answer names: 0 the published offer, 1 another offer, 2 none.
  const std::tuple<std::string, sig::Role, int, PeerCode> table[] = {
      {answer_text, sig::Role::Device, 1, PeerCode::Binding},
      {answer_text, sig::Role::Controller, 2, PeerCode::Binding},
      {make_sdp({.fingerprint = fingerprint_of(0xCD)}), sig::Role::Device, 0,
       PeerCode::Description},  // an offer's setup line
      {make_sdp({.answer = true, .fingerprint = fingerprint_of(0xCD), .candidates = {}}),
       sig::Role::Device, 0, PeerCode::Description},  // no candidate
  };
  for (const auto& [text, role, names, code] : table) {
    auto slot = viewer(&fake);
    ASSERT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
    // The digest is worked out inside the loop because the published offer belongs to the slot
    // just made; the table can hold only a number saying which one to use.
    const std::string digest = names == 0   ? offer_digest(slot)
                               : names == 1 ? another_digest()
                                            : std::string();
    EXPECT_EQ(
        peer_apply_remote_answer(slot, remote_signed(text, role, fingerprint_of(0xCD), digest)),
        code);
    EXPECT_FALSE(slot.is_open());
  }
  // A refused answer never reaches the stack's reader.
  {
    auto slot = viewer(&fake);
    ASSERT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
    std::string lowered = answer_text;
    lowered[lowered.find("CD:CD")] = 'c';
    // Called on the state rather than through the slot function, which closes the slot on a
    // refusal as the rows above show. The stack's record is read right after this.
    EXPECT_EQ(detail::accept_remote_answer(
                  state(slot), remote_signed(lowered, sig::Role::Device, fingerprint_of(0xCD),
                                             offer_digest(slot))),
              PeerCode::Description);
    // The fingerprint check must come before the stack is given the text. With the order swapped
    // the error code could stay the same, and this line would be what fails.
    EXPECT_TRUE(fake->remote_descriptions.empty());
  }
  // The stack refuses the answer.
  auto slot = viewer(&fake);
  ASSERT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
  // Set after the offer has been built and published. The same error set earlier would make the
  // construction fail, as in ConstructionFailures.
  fake->negotiation_error = rtc::RtcError::Description;
  EXPECT_EQ(peer_apply_remote_answer(slot, remote_signed(answer_text, sig::Role::Device,
                                                         fingerprint_of(0xCD), offer_digest(slot))),
            PeerCode::Description);
}

}  // namespace
}  // namespace ostrel::webrtc_transport
