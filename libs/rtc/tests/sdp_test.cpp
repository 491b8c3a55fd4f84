/*
 * Checks session descriptions, candidates and the scripted FakeStack without a network. Stacks
 * built by make() are given their candidates by hand, and the text they produce is searched for
 * exact lines or read back through parse_sdp. An offer travels as a plain string from create_offer
 * to accept_offer, and the answer returns through accept_answer, so a candidate has to be added
 * before the text is made if it is to appear there. Candidate priorities and single candidate
 * lines are tested on their own, and the last test fixes the order in which FakeStack hands out
 * its outputs.
 */
#include "ostrel/rtc/sdp.hpp"

#include <gtest/gtest.h>

#include "ostrel/rtc/fake_stack.hpp"
#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc {
namespace {

// The order matters: an offer has to list these payload types as 100 101 98 99 96 97. Tests also
// pick entries by index, and only the first contains 640c28, so finding that string in an answer
// would mean that a codec missing from the offer had slipped in.
const std::vector<VideoCodec> kCodecs = {
    {100, 101, "H264", 90000,
     "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c28"},
    {98, 99, "H264", 90000,
     "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e028"},
    {96, 97, "H264", 90000,
     "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
};

// The certificate is kept beside the stack so that a test can compare the fingerprint in the text
// with the certificate the stack was given.
struct Made {
  std::unique_ptr<Stack> stack;
  std::shared_ptr<const Certificate> cert;
};

// The certificate, the ICE credentials and the stack all draw from the caller's random source in
// turn, so two calls on one source continue its sequence and do not start it again. Results are
// dereferenced directly, so the arguments must be ones for which these steps succeed.
Made make(Role role, std::vector<VideoCodec> codecs, base::Random& random) {
  Made m;
  m.cert = *Certificate::generate(base::WallClock::now(), random);
  StackConfig c;
  c.role = role;
  c.ice = *make_ice_credentials(random);
  c.certificate = m.cert;
  c.video_codecs = std::move(codecs);
  m.stack = *make_stack(std::move(c), random);
  return m;
}

// For a host candidate the tests pass the same string twice. For the other types the base is the
// local address behind the candidate, which the description shows as raddr and rport. Both strings
// must be valid address literals.
Candidate cand(CandidateType t, const char* addr, const char* base) {
  Candidate c;
  c.type = t;
  c.address = *SocketAddress::parse(addr);
  c.base = *SocketAddress::parse(base);
  return c;
}

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" occurs twice in "aaa". An empty needle also ends, with text.size() + 1 as the result.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + 1)) {
    ++n;
  }
  return n;
}

