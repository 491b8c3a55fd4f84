// H.264 offer/answer: profile and packetization mode decide a match, the
// level does not; answers at a lower level than the offer; offers that list
// only browsers' usual entries.
#include <gtest/gtest.h>

#include "codec_match.hpp"
#include "ostrel/rtc/media/codecs.hpp"
#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc {
namespace {

// The payload type is filler: the H265 check below matches 102 against 96, so matching cannot
// depend on equal numbers. Only the fmtp string varies between the H.264 cases.
VideoCodec ours(const char* fmtp) {
  return VideoCodec{96, std::nullopt, "H264", 90000, fmtp};
}
SdpCodec theirs(const char* fmtp, const char* name = "H264") {
  return SdpCodec{96, name, 90000, std::nullopt, fmtp, {}};
}

// Each row is checked in one direction only, our table entry against a peer's entry, because that
// is the order of arguments codec_matches takes.
TEST(H264Match, ProfileAndModeDecideTheLevelDoesNot) {
  struct Case {
    const char* ours;
    const char* theirs;
    bool match;
  };
  // A profile-level-id is three hex bytes: profile_idc, constraint flags, level_idc. In 42e01f
  // they are 0x42 (66, Baseline), e0, and 0x1f = 31 for level 3.1; 28 is 40 for level 4.0. The
  // flag constraint_set1 (0x40) turns Baseline into Constrained Baseline, so 42c015 matches 42e01f
  // while 42001f does not. 4d801f matches too, being Main with constraint_set0.
  const Case cases[] = {
      // Constrained Baseline at any level, however the constraint flags spell it.
      {"profile-level-id=42e028;packetization-mode=1",
       "profile-level-id=42e01f;packetization-mode=1", true},
      {"profile-level-id=42e01f;packetization-mode=1",
       "packetization-mode=1;profile-level-id=42E034", true},
      {"profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=42c015;packetization-mode=1", true},
      {"profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=4d801f;packetization-mode=1", true},
      // Level 1b is written with constraint_set3: still Constrained Baseline.
      {"profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=42f00b;packetization-mode=1", true},
      // Other profiles are not.
      {"profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=42001f;packetization-mode=1", false},
      {"profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=4d001f;packetization-mode=1", false},
      {"profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=f4001f;packetization-mode=1", false},
      {"profile-level-id=640c28;packetization-mode=1",
       "profile-level-id=640c1f;packetization-mode=1", true},
      {"profile-level-id=640c28;packetization-mode=1",
       "profile-level-id=64001f;packetization-mode=1", false},
      {"profile-level-id=4d0028;packetization-mode=1",
       "profile-level-id=4d001f;packetization-mode=1", true},
      // The packetization mode must agree; absent means 0.
      {"profile-level-id=42e01f;packetization-mode=1", "profile-level-id=42e01f", false},
      {"profile-level-id=42e01f", "profile-level-id=42e028;packetization-mode=0", true},
      // Without profile-level-id: Baseline at level 1.
      {"profile-level-id=42e01f;packetization-mode=1", "packetization-mode=1", false},
      {"profile-level-id=420029;packetization-mode=1", "packetization-mode=1", true},
      // Unreadable values match nothing.
      {"profile-level-id=42e01f;packetization-mode=1", "profile-level-id=42e0;packetization-mode=1",
       false},
      {"profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=42e0zz;packetization-mode=1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec_matches(ours(c.ours), theirs(c.theirs)), c.match)
        << c.ours << " / " << c.theirs;
  }
  // A different codec name is refused before any H.264 parameter could matter.
  EXPECT_FALSE(codec_matches(ours("profile-level-id=42e01f"), theirs("", "VP8")));
  // H265 level-id is thirty times the level, so this is 5.2 against 3.1: the level does not decide
  // a match there either.
  EXPECT_TRUE(codec_matches(VideoCodec{102, 103, "H265", 90000, "level-id=156"},
                            theirs("level-id=93", "H265")));
}

TEST(H264Match, AnswerAndStreamLevels) {
  struct Case {
    const char* ours;
    const char* offered;
    const char* answer;  // what our answer writes
    const char* sent;    // the level our stream may have (we send)
  };
  // The answer takes profile and flag bytes from the offer and only the level from the comparison.
  // In the third row 42e01f meets 42c034: level 0x1f = 31 is below 0x34 = 52, so the result is
  // 42c01f. The last two rows show why the level byte alone is not enough: 1.1 and 1b both write
  // 0b, and only the constraint_set3 bit, e0 against f0, tells them apart.
  const Case cases[] = {
      // The offer's level is lower: the answer comes down to it, unless
      // asymmetry is allowed, when it names our own (what we receive).
      {"profile-level-id=42e028;packetization-mode=1",
       "packetization-mode=1;profile-level-id=42e01f",
       "packetization-mode=1;profile-level-id=42e01f",
       "packetization-mode=1;profile-level-id=42e01f"},
      {"profile-level-id=42e028;packetization-mode=1",
       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e028",
       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
      // The offer's level is higher: ours, either way; the offer's flags stay.
      {"profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=42c034;packetization-mode=1",
       "profile-level-id=42c01f;packetization-mode=1",
       "profile-level-id=42c01f;packetization-mode=1"},
      // Level 1b (constraint_set3 on Baseline) is lower than 1.1.
      {"profile-level-id=42e00b;packetization-mode=1",
       "profile-level-id=42f00b;packetization-mode=1",
       "profile-level-id=42f00b;packetization-mode=1",
       "profile-level-id=42f00b;packetization-mode=1"},
      {"profile-level-id=42f00b;packetization-mode=1",
       "profile-level-id=42e01f;packetization-mode=1",
       "profile-level-id=42f00b;packetization-mode=1",
       "profile-level-id=42f00b;packetization-mode=1"},
  };
  for (const auto& c : cases) {
    // Kept in a named variable because answer_fmtp takes the whole codec, while negotiated_fmtp
    // below takes only its parameter string.
    const SdpCodec offered = theirs(c.offered);
    EXPECT_EQ(answer_fmtp(ours(c.ours), offered), c.answer) << c.ours << " / " << c.offered;
    // Whether asymmetry applies is read from the offer alone here, as our own strings do not carry
    // the flag. The last argument selects the sending direction. In the second row the answer
    // therefore names our 4.0, yet the stream we send stays at the peer's 3.1.
    EXPECT_EQ(negotiated_fmtp(ours(c.ours), c.offered, level_asymmetry_allowed(c.offered), true),
              c.sent)
        << c.ours << " / " << c.offered;
  }
  // Receiving: with asymmetry on both sides the sender may go up to our
  // level; without it, to the lower one.
  EXPECT_EQ(negotiated_fmtp(ours("level-asymmetry-allowed=1;profile-level-id=42e028"),
                            "level-asymmetry-allowed=1;profile-level-id=42e01f", true, false),
            "level-asymmetry-allowed=1;profile-level-id=42e028");
  // Without asymmetry the direction makes no difference to the limit: 0x28 = 40 against 0x1f = 31
  // gives 31, the level both ends can handle.
  EXPECT_EQ(
      negotiated_fmtp(ours("profile-level-id=42e028"), "profile-level-id=42e01f", false, false),
      "profile-level-id=42e01f");
  // Level 1b of profiles beyond Main is level_idc 9.
  const auto high_1b =
      with_level_of(*parse_profile_level_id("640c28"), *parse_profile_level_id("42f00b"));
  // Profile and flags come from the first argument and the level from the second. The source says
  // 1b with 0b plus constraint_set3, and the result has to say it with 09, leaving the 0c flags as
  // they were.
  EXPECT_EQ(format_profile_level_id(high_1b), "640c09");
  // The rank must place 1b between level 1 (0a) and level 1.1 (0b). Comparing the raw bytes would
  // fail, since 09 is smaller than 0a.
  EXPECT_LT(h264_level_rank(high_1b), h264_level_rank(*parse_profile_level_id("640c0b")));
  EXPECT_GT(h264_level_rank(high_1b), h264_level_rank(*parse_profile_level_id("640c0a")));
}

// --- whole descriptions -----------------------------------------------------

struct Peer {
  std::unique_ptr<Stack> stack;
};

// The role picks the address as well, so an offerer and an answerer made here never share one. No
// test in this group carries datagrams between the peers; they only trade description text, and
// the host candidate is there to be described.
Peer make_peer(Role role, std::vector<VideoCodec> codecs, base::Random& random) {
  auto cert = Certificate::generate(base::WallClock::now(), random);
  StackConfig c;
  c.role = role;
  c.ice = *make_ice_credentials(random);
  c.certificate = *cert;
  // The codec order matters: it becomes the order of preference in the descriptions the tests look
  // at.
  c.video_codecs = std::move(codecs);
  Peer p{*make_stack(std::move(c), random)};
  Candidate host;
  host.type = CandidateType::Host;
  host.address = *SocketAddress::parse(role == Role::Offerer ? "10.0.0.1:1000" : "10.0.0.2:1000");
  host.base = host.address;
  EXPECT_TRUE(p.stack->add_local_candidate(host));
  return p;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, as an empty one matches at each resume position
// and the loop would not end. When nothing matches, the string is left unchanged without any sign
// of it.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

// The tests below rely on its numbering and order: 100 is Constrained High at 4.0 (640c28), 98
// Constrained Baseline at 4.0 (42e028), 96 Constrained Baseline at 3.1 (42e01f), listed in that
// order, each with its RTX type one higher. A change to the table means changing the literal
// payload lists too.
const auto kFullTable = media::video_codec_table({.baseline_40 = true, .high = true});

TEST(H264Negotiation, AnAnswerAtALowerLevelKeepsTheVideo) {
  // The answerer supports level 3.1 only and answers our 4.0 Baseline entry
  // (payload type 98) at its own level.
  base::SeededRandom random(21);
  auto viewer = make_peer(Role::Offerer, kFullTable, random);
  auto host =
      make_peer(Role::Answerer,
                {{96, 97, "H264", 90000, "profile-level-id=42e01f;packetization-mode=1"}}, random);
  // Has to come before create_offer, as the offer describes what the stack holds at that moment.
  ASSERT_TRUE(viewer.stack->add_video_receiver());
  auto offer = viewer.stack->create_offer();
  ASSERT_TRUE(offer);
  // Offered at 4.0 first: the host answers that entry, at 3.1.
  std::string at_40 = *offer;
  // With 96 raised to 42e028 as well, no offered Baseline entry has the host's own level. The host
  // must then accept a higher level, and 98 wins because it is listed before 96.
  replace_all(at_40, "a=fmtp:96 profile-level-id=42e01f", "a=fmtp:96 profile-level-id=42e028");
  auto answer = host.stack->accept_offer(at_40, base::MonoClock::now());
  ASSERT_TRUE(answer) << display_text(answer.error());
  // The whole payload list is compared up to the line end, so an answer that also kept 100 or 96
  // would fail here.
  EXPECT_NE(answer->find("m=video 9 UDP/TLS/RTP/SAVPF 98 99\r\n"), std::string::npos) << *answer;
  EXPECT_NE(answer->find("a=fmtp:98 profile-level-id=42e01f;packetization-mode=1\r\n"),
            std::string::npos);
  const auto hm = host.stack->media();
  ASSERT_TRUE(hm);
  ASSERT_EQ(hm->codecs.size(), 1u);
  // The answer has to use the offerer's number, 98, although the host's own table calls this codec
  // 96.
  EXPECT_EQ(hm->codecs[0].codec.payload_type, 98);
  EXPECT_EQ(hm->codecs[0].codec.fmtp, "profile-level-id=42e01f;packetization-mode=1");

  ASSERT_TRUE(viewer.stack->accept_answer(*answer, base::MonoClock::now()));
  const auto vm = viewer.stack->media();
  ASSERT_TRUE(vm);
  ASSERT_EQ(vm->codecs.size(), 1u);
  EXPECT_EQ(vm->codecs[0].codec.payload_type, 98);
  EXPECT_EQ(vm->codecs[0].codec.rtx_payload_type, 99);
  // The viewer offered 42e028 for this type but must now run at the answered 42e01f, since neither
  // side allowed asymmetry.
  EXPECT_EQ(vm->codecs[0].codec.fmtp, "profile-level-id=42e01f;packetization-mode=1");
}

TEST(H264Negotiation, LowerLevelAnswersOfEachEntryAreAccepted) {
  // Answers as another implementation may write them: each of our entries
  // answered at a lower level, with or without level asymmetry.
  struct Case {
    std::string_view line;  // the answer's fmtp line for payload type 98 or 100
    std::uint8_t pt;
  };
  const Case cases[] = {
      {"a=fmtp:98 profile-level-id=42e01f;packetization-mode=1", 98},
      {"a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e015", 98},
      {"a=fmtp:98 profile-level-id=42c01f;packetization-mode=1", 98},
      {"a=fmtp:100 profile-level-id=640c1f;packetization-mode=1", 100},
      {"a=fmtp:96 profile-level-id=42e00d;packetization-mode=1", 96},
  };
  // Each case gets a fresh pair of stacks, so an answer accepted in one case cannot influence the
  // next.
  for (const auto& c : cases) {
    base::SeededRandom random(22);
    auto viewer = make_peer(Role::Offerer, kFullTable, random);
    auto host = make_peer(Role::Answerer, kFullTable, random);
    ASSERT_TRUE(viewer.stack->add_video_receiver());
    auto offer = viewer.stack->create_offer();
    ASSERT_TRUE(offer);
    // The host has the same table and so answers all three entries; the edits below cut that down
    // to the one under test.
    auto answer = host.stack->accept_offer(*offer, base::MonoClock::now());
    ASSERT_TRUE(answer);
    // Keep only payload type c.pt (and its RTX) with the case's parameters.
    std::string a = *answer;
    const std::string pt = std::to_string(c.pt);
    const std::string rtx = std::to_string(c.pt + 1);
    // The literal must equal the list in the full answer, since replace_all does nothing when it
    // finds no match. For 98 the line ends up as "SAVPF 98 99".
    replace_all(a, "SAVPF 100 101 98 99 96 97", "SAVPF " + pt + " " + rtx);
    // The filtered answer is built apart from the source, because the line views below point into
    // the source string and would not survive a change to it.
    std::string out;
    for (std::size_t p = 0; p < a.size();) {
      // Counts on a CRLF after each line, the last one included, so the search finds an end and
      // the position moves past both characters.
      const auto e = a.find("\r\n", p);
      std::string_view line(a.data() + p, e - p);
      p = e + 2;
      const bool codec_line = line.starts_with("a=rtpmap:") || line.starts_with("a=fmtp:") ||
                              line.starts_with("a=rtcp-fb:");
      if (codec_line) {
        const auto attr = line.substr(line.find(':') + 1);
        // The number ends at the first space, so "a=fmtp:98 apt=..." yields "98". Comparing the
        // whole text keeps 98 from being confused with a longer or shorter number.
        const auto id = attr.substr(0, attr.find_first_of(" "));
        // Codec lines of the other entries are dropped, since the media line no longer lists them.
        // For 98 that removes the lines of 100, 101, 96 and 97.
        if (id != pt && id != rtx) {
          continue;
        }
        // Only the video codec's own fmtp line is swapped. The RTX line, such as the one for 99,
        // passes through unchanged and keeps tying RTX to its codec.
        if (line.starts_with("a=fmtp:" + pt + " ")) {
          out.append(c.line).append("\r\n");
          continue;
        }
      }
      // Reached by lines that are not codec attributes and by the kept codec's rtpmap and feedback
      // lines.
      out.append(line).append("\r\n");
    }
    ASSERT_TRUE(viewer.stack->accept_answer(out, base::MonoClock::now())) << c.line;
    const auto vm = viewer.stack->media();
    ASSERT_TRUE(vm) << c.line;
    ASSERT_EQ(vm->codecs.size(), 1u);
    EXPECT_EQ(vm->codecs[0].codec.payload_type, c.pt);
    // The RTX type must survive along with its codec; it is part of the codec's entry and not an
    // entry of its own.
    EXPECT_EQ(vm->codecs[0].codec.rtx_payload_type, c.pt + 1);
  }
}

// Three broken answers go to the same viewer in turn, followed by the real one. Using one viewer
// is the point: a refusal must leave it able to accept a later answer.
TEST(H264Negotiation, AnAnswerWithoutAUsableVideoCodecIsRefused) {
  base::SeededRandom random(23);
  auto viewer = make_peer(Role::Offerer, kFullTable, random);
  auto host = make_peer(Role::Answerer, kFullTable, random);
  ASSERT_TRUE(viewer.stack->add_video_receiver());
  auto offer = viewer.stack->create_offer();
  ASSERT_TRUE(offer);
  auto answer = host.stack->accept_offer(*offer, base::MonoClock::now());
  ASSERT_TRUE(answer);

  // Every answered codec turned into a profile we did not offer.
  std::string other = *answer;
  // One replacement is needed for each distinct value in the table. Main (4d00) is in none of our
  // entries, so after all three no answered codec can match what was offered under its number.
  replace_all(other, "profile-level-id=640c28", "profile-level-id=4d001f");
  replace_all(other, "profile-level-id=42e028", "profile-level-id=4d001f");
  replace_all(other, "profile-level-id=42e01f", "profile-level-id=4d001f");
  auto r = viewer.stack->accept_answer(other, base::MonoClock::now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RtcError::Description);
  // Payload types we never offered.
  std::string renumbered = *answer;
  // The media line and the attribute lines must be renumbered together, otherwise the answer would
  // be refused for being inconsistent and not for its unknown numbers.
  replace_all(renumbered, "SAVPF 100 101 98 99 96 97", "SAVPF 120 121 118 119 116 117");
  for (const char* pt : {"100", "101", "98", "99", "96", "97"}) {
    // The shift of 20 maps 96 to 101 onto 116 to 121. The ranges do not overlap, so a number
    // already changed is not picked up again by a later round of the loop.
    const std::string to = std::to_string(std::stoi(pt) + 20);
    for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
      // The trailing space ends the number in the pattern, so only the exact payload type is
      // replaced.
      replace_all(renumbered, std::string(prefix) + pt + " ", std::string(prefix) + to + " ");
    }
  }
  r = viewer.stack->accept_answer(renumbered, base::MonoClock::now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RtcError::Description);
  // The video section left out of the answer.
  std::string missing = answer->substr(0, answer->find("m=video"));
  r = viewer.stack->accept_answer(missing, base::MonoClock::now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RtcError::Description);
  // Three refusals must leave no negotiated media behind.
  EXPECT_FALSE(viewer.stack->media());

  // Nothing was applied: the real answer still goes in.
  ASSERT_TRUE(viewer.stack->accept_answer(*answer, base::MonoClock::now()));
  ASSERT_TRUE(viewer.stack->media());
  // Three entries, not six: each codec carries its RTX payload type inside its own entry.
  EXPECT_EQ(viewer.stack->media()->codecs.size(), 3u);
}

TEST(H264Negotiation, ADeclinedVideoSectionIsNoError) {
  base::SeededRandom random(24);
  auto viewer = make_peer(Role::Offerer, kFullTable, random);
  auto host = make_peer(Role::Answerer, {}, random);  // no video at all
  ASSERT_TRUE(viewer.stack->add_video_receiver());
  auto offer = viewer.stack->create_offer();
  ASSERT_TRUE(offer);
  auto answer = host.stack->accept_offer(*offer, base::MonoClock::now());
  ASSERT_TRUE(answer);
  // Port 0 is how SDP rejects a section while keeping its place in the list. The test above leaves
  // the section out altogether, and that is an error.
  EXPECT_NE(answer->find("m=video 0 "), std::string::npos);
  ASSERT_TRUE(viewer.stack->accept_answer(*answer, base::MonoClock::now()));
  // Accepting the answer succeeds, yet there is no media, so callers have to check media() even
  // after a successful negotiation.
  EXPECT_FALSE(viewer.stack->media());
}

TEST(H264Negotiation, AnOfferOfBrowsersUsualEntriesMeetsOurBaseline) {
  // Baseline, Constrained Baseline, Main and High 4:4:4 at level 3.1, as
  // browsers list them: only Constrained Baseline is ours, and our
  // preferred entry of that profile (level 4.0) takes it.
  const std::string video =
      "m=video 9 UDP/TLS/RTP/SAVPF 102 103 108 109 123 124 127 125\r\n"
      "c=IN IP4 0.0.0.0\r\n"
      "a=mid:1\r\n"
      "a=recvonly\r\n"
      "a=rtcp-mux\r\n"
      "a=rtpmap:102 H264/90000\r\n"
      "a=rtcp-fb:102 nack pli\r\n"
      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
      "a=rtpmap:103 rtx/90000\r\n"
      "a=fmtp:103 apt=102\r\n"
      "a=rtpmap:108 H264/90000\r\n"
      "a=rtcp-fb:108 nack pli\r\n"
      "a=rtcp-fb:108 transport-cc\r\n"
      "a=fmtp:108 LEVEL_ASYMMETRY_ALLOWED\r\n"
      "a=rtpmap:109 rtx/90000\r\n"
      "a=fmtp:109 apt=108\r\n"
      "a=rtpmap:123 H264/90000\r\n"
      "a=fmtp:123 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f\r\n"
      "a=rtpmap:124 rtx/90000\r\n"
      "a=fmtp:124 apt=123\r\n"
      "a=rtpmap:127 H264/90000\r\n"
      "a=fmtp:127 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=f4001f\r\n"
      "a=rtpmap:125 rtx/90000\r\n"
      "a=fmtp:125 apt=127\r\n";
  // The session part puts the data section first as mid 0; the video text appended to it is mid 1,
  // matching the BUNDLE group.
  const std::string head =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
      "a=ice-ufrag:q0Mb\r\na=ice-pwd:G6ZQmK0q8t8qVrBq2S1J8P3v\r\n"
      "a=fingerprint:sha-256 "
      "3C:4A:AC:11:4A:C9:81:5C:7E:44:8C:2D:8F:72:36:6E:F3:5B:90:3F:2E:43:01:CE:9F:B9:03:9E:2B:2F:"
      "94:7A\r\na=setup:actpass\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
      "a=sctp-port:5000\r\n"
      "a=candidate:1 1 udp 2122260223 192.168.1.4 54321 typ host\r\n";
  struct Case {
    const char* params;  // payload type 108's parameters
    const char* answer;  // our answer's line, or nothing when video is refused
    const char* sent;    // the parameters our stream runs under
  };
  // In the first case our 4.0 entry is the one that matches, so the answer names 42e028 while we
  // send within the viewer's 42e01f. Without the asymmetry flag both fall to 42e01f. In the last
  // case 108 fails on its mode and the other three entries on their profile, which leaves nothing
  // to answer with.
  const Case cases[] = {
      {"level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
       "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e028\r\n",
       "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
      {"packetization-mode=1;profile-level-id=42e01f",
       "a=fmtp:108 packetization-mode=1;profile-level-id=42e01f\r\n",
       "packetization-mode=1;profile-level-id=42e01f"},
      // Mode 0 only: none of ours.
      {"level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string offer = head + video;
    // The placeholder stands only in the fmtp line of 108, so the other entries are the same in
    // each case.
    replace_all(offer, "LEVEL_ASYMMETRY_ALLOWED", c.params);
    base::SeededRandom random(25);
    // Only an answerer is needed, as the offer is fixed text and no answer is returned to anyone.
    auto host = make_peer(Role::Answerer, kFullTable, random);
    auto answer = host.stack->accept_offer(offer, base::MonoClock::now());
    ASSERT_TRUE(answer) << display_text(answer.error());
    if (!c.answer) {
      // Video is declined with port 0 while the answer itself succeeds, because the data section
      // is still usable.
      EXPECT_NE(answer->find("m=video 0 "), std::string::npos) << *answer;
      EXPECT_FALSE(host.stack->media());
      continue;
    }
    EXPECT_NE(answer->find("m=video 9 UDP/TLS/RTP/SAVPF 108 109\r\n"), std::string::npos)
        << *answer;
    EXPECT_NE(answer->find(c.answer), std::string::npos) << *answer;
    EXPECT_NE(answer->find("a=fmtp:109 apt=108\r\n"), std::string::npos);
    const auto m = host.stack->media();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->codecs.size(), 1u);
    EXPECT_EQ(m->codecs[0].codec.payload_type, 108);
    // RTX is found through the offer's apt=108 line, so its number is 109 as the browser chose it
    // and not one from our table.
    EXPECT_EQ(m->codecs[0].codec.rtx_payload_type, 109);
    EXPECT_EQ(m->codecs[0].codec.fmtp, c.sent);
    // The offer is recvonly, so the answering side can only send.
    EXPECT_EQ(m->local_direction, Direction::SendOnly);
  }
}

}  // namespace
}  // namespace ostrel::rtc
