/*
 * Checks the media wire formats in memory, with no sockets: RTP headers, RTCP packets, H.264 and
 * H.265 payloads, SRTP protection and transport feedback. The round trips write with one function,
 * read with its counterpart and compare, while the refusal tests hand in handmade or altered bytes
 * and expect failure. `nal` and `annexb` build the access units for the payload round trip. Tests
 * share no objects, but inside the SRTP and feedback tests the order of calls matters, because a
 * session remembers the packets it accepted and the generator what it reported.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "ostrel/rtc/media/congestion.hpp"
#include "ostrel/rtc/media/packetizer.hpp"
#include "ostrel/rtc/media/rtp.hpp"
#include "ostrel/rtc/media/srtp.hpp"

namespace ostrel::rtc::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `size` counts the header bytes too. Setting the lowest bit keeps each filler byte from being
// zero. For example, `nal({0x68}, 5, 3)` gives 0x68, 11, 19, 25, 33: the second filler is 3 + 2 *
// 7 + 1 = 18, made odd.
Bytes nal(std::initializer_list<std::uint8_t> header, std::size_t size, std::uint8_t seed) {
  Bytes b(header);
  while (b.size() < size) {
    b.push_back(static_cast<std::uint8_t>(seed + b.size() * 7 + 1) | 1);  // never a start code
  }
  return b;
}

// The round trip compares whole buffers, so the four-byte start code used here has to be the form
// that `depacketize` writes.
Bytes annexb(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

TEST(Rtp, RoundTripWithExtensionsAndPadding) {
  RtpHeader h;
  h.marker = true;
  h.payload_type = 100;
  h.sequence = 65535;
  h.timestamp = 0xdeadbeef;
  h.ssrc = 0x01020304;
  h.extensions = {{1, {'1'}}, {3, {0x12, 0x34}}, {12, {0, 0, 0}}};
  const Bytes payload = {9, 8, 7, 6, 5};
  Bytes out;
  // The last argument asks for 7 padding bytes. The reader must report them in `padding` and keep
  // them out of `payload`.
  write_rtp(h, payload, out, 7);
  auto v = read_rtp(out);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->marker);
  EXPECT_EQ(v->payload_type, 100);
  EXPECT_EQ(v->sequence, 65535);
  EXPECT_EQ(v->timestamp, 0xdeadbeefu);
  EXPECT_EQ(v->ssrc, 0x01020304u);
  EXPECT_EQ(v->padding, 7u);
  EXPECT_EQ(Bytes(v->payload.begin(), v->payload.end()), payload);
  ASSERT_TRUE(v->extension(3));
  EXPECT_EQ(Bytes(v->extension(3)->begin(), v->extension(3)->end()), (Bytes{0x12, 0x34}));
  EXPECT_EQ(v->extension(12)->size(), 3u);
  EXPECT_FALSE(v->extension(5));
  // The offset leads to the element's data, not to its id byte, so it finds 0x12, the first of the
  // two bytes of extension 3.
  auto off = extension_offset(out, 3);
  ASSERT_TRUE(off);
  EXPECT_EQ(out[*off], 0x12);
  EXPECT_FALSE(is_rtcp(out));
}

TEST(Rtp, RefusesWhatDoesNotFit) {
  Bytes good;
  RtpHeader h;
  h.extensions = {{1, {1, 2, 3, 4}}};
  // The altered offsets below follow from this layout: 12 bytes of fixed header, 4 of extension
  // header (its length in bytes 14 and 15), an 8-byte block with the element's id byte at 16, then
  // 3 payload bytes, 27 in all. The first case keeps 11 bytes, one short of the fixed header.
  write_rtp(h, Bytes{1, 2, 3}, good);
  struct Case {
    const char* name;
    Bytes data;
    PacketError error;
  };
  std::vector<Case> cases;
  cases.push_back({"short", Bytes(good.begin(), good.begin() + 11), PacketError::Truncated});
  Bytes v1 = good;
  v1[0] = (v1[0] & 0x3f) | 0x40;
  cases.push_back({"version", v1, PacketError::BadVersion});
  Bytes csrc = good;
  // The low four bits count the CSRC entries. Fifteen of them take 60 bytes after the first 12,
  // far more than the packet has.
  csrc[0] |= 0x0f;
  cases.push_back({"csrc", csrc, PacketError::Truncated});
  Bytes ext = good;
  ext[15] = 40;  // extension length in words
  cases.push_back({"extension length", ext, PacketError::Truncated});
  Bytes elem = good;
  elem[16] = 0x1f;  // id 1, 16 bytes in a 8-byte block
  cases.push_back({"element", elem, PacketError::BadExtension});
  Bytes pad = good;
  // With the padding flag set, the last byte is read as the padding count, and 200 is more than
  // the whole packet.
  pad[0] |= 0x20;
  pad.back() = 200;
  cases.push_back({"padding", pad, PacketError::BadPadding});
  for (const auto& c : cases) {
    auto r = read_rtp(c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(Rtcp, CompoundRoundTrip) {
  std::vector<RtcpPacket> in;
  in.emplace_back(rtcp::SenderReport{
      1, 0x0102030405060708ULL, 90000, 10, 1000, {ReportBlock{7, 25, -3, 70000, 12, 0x1234, 99}}});
  in.emplace_back(rtcp::ReceiverReport{2, {ReportBlock{8, 255, 0x7fffff, 1, 2, 3, 4}}});
  in.emplace_back(rtcp::Sdes{{{1, "ostrel"}, {2, "x"}}});
  // A NACK entry is a sequence number and a mask for the 16 after it, so 26 is the last that fits
  // with 10, and 27 needs a new entry. The pair 65535 and 0 crosses the wrap.
  in.emplace_back(rtcp::Nack{1, 2, {10, 11, 26, 27, 100, 65535, 0}});
  in.emplace_back(rtcp::Pli{1, 2});
  in.emplace_back(rtcp::Fir{1, {{2, 9}, {3, 10}}});
  // Eight packets from 65530 run past the wrap to 1. A delta of 0 is a received packet, unlike
  // `nullopt`. 255 is the largest that fits the one-byte form; 300 and -20 need two bytes.
  in.emplace_back(rtcp::TransportFeedback{
      1, 2, 65530, -5, 3, {4, std::nullopt, 300, -20, 0, std::nullopt, 255, 1}});
  in.emplace_back(rtcp::Remb{1, 3'000'000, {2}});
  in.emplace_back(rtcp::Bye{{1, 2}});
  Bytes out;
  for (const auto& p : in) {
    write_rtcp(p, out);
  }
  EXPECT_TRUE(is_rtcp(out));
  auto back = read_rtcp(out);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // REMB stores the bitrate as an 18-bit mantissa and an exponent, so low bits may be lost; this
    // one is compared within a tolerance.
    if (auto* r = std::get_if<rtcp::Remb>(&in[i])) {
      auto* b = std::get_if<rtcp::Remb>(&(*back)[i]);
      ASSERT_TRUE(b);
      EXPECT_NEAR(static_cast<double>(b->bitrate), static_cast<double>(r->bitrate), 100.0);
      continue;
    }
    EXPECT_EQ((*back)[i], in[i]) << i;
  }
  // Signed 24-bit loss saturates.
  Bytes rr;
  // The smallest signed 24-bit value is -8,388,608, so -20,000,000 has to be clamped to it;
  // cutting off the high bits would give an unrelated count.
  write_rtcp(rtcp::ReceiverReport{2, {ReportBlock{8, 0, -20'000'000, 1, 2, 3, 4}}}, rr);
  auto r = read_rtcp(rr);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<rtcp::ReceiverReport>((*r)[0]).reports[0].cumulative_lost, -0x800000);
}

TEST(Rtcp, ReadsRunLengthAndOneBitChunks) {
  // base 5, 20 packets: run of 14 received small (run-length chunk) then a
  // one-bit vector of 6 (received, lost, ...).
  Bytes p = {0x8f, 205, 0, 0, 0,  0, 0, 1, 0, 0,    0,
             2,    0,   5, 0, 20, 0, 0, 1, 0, 0x20, 14,  // run: symbol 1, 14 times
             0xA8, 0x00};                                // 1-bit vector: 1 0 1 0 0 0 ...
  // One delta byte for each received packet: 14 from the run and 2 from the vector, whose bits 1 0
  // 1 0 0 0 cover packets 14 to 19. The vector's remaining bits lie beyond the packet count of 20
  // and must be ignored.
  for (int i = 0; i < 16; ++i) {
    p.push_back(4);
  }
  while (p.size() % 4) {
    p.push_back(0);
  }
  // RTCP gives its length in 32-bit words less one. Here 24 bytes of header and chunks plus 16
  // deltas make 40 bytes, so the field is 9 and the loop above adds no padding.
  p[3] = static_cast<std::uint8_t>(p.size() / 4 - 1);
  auto r = read_rtcp(p);
  ASSERT_TRUE(r);
  const auto& f = std::get<rtcp::TransportFeedback>((*r)[0]);
  ASSERT_EQ(f.deltas.size(), 20u);
  EXPECT_EQ(f.deltas[0], 4);
  EXPECT_EQ(f.deltas[14], 4);
  EXPECT_EQ(f.deltas[15], std::nullopt);
  EXPECT_EQ(f.deltas[16], 4);
  EXPECT_EQ(f.deltas[19], std::nullopt);
}

TEST(Rtcp, RefusesTruncated) {
  Bytes out;
  write_rtcp(rtcp::SenderReport{1, 2, 3, 4, 5, {ReportBlock{}}}, out);
  // The full report is 52 bytes: 28 up to the end of the sender information and 24 for the one
  // block. The last cut leaves 48, so the header promises more than is there.
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{8}, out.size() - 4}) {
    EXPECT_FALSE(read_rtcp(std::span(out).first(n))) << n;
  }
  Bytes bad = out;
  bad[0] = (bad[0] & 0x1f) | 0x40;
  EXPECT_FALSE(read_rtcp(bad));
  // A report count beyond the length.
  Bytes count = out;
  // Three report blocks would take 72 bytes where only 24 follow the sender information.
  count[0] = 0x80 | 3;
  EXPECT_FALSE(read_rtcp(count));
}

// `name` becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores. `max_payload` bounds the payload alone, and `packets` is the exact count expected.
struct PayloadCase {
  const char* name;
  VideoCodecKind codec;
  std::vector<Bytes> nals;
  std::size_t max_payload;
  std::size_t packets;
};

class PayloadRoundTrip : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadRoundTrip, Restores) {
  const auto& c = GetParam();
  const Bytes au = annexb(c.nals);
  auto payloads = packetize(c.codec, au, c.max_payload);
  ASSERT_TRUE(payloads);
  EXPECT_EQ(payloads->size(), c.packets);
  std::vector<std::span<const std::uint8_t>> spans;
  for (const auto& p : *payloads) {
    EXPECT_LE(p.size(), c.max_payload);
    // The spans only view the buffers in `payloads`, which must stay alive and unchanged until
    // `depacketize` is done.
    spans.emplace_back(p);
  }
  EXPECT_TRUE(begins_nal_unit(c.codec, spans.front()));
  Bytes back;
  ASSERT_TRUE(depacketize(c.codec, spans, back));
  EXPECT_EQ(back, au);
}

// The counts follow from the overheads. In `h264_stap_then_fu` the two small units share one
// packet, and the 4999 bytes after the large unit's header go out at 1098 a fragment (two bytes of
// each are headers), which makes 5, so 6 in all. `h264_fu_exact` is one byte over the limit and so
// needs two fragments. In `h265_ap_and_fu` a fragment has three header bytes: 2998 bytes at 1097
// each make 3, plus one aggregate.
INSTANTIATE_TEST_SUITE_P(
    Formats, PayloadRoundTrip,
    ::testing::Values(
        PayloadCase{"h264_single", VideoCodecKind::H264, {nal({0x65}, 500, 1)}, 1100, 1},
        PayloadCase{"h264_stap",
                    VideoCodecKind::H264,
                    {nal({0x67, 0x42, 0xe0, 0x1f}, 12, 2), nal({0x68}, 5, 3), nal({0x65}, 300, 4)},
                    1100,
                    1},
        PayloadCase{"h264_stap_then_fu",
                    VideoCodecKind::H264,
                    {nal({0x67, 0x42}, 12, 2), nal({0x68}, 5, 3), nal({0x65}, 5000, 4)},
                    1100,
                    6},
        PayloadCase{"h264_fu_exact", VideoCodecKind::H264, {nal({0x41}, 1101, 5)}, 1100, 2},
        PayloadCase{
            "h264_many",
            VideoCodecKind::H264,
            {nal({0x41}, 700, 1), nal({0x41}, 700, 2), nal({0x41}, 300, 3), nal({0x41}, 300, 4)},
            1100,
            3},
        PayloadCase{"h265_single", VideoCodecKind::H265, {nal({0x26, 0x01}, 800, 1)}, 1100, 1},
        PayloadCase{"h265_ap_and_fu",
                    VideoCodecKind::H265,
                    {nal({0x40, 0x01}, 24, 1), nal({0x42, 0x01}, 40, 2), nal({0x44, 0x01}, 8, 3),
                     nal({0x26, 0x01}, 3000, 4)},
                    1100,
                    4}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Payload, RefusesBrokenFrames) {
  struct Case {
    const char* name;
    VideoCodecKind codec;
    std::vector<Bytes> payloads;
    PayloadError error;
  };
  // In the H.264 fragments (0x7c) the second byte holds a start bit, 0x80, and an end bit, 0x40:
  // 0x45 ends a unit that was never begun, and 0x85 begins one that is never ended. In the
  // aggregates (0x18) a 16-bit size precedes each unit: "stap length" announces 9 bytes where 2
  // are left.
  const std::vector<Case> cases = {
      {"fu without start", VideoCodecKind::H264, {{0x7c, 0x45, 1, 2}}, PayloadError::Fragment},
      {"fu unfinished", VideoCodecKind::H264, {{0x7c, 0x85, 1, 2}}, PayloadError::Fragment},
      {"fu restarted",
       VideoCodecKind::H264,
       {{0x7c, 0x85, 1}, {0x7c, 0x85, 2}},
       PayloadError::Fragment},
      {"stap length", VideoCodecKind::H264, {{0x18, 0, 9, 0x67, 1}}, PayloadError::Malformed},
      {"stap empty nal", VideoCodecKind::H264, {{0x18, 0, 0}}, PayloadError::Malformed},
      {"stap-b", VideoCodecKind::H264, {{0x19, 0, 1, 2}}, PayloadError::Unsupported},
      {"mtap", VideoCodecKind::H264, {{0x1a, 0, 1, 2}}, PayloadError::Unsupported},
      {"forbidden bit", VideoCodecKind::H264, {{0xe5, 1}}, PayloadError::Malformed},
      {"empty", VideoCodecKind::H264, {{}}, PayloadError::Malformed},
      {"h265 paci", VideoCodecKind::H265, {{0x64, 0x01, 1, 2}}, PayloadError::Unsupported},
      {"h265 fu without start",
       VideoCodecKind::H265,
       {{0x62, 0x01, 0x53, 1}},
       PayloadError::Fragment},
      {"h265 ap length", VideoCodecKind::H265, {{0x60, 0x01, 0, 40, 1}}, PayloadError::Malformed},
  };
  for (const auto& c : cases) {
    std::vector<std::span<const std::uint8_t>> spans(c.payloads.begin(), c.payloads.end());
    Bytes out;
    auto r = depacketize(c.codec, spans, out);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // A start code with no unit behind it and bytes with no start code at all are both refused.
  EXPECT_FALSE(packetize(VideoCodecKind::H264, Bytes{0, 0, 1}, 1100));
  EXPECT_FALSE(packetize(VideoCodecKind::H264, Bytes{1, 2, 3}, 1100));
}

TEST(Payload, KeyDetection) {
  EXPECT_TRUE(is_key_payload(VideoCodecKind::H264, Bytes{0x65, 1}));
  // For a fragment the unit type sits in the low five bits of the second byte: 0x85 gives 5, a key
  // slice. The next case holds only parameter sets, which count as key too.
  EXPECT_TRUE(is_key_payload(VideoCodecKind::H264, Bytes{0x7c, 0x85, 1}));
  EXPECT_TRUE(is_key_payload(VideoCodecKind::H264, Bytes{0x18, 0, 2, 0x67, 1, 0, 2, 0x68, 1}));
  EXPECT_FALSE(is_key_payload(VideoCodecKind::H264, Bytes{0x41, 1}));
  EXPECT_TRUE(is_key_payload(VideoCodecKind::H265, Bytes{0x26, 0x01, 1}));
  EXPECT_FALSE(is_key_payload(VideoCodecKind::H265, Bytes{0x02, 0x01, 1}));
  // The type is again 5, but the start bit is clear, so this payload continues a unit and does not
  // begin one.
  EXPECT_FALSE(begins_nal_unit(VideoCodecKind::H264, Bytes{0x7c, 0x05, 1}));
}

class SrtpProfiles : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(SrtpProfiles, ProtectUnprotectReplayAndTamper) {
  // Key and salt come as one block: 16 + 12 bytes for GCM, 16 + 14 for the AES-CM profile.
  const std::size_t n = GetParam() == kSrtpAeadAes128Gcm ? 28 : 30;
  Bytes key(n);
  std::iota(key.begin(), key.end(), std::uint8_t{3});
  auto tx = SrtpSession::create(GetParam(), key, SrtpSession::Direction::Outbound);
  auto rx = SrtpSession::create(GetParam(), key, SrtpSession::Direction::Inbound);
  ASSERT_TRUE(tx && rx);
  RtpHeader h;
  h.payload_type = 96;
  h.sequence = 7;
  h.ssrc = 42;
  Bytes plain;
  write_rtp(h, Bytes(100, 0xab), plain);
  Bytes packet = plain;
  ASSERT_TRUE((*tx)->protect_rtp(packet));
  EXPECT_GT(packet.size(), plain.size());
  EXPECT_LE(packet.size(), plain.size() + SrtpSession::kMaxOverhead);
  // Unprotecting works in place and turns `packet` back into plain RTP, so the protected bytes are
  // kept here for the replay.
  Bytes copy = packet;
  ASSERT_TRUE((*rx)->unprotect_rtp(packet));
  EXPECT_EQ(packet, plain);
  auto replay = (*rx)->unprotect_rtp(copy);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error(), SrtpError::Replay);
  // Tampered.
  h.sequence = 8;
  Bytes next;
  write_rtp(h, Bytes(50, 1), next);
  ASSERT_TRUE((*tx)->protect_rtp(next));
  // Byte 20 lies in the payload, behind the 12-byte header. The sequence number has moved on to 8,
  // so the refusal comes from the failed authentication and not from the replay check.
  next[20] ^= 1;
  auto bad = (*rx)->unprotect_rtp(next);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), SrtpError::Auth);
  // RTCP.
  Bytes rtcp_plain;
  write_rtcp(rtcp::Pli{1, 42}, rtcp_plain);
  Bytes rtcp = rtcp_plain;
  ASSERT_TRUE((*tx)->protect_rtcp(rtcp));
  ASSERT_TRUE((*rx)->unprotect_rtcp(rtcp));
  EXPECT_EQ(rtcp, rtcp_plain);
  // Wrong key.
  Bytes other = key;
  other[0] ^= 1;
  auto rx2 = SrtpSession::create(GetParam(), other, SrtpSession::Direction::Inbound);
  Bytes again = plain;
  // Both sessions are new, so sequence 7 is no replay here, and the single differing key bit is
  // all that can make this fail.
  auto tx2 = SrtpSession::create(GetParam(), key, SrtpSession::Direction::Outbound);
  ASSERT_TRUE((*tx2)->protect_rtp(again));
  EXPECT_FALSE((*rx2)->unprotect_rtp(again));
}

INSTANTIATE_TEST_SUITE_P(Profiles, SrtpProfiles,
                         ::testing::Values(kSrtpAes128CmSha1_80, kSrtpAeadAes128Gcm));

// Both a profile number that is not known and a key of the wrong length give `Profile`: 28 bytes
// would fit GCM, but this profile takes 30.
TEST(Srtp, RefusesBadKeys) {
  EXPECT_EQ(SrtpSession::create(9, Bytes(30), SrtpSession::Direction::Inbound).error(),
            SrtpError::Profile);
  EXPECT_EQ(
      SrtpSession::create(kSrtpAes128CmSha1_80, Bytes(28), SrtpSession::Direction::Inbound).error(),
      SrtpError::Profile);
}

// The one-time start may run ahead on any thread, also on several at once.
TEST(Srtp, PreparedAheadFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { ready += prepare_srtp() ? 1 : 0; });
  }
  // All threads are joined before `ready` is read, so the count is final.
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ready.load(), 4);
  EXPECT_TRUE(prepare_srtp());
  EXPECT_TRUE(
      SrtpSession::create(kSrtpAes128CmSha1_80, Bytes(30), SrtpSession::Direction::Inbound));
}

TEST(Feedback, GeneratorReportsArrivalsAndLosses) {
  using namespace std::chrono_literals;
  FeedbackGenerator g;
  const Time t0{};
  // 65534, 65535, (0 lost), 1, 2 with 1 ms, then 70 ms gap.
  g.on_packet(65534, t0 + 1ms);
  g.on_packet(65535, t0 + 2ms);
  g.on_packet(1, t0 + 3ms);
  g.on_packet(2, t0 + 73ms);
  auto f = g.build(1, 2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->base_sequence, 65534);
  // The range runs from 65534 across the wrap to 2, and the lost 0 keeps its place as an empty
  // entry. Deltas count 250 us steps from the previous received packet, so 1 ms is 4.
  ASSERT_EQ(f->deltas.size(), 5u);
  EXPECT_EQ(f->deltas[1], 4);
  EXPECT_EQ(f->deltas[2], std::nullopt);
  EXPECT_EQ(f->deltas[4], 280);  // 70 ms in 250 us
  Bytes wire;
  write_rtcp(*f, wire);
  auto back = read_rtcp(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<rtcp::TransportFeedback>((*back)[0]), *f);
  // Nothing has arrived since the last report, so there is nothing to build.
  EXPECT_FALSE(g.build(1, 2));
  g.on_packet(1, t0 + 80ms);  // too late: already reported
  g.on_packet(4, t0 + 90ms);
  auto f2 = g.build(1, 2);
  ASSERT_TRUE(f2);
  // The second report starts right behind the first, which ended at 2. So 3, which never arrived,
  // is its base and is listed as lost, and 4 is the other entry.
  EXPECT_EQ(f2->base_sequence, 3);
  EXPECT_EQ(f2->deltas.size(), 2u);
  EXPECT_EQ(f2->feedback_count, 1);
}

}  // namespace
}  // namespace ostrel::rtc::media