TEST(Sdp, OfferCarriesEverythingAndRoundTrips) {
  base::SeededRandom random(3);
  auto m = make(Role::Offerer, kCodecs, random);
  ASSERT_TRUE(m.stack->add_local_candidate(
      cand(CandidateType::Host, "192.168.1.20:50000", "192.168.1.20:50000")));
  // The base equals the host candidate added just before; a server-reflexive candidate without its
  // host candidate is refused, as the next test shows.
  ASSERT_TRUE(m.stack->add_local_candidate(
      cand(CandidateType::ServerReflexive, "203.0.113.5:61000", "192.168.1.20:50000")));
  ASSERT_TRUE(m.stack->add_local_candidate(
      cand(CandidateType::Relay, "198.51.100.7:3478", "192.168.1.20:41000")));
  // The data section takes mid 0 and the video section comes after it, which is why the BUNDLE
  // line below is "0 " followed by the mid that add_video_receiver returned.
  ASSERT_TRUE(m.stack->create_channel({.label = "ostrel-health-v1"}));
  auto mid = m.stack->add_video_receiver();
  ASSERT_TRUE(mid);
  auto offer = m.stack->create_offer();
  ASSERT_TRUE(offer);
  const std::string& t = *offer;

  // Every line ends with CR LF; no bare LF.
  EXPECT_EQ(count(t, "\n"), count(t, "\r\n"));
  // Equal counts alone would also hold for a text whose last line has no ending.
  EXPECT_TRUE(t.ends_with("\r\n"));
  EXPECT_LE(t.size(), kMaxDescriptionSize);
  EXPECT_NE(t.find("a=group:BUNDLE 0 " + *mid + "\r\n"), std::string::npos);
  EXPECT_NE(t.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos);
  EXPECT_NE(t.find("a=sctp-port:5000\r\n"), std::string::npos);
  EXPECT_EQ(t.find("sctp-init"), std::string::npos);
  // One per section. With actpass the offerer leaves the choice of DTLS role to the answerer.
  EXPECT_EQ(count(t, "a=setup:actpass\r\n"), 2u);
  EXPECT_NE(t.find("a=fingerprint:sha-256 " + m.cert->fingerprint().hex() + "\r\n"),
            std::string::npos);
  // Three and not six: the candidates are written in one of the two bundled sections only, and the
  // parsed form below has them in the first.
  EXPECT_EQ(count(t, "a=candidate:"), 3u);
  EXPECT_NE(t.find("typ srflx raddr 192.168.1.20 rport 50000"), std::string::npos);
  EXPECT_NE(t.find("198.51.100.7 3478 typ relay raddr 192.168.1.20 rport 41000"),
            std::string::npos);
  // Each codec is followed by its retransmission payload type, in the order of kCodecs.
  EXPECT_NE(t.find("m=video 9 UDP/TLS/RTP/SAVPF 100 101 98 99 96 97\r\n"), std::string::npos);
  EXPECT_NE(t.find("a=recvonly\r\n"), std::string::npos);
  EXPECT_NE(t.find("a=rtcp-mux\r\n"), std::string::npos);
  // apt ties retransmission type 101 to the codec it repeats, 100.
  EXPECT_NE(t.find("a=fmtp:101 apt=100\r\n"), std::string::npos);

  auto parsed = parse_sdp(t);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->media.size(), 2u);
  EXPECT_EQ(parsed->media[0].candidates.size(), 3u);
  EXPECT_EQ(parsed->media[0].candidates[1].type, CandidateType::ServerReflexive);
  EXPECT_EQ(parsed->media[0].sctp_port, 5000);
  EXPECT_EQ(parsed->media[1].direction, Direction::RecvOnly);
  // A parsed section lists retransmission types as entries of their own, so three VideoCodec
  // values come back as six.
  EXPECT_EQ(parsed->media[1].codecs.size(), 6u);
  EXPECT_EQ(parsed->fingerprint_of(parsed->media[1]), m.cert->fingerprint());
  // Writing what was read gives the same text.
  EXPECT_EQ(write_sdp(*parsed), t);
}

TEST(Sdp, CandidateLimitsAndOrder) {
  base::SeededRandom random(4);
  auto m = make(Role::Offerer, {}, random);
  // Relay before host breaks the order; peer-reflexive and unspecified addresses are refused.
  ASSERT_TRUE(m.stack->add_local_candidate(
      cand(CandidateType::Relay, "198.51.100.7:3478", "198.51.100.7:3478")));
  EXPECT_FALSE(
      m.stack->add_local_candidate(cand(CandidateType::Host, "10.0.0.1:1000", "10.0.0.1:1000")));
  // A fresh stack, because m already holds a relay candidate and would refuse a host candidate for
  // its order alone.
  auto m2 = make(Role::Offerer, {}, random);
  EXPECT_FALSE(m2.stack->add_local_candidate(
      cand(CandidateType::PeerReflexive, "10.0.0.1:1000", "10.0.0.1:1000")));
  EXPECT_FALSE(
      m2.stack->add_local_candidate(cand(CandidateType::Host, "0.0.0.0:1000", "0.0.0.0:1000")));
  // A server-reflexive candidate needs its host candidate first.
  EXPECT_FALSE(m2.stack->add_local_candidate(
      cand(CandidateType::ServerReflexive, "203.0.113.5:61000", "10.0.0.1:1000")));
  for (int i = 0; i < 8; ++i) {
    const std::string a = "10.0.0." + std::to_string(i + 1) + ":1000";
    ASSERT_TRUE(m2.stack->add_local_candidate(cand(CandidateType::Host, a.c_str(), a.c_str())));
  }
  // The address is a new one, so the count is what refuses it and not a repeated candidate.
  EXPECT_FALSE(
      m2.stack->add_local_candidate(cand(CandidateType::Host, "10.0.0.9:1000", "10.0.0.9:1000")));
  auto offer = m2.stack->create_offer();
  ASSERT_TRUE(offer);
  // No channel or video receiver was asked for, yet the offer still has a section to carry the
  // candidates.
  EXPECT_EQ(count(*offer, "a=candidate:"), 8u);
}

TEST(Sdp, TooLargeAnOfferIsRefused) {
  base::SeededRandom random(5);
  std::vector<VideoCodec> many;
  // Payload types 35 to 124 make 90 codecs. Each has a parameter string of 70 characters, so those
  // strings alone come to 6300 characters. Without retransmission types the numbers can run on
  // without a clash.
  for (std::uint8_t pt = 35; pt < 125; ++pt) {
    many.push_back({pt, std::nullopt, "H264", 90000,
                    "packetization-mode=1;profile-level-id=42e01f;x-long-parameter-for-size"});
  }
  auto m = make(Role::Offerer, many, random);
  ASSERT_TRUE(m.stack->add_video_receiver());
  // The refusal comes here, when the text is made; building the stack and adding the receiver both
  // succeed with the same codecs.
  auto offer = m.stack->create_offer();
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), RtcError::Limits);
}

TEST(Sdp, AnswerIsActiveSendOnlyWithTheOffersCodecsOnly) {
  base::SeededRandom random(6);
  // The offerer lacks the 640c28 codec that the answerer has, so the answer must be the common
  // part, 98 and 96 with their retransmission types, and not the answerer's whole list.
  auto offerer = make(Role::Offerer, {kCodecs[1], kCodecs[2]}, random);
  auto answerer = make(Role::Answerer, kCodecs, random);
  ASSERT_TRUE(offerer.stack->add_local_candidate(
      cand(CandidateType::Host, "10.0.0.1:1000", "10.0.0.1:1000")));
  ASSERT_TRUE(answerer.stack->add_local_candidate(
      cand(CandidateType::Host, "10.0.0.2:1000", "10.0.0.2:1000")));
  ASSERT_TRUE(offerer.stack->add_video_receiver());
  auto offer = offerer.stack->create_offer();
  ASSERT_TRUE(offer);
  auto answer = answerer.stack->accept_offer(*offer, base::MonoClock::now());
  ASSERT_TRUE(answer);
  // The offer said actpass, so the answerer chooses, and active makes it the DTLS client.
  EXPECT_NE(answer->find("a=setup:active\r\n"), std::string::npos);
  // The offerer only receives video, so the answering side has the opposite direction.
  EXPECT_NE(answer->find("a=sendonly\r\n"), std::string::npos);
  EXPECT_EQ(answer->find("640c28"), std::string::npos);
  EXPECT_NE(answer->find("m=video 9 UDP/TLS/RTP/SAVPF 98 99 96 97\r\n"), std::string::npos);
  // The answerer knows the negotiated media as soon as accept_offer returns; the offerer is asked
  // only after accept_answer below.
  auto media = answerer.stack->media();
  ASSERT_TRUE(media);
  ASSERT_EQ(media->codecs.size(), 2u);
  EXPECT_EQ(media->codecs[0].codec.payload_type, 98);
  EXPECT_EQ(media->codecs[0].codec.rtx_payload_type, 99);
  EXPECT_EQ(media->local_direction, Direction::SendOnly);

  ASSERT_TRUE(offerer.stack->accept_answer(*answer, base::MonoClock::now()));
  auto om = offerer.stack->media();
  ASSERT_TRUE(om);
  // The offerer created no channel, but its video section is still the second one, after mid 0.
  EXPECT_EQ(om->mid, "1");
  ASSERT_EQ(om->codecs.size(), 2u);
  EXPECT_NE(om->codecs[1].codec.fmtp.find("42e01f"), std::string::npos);
  // A second answer is out of place.
  EXPECT_EQ(offerer.stack->accept_answer(*answer, base::MonoClock::now()).error(),
            RtcError::InvalidState);
}

// A browser's offer: LF line ends mixed in, session-level attributes,
// candidates this stack cannot use, extra sections.
constexpr std::string_view kBrowserOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:q0Mb\r\n"
    "a=ice-pwd:G6ZQmK0q8t8qVrBq2S1J8P3v\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "3C:4A:AC:11:4A:C9:81:5C:7E:44:8C:2D:8F:72:36:6E:F3:5B:90:3F:2E:43:01:CE:9F:B9:03:9E:2B:2F:"
    "94:7A\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=rtpmap:111 opus/48000/2\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=candidate:1 1 udp 2122260223 192.168.1.4 54321 typ host generation 0 network-id 1\r\n"
    "a=candidate:2 1 tcp 1518280447 192.168.1.4 9 typ host tcptype active generation 0\r\n"
    "a=candidate:3 1 udp 2122262783 2001:db8::1 54322 typ host generation 0\r\n"
    "a=candidate:4 1 udp 2122262783 1f2e3d4c-aaaa-bbbb-cccc-0123456789ab.local 54323 typ host\r\n"
    "a=candidate:5 1 udp 1686052607 203.0.113.9 61000 typ srflx raddr 192.168.1.4 rport 54321\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:q0Mb\r\n"
    "a=ice-pwd:G6ZQmK0q8t8qVrBq2S1J8P3v\r\n"
    "a=fingerprint:sha-256 "
    "3C:4A:AC:11:4A:C9:81:5C:7E:44:8C:2D:8F:72:36:6E:F3:5B:90:3F:2E:43:01:CE:9F:B9:03:9E:2B:2F:"
    "94:7A\r\n"
    "a=setup:actpass\r\n"
    "a=mid:1\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=rtcp-fb:96 goog-remb\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=rtpmap:102 VP8/90000\r\n"
    "a=ssrc-group:FID 1 2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:q0Mb\r\n"
    "a=ice-pwd:G6ZQmK0q8t8qVrBq2S1J8P3v\r\n"
    "a=fingerprint:sha-256 "
    "3C:4A:AC:11:4A:C9:81:5C:7E:44:8C:2D:8F:72:36:6E:F3:5B:90:3F:2E:43:01:CE:9F:B9:03:9E:2B:2F:"
    "94:7A\r\n"
    "a=setup:actpass\r\n"
    "a=mid:2\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

TEST(Sdp, ReadsABrowsersOfferAndAnswersIt) {
  auto d = parse_sdp(kBrowserOffer);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->media.size(), 3u);
  // Only the UDP IPv4 candidates are kept.
  ASSERT_EQ(d->media[0].candidates.size(), 2u);
  // Index 1 is the offer's fifth candidate line. The second is TCP, the third IPv6 and the fourth
  // a .local name; these are left out without failing the whole description, although
  // parse_candidate refuses such lines when given them alone.
  EXPECT_EQ(d->media[0].candidates[1].related->to_string(), "192.168.1.4:54321");
  // The line before this fmtp ends in a bare LF, so the value also shows that the two lines were
  // split correctly.
  EXPECT_EQ(d->media[0].codecs[0].fmtp, "minptime=10;useinbandfec=1");
  EXPECT_EQ(d->bundle, (std::vector<std::string>{"0", "1", "2"}));

  base::SeededRandom random(8);
  // Only the 42e01f codec is configured. It matches payload type 96 of the offer, so VP8 at 102
  // has to disappear from the answer.
  auto answerer = make(Role::Answerer, {kCodecs[2]}, random);
  ASSERT_TRUE(answerer.stack->add_local_candidate(
      cand(CandidateType::Host, "192.168.1.5:40000", "192.168.1.5:40000")));
  auto answer = answerer.stack->accept_offer(kBrowserOffer, base::MonoClock::now());
  ASSERT_TRUE(answer) << display_text(answer.error());
  // A section that is not wanted is refused with port 0 but keeps its place and its payload types,
  // because an answer must have one section for each offered section, in the same order.
  EXPECT_NE(answer->find("m=audio 0 UDP/TLS/RTP/SAVPF 111 63\r\n"), std::string::npos);
  EXPECT_NE(answer->find("m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"), std::string::npos);
  // The refused audio section, mid 0, also leaves the bundle.
  EXPECT_NE(answer->find("a=group:BUNDLE 1 2\r\n"), std::string::npos);
  EXPECT_NE(answer->find("a=sendonly\r\n"), std::string::npos);
  auto ad = parse_sdp(*answer);
  ASSERT_TRUE(ad);
  // With section 0 refused, the answerer's single candidate goes into the first section that
  // remains.
  EXPECT_EQ(ad->media[1].candidates.size(), 1u);
}

TEST(Sdp, ReadsAiortcStyleDataOffers) {
  // The older SCTP profile some implementations still send.
  const std::string legacy =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "a=msid-semantic:WMS *\r\n"
      "m=application 54000 DTLS/SCTP 5000\r\nc=IN IP4 127.0.0.1\r\na=mid:0\r\n"
      "a=sctpmap:5000 webrtc-datachannel 65535\r\na=max-message-size:65536\r\n"
      "a=candidate:abc 1 udp 2130706431 127.0.0.1 54000 typ host\r\n"
      "a=end-of-candidates\r\na=ice-ufrag:abcd\r\na=ice-pwd:0123456789012345678901\r\n"
      "a=fingerprint:sha-256 " +
      std::string(
          "3C:4A:AC:11:4A:C9:81:5C:7E:44:8C:2D:8F:72:36:6E:F3:5B:90:3F:2E:43:01:CE:9F:B9:03:9E:"
          "2B:2F:94:7A") +
      "\r\na=setup:actpass\r\n";
  auto d = parse_sdp(legacy);
  ASSERT_TRUE(d);
  // There is no a=sctp-port line here; in this form the m line and a=sctpmap carry the port. The
  // ICE credentials and fingerprint also follow the candidates, so the order of attributes within
  // the section must not matter.
  EXPECT_EQ(d->media[0].sctp_port, 5000);
  base::SeededRandom random(9);
  auto answerer = make(Role::Answerer, {}, random);
  auto answer = answerer.stack->accept_offer(legacy, base::MonoClock::now());
  ASSERT_TRUE(answer);
  // The answer repeats the offer's older profile and format, so the offerer gets the form it used,
  // but the port is 9 and not the offered 54000.
  EXPECT_NE(answer->find("m=application 9 DTLS/SCTP 5000\r\n"), std::string::npos);
}

TEST(Sdp, RefusesMalformedDescriptions) {
  // In order: empty text, a line without "=", a wrong version, a version that is not first, an m
  // line without its fields, a port above 65535, a fingerprint that is not hexadecimal and an
  // unknown setup role.
  for (std::string_view bad : {
           std::string_view(""),
           std::string_view("x"),
           std::string_view("v=1\r\n"),
           std::string_view("s=-\r\nv=0\r\n"),
           std::string_view("v=0\r\nm=video\r\n"),
           std::string_view("v=0\r\nm=video 70000 UDP/TLS/RTP/SAVPF 96\r\n"),
           std::string_view(
               "v=0\r\nm=application 9 UDP/DTLS/SCTP x\r\na=fingerprint:sha-256 ZZ\r\n"),
           std::string_view("v=0\r\nm=application 9 UDP/DTLS/SCTP x\r\na=setup:sometimes\r\n"),
       }) {
    // The text is printed on failure, since the loop would not otherwise show which case was
    // accepted.
    EXPECT_FALSE(parse_sdp(bad)) << bad;
  }
}

TEST(Candidates, PrioritiesFollowTheFormula) {
  // The value is 2^24 * type preference + 2^8 * local preference + (256 - component). For a host
  // the type preference is 126: 2113929216 + 16776960 + 255 = 2130706431. The other types use 100
  // for server-reflexive, 0 for relay and 110 for peer-reflexive.
  EXPECT_EQ(candidate_priority(CandidateType::Host, 65535, 1), 2130706431u);
  EXPECT_EQ(candidate_priority(CandidateType::ServerReflexive, 65535, 1), 1694498815u);
  EXPECT_EQ(candidate_priority(CandidateType::Relay, 65535, 1), 16777215u);
  // With local preference 0 the middle term vanishes: 110 * 2^24 + 255 = 1845494015.
  EXPECT_EQ(candidate_priority(CandidateType::PeerReflexive, 0, 1), 1845494015u);
  // 2^32 * min(G, D) + 2 * max(G, D) + (G > D ? 1 : 0)
  EXPECT_EQ(pair_priority(10, 20), (10ull << 32) + 40);
  // Swapping the two values changes only the last term: 2 * 20 + 1 = 41, where the line above has
  // 40. That keeps the two pairs distinct.
  EXPECT_EQ(pair_priority(20, 10), (10ull << 32) + 41);
  // Equal priorities add no final 1. The largest host value shifted by 32 bits still fits in 64
  // bits.
  EXPECT_EQ(pair_priority(2130706431u, 2130706431u), (2130706431ull << 32) + 2 * 2130706431ull);
  // A host-host pair outranks host-relay on both sides.
  EXPECT_GT(pair_priority(2130706431u, 2130706430u), pair_priority(2130706431u, 16777215u));
}

TEST(Candidates, ParseAndFormat) {
  // The reader takes the line with its "a=" prefix and with the transport in capitals; the
  // formatted text has no prefix and uses lower case.
  auto c = parse_candidate("a=candidate:7 1 UDP 2130706431 10.0.0.1 5000 typ host");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->address.to_string(), "10.0.0.1:5000");
  EXPECT_EQ(format_candidate(*c), "candidate:7 1 udp 2130706431 10.0.0.1 5000 typ host");
  // Each line departs from the valid one in a field that matters: component 2, TCP, an octet with
  // a leading zero, port 0, an unknown type, an IPv6 address, a host name, and a missing "typ".
  for (std::string_view bad : {
           "candidate:7 2 udp 1 10.0.0.1 5000 typ host",
           "candidate:7 1 tcp 1 10.0.0.1 5000 typ host",
           "candidate:7 1 udp 1 010.0.0.1 5000 typ host",
           "candidate:7 1 udp 1 10.0.0.1 0 typ host",
           "candidate:7 1 udp 1 10.0.0.1 5000 typ weird",
           "candidate:7 1 udp 1 ::1 5000 typ host",
           "candidate:7 1 udp 1 x.local 5000 typ host",
           "candidate:7 1 udp 1 10.0.0.1 5000 host",
       }) {
    EXPECT_FALSE(parse_candidate(bad)) << bad;
  }
}

}  // namespace
}  // namespace ostrel::rtc

namespace ostrel::rtc {
namespace {

// The event is queued before the datagram, yet the datagram must come out first, then the event,
// and the timeout only when both queues are empty. So the order depends on the kind of output and
// not on when it was queued.
TEST(FakeStack, AnswersInThePumpsOrder) {
  FakeStack fake;
  const Time t0{};
  fake.timeout = t0 + std::chrono::milliseconds(40);
  fake.events.push_back(event::Connected{});
  fake.transmits.push_back(Transmit{{}, {}, {1, 2, 3}});
  // Calls go through the base interface, as they do in code that knows only a Stack.
  Stack& s = fake;
  auto first = s.poll_output();
  ASSERT_TRUE(first && std::holds_alternative<Transmit>(*first));
  auto second = s.poll_output();
  ASSERT_TRUE(second && std::holds_alternative<Event>(*second));
  auto third = s.poll_output();
  ASSERT_TRUE(third && std::holds_alternative<Timeout>(*third));
  EXPECT_EQ(std::get<Timeout>(*third).at, *fake.timeout);
  // Once an error is set it comes before the datagram that is still queued.
  fake.error = RtcError::Dtls;
  fake.transmits.push_back(Transmit{});
  auto err = s.poll_output();
  ASSERT_TRUE(err && std::holds_alternative<RtcError>(*err));

  const auto id = fake.open_remote_channel({.label = "ostrel-health-v1"});
  // Scripted results are used up one per write. The first write gets NotTaken; the second finds
  // the script empty and is Taken. Only the taken write is recorded, so written holds just the
  // {2}.
  fake.write_results.push_back(WriteResult::NotTaken);
  EXPECT_EQ(*s.write(id, std::vector<std::uint8_t>{1}), WriteResult::NotTaken);
  EXPECT_EQ(*s.write(id, std::vector<std::uint8_t>{2}), WriteResult::Taken);
  ASSERT_EQ(fake.written.size(), 1u);
  EXPECT_EQ(fake.written[0].data, std::vector<std::uint8_t>{2});
}

}  // namespace
}  // namespace ostrel::rtc
