/*
 * Checks the conversion of H.264 and HEVC samples from length-prefixed form to Annex B, with
 * parameter sets read from an avcC or hvcC record, and the patching of SPS constraint and level
 * bytes. The local builders write samples and records byte by byte; the units inside them and the
 * expected Annex B results come from units.hpp. Several refusal checks overwrite one byte of a
 * good record, so their fixed indexes hold only while the builders keep their layout.
 */
#include "ostrel/video-frame/length_prefixed.hpp"

#include <gtest/gtest.h>

#include "units.hpp"

namespace ostrel::video_frame {
namespace {

using namespace test;

Bytes length_prefixed(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const Bytes& u : units) {
    // The length is written big-endian in four bytes: the 11-byte IDR unit gets 00 00 00 0b in
    // front.
    const auto n = static_cast<std::uint32_t>(u.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

void put16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

Bytes avcc(const Bytes& sps, const Bytes& pps) {
  // Bytes 1 to 3 repeat the profile, constraint and level bytes of the SPS, so sps needs at least
  // four bytes. The low two bits of 0xff are the length size minus one (3, so 4 bytes), and the
  // low five bits of 0xe1 are the SPS count, 1.
  Bytes r = {1, sps[1], sps[2], sps[3], 0xff, 0xe1};
  put16(r, sps.size());
  r.insert(r.end(), sps.begin(), sps.end());
  r.push_back(1);
  put16(r, pps.size());
  r.insert(r.end(), pps.begin(), pps.end());
  return r;
}

Bytes hvcc(std::initializer_list<Bytes> units) {
  Bytes r(21, 0);
  r[0] = 1;
  r.push_back(0x03);  // byte 21: 4-byte lengths
  r.push_back(static_cast<std::uint8_t>(units.size()));
  for (const Bytes& u : units) {
    // Each unit gets an array of its own. The type sits in bits 1 to 6 of the unit's first byte: a
    // VPS starts with 0x40, so its type is 32 and this byte becomes 0xa0. An empty unit would be
    // read past its end here.
    r.push_back(static_cast<std::uint8_t>(0x80 | ((u[0] >> 1) & 0x3f)));
    put16(r, 1);
    put16(r, u.size());
    r.insert(r.end(), u.begin(), u.end());
  }
  return r;
}

TEST(Avcc, ParameterSetsFromRecord) {
  const Bytes rec = avcc(h264_sps(), h264_pps());
  auto sets = avcc_parameter_sets(rec);
  ASSERT_TRUE(sets);
  EXPECT_EQ(*sets, annexb({h264_sps(), h264_pps()}));

  Bytes trailing = rec;
  trailing.push_back(0);
  EXPECT_FALSE(avcc_parameter_sets(trailing));
  Bytes other_profile = rec;
  // The record now says profile 100 while the SPS inside it still says 66.
  other_profile[1] = 100;
  EXPECT_FALSE(avcc_parameter_sets(other_profile));
  Bytes two_sps = rec;
  // The count says two SPS units, but only one follows.
  two_sps[5] = 0xe2;
  EXPECT_FALSE(avcc_parameter_sets(two_sps));
  Bytes short_lengths = rec;
  // 0xfd & 3 is 1, which announces 2-byte lengths.
  short_lengths[4] = 0xfd;
  EXPECT_FALSE(avcc_parameter_sets(short_lengths));
  for (std::size_t cut = 0; cut < rec.size(); ++cut) {
    EXPECT_FALSE(avcc_parameter_sets(ByteView(rec).first(cut))) << cut;
    // The same prefix in a buffer of its own, so that a read past its end is seen.
    const Bytes alone(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(avcc_parameter_sets(alone)) << cut;
  }
}

TEST(Avcc, SamplesToAnnexB) {
  const Bytes rec = avcc(h264_sps(), h264_pps());
  // The sample holds the IDR unit alone, and the record's SPS and PPS must come out in front of
  // it; the delta sample below must get none.
  auto key = avcc_to_annexb(rec, length_prefixed({h264_idr()}));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, h264_key_unit());
  auto delta = avcc_to_annexb(rec, length_prefixed({h264_slice(), h264_slice()}));
  ASSERT_TRUE(delta);
  EXPECT_EQ(*delta, annexb({h264_slice(), h264_slice()}));
  // Already Annex B: passes through unchanged.
  EXPECT_EQ(avcc_to_annexb({}, h264_key_unit()), h264_key_unit());
  // A unit length of 0, a length past the end, or 1 to 3 bytes left over.
  EXPECT_FALSE(avcc_to_annexb(rec, Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(avcc_to_annexb(rec, Bytes{0, 0, 0, 9, 0x65, 1}));
  Bytes leftover = length_prefixed({h264_idr()});
  leftover.push_back(0);
  EXPECT_FALSE(avcc_to_annexb(rec, leftover));
  // A configuration of Annex-B parameter sets is used as it is.
  EXPECT_EQ(avcc_to_annexb(annexb({h264_sps(), h264_pps()}), length_prefixed({h264_idr()})),
            h264_key_unit());
  // Too large a configuration.
  Bytes big(kMaxConfiguration + 1, 0);
  EXPECT_FALSE(avcc_to_annexb(big, length_prefixed({h264_idr()})));
  EXPECT_EQ(length_prefixed_to_annexb(Codec::H264, rec, length_prefixed({h264_idr()})),
            h264_key_unit());
}

TEST(Hvcc, ParameterSetsAndSamples) {
  const Bytes rec = hvcc({hevc_vps(), hevc_sps(), hevc_pps()});
  auto sets = hvcc_parameter_sets(rec);
  ASSERT_TRUE(sets);
  EXPECT_EQ(*sets, annexb({hevc_vps(), hevc_sps(), hevc_pps()}));
  // Without a PPS the record is refused, although its three-byte-shorter list of arrays is well
  // formed.
  EXPECT_FALSE(hvcc_parameter_sets(hvcc({hevc_vps(), hevc_sps()})));
  Bytes trailing = rec;
  trailing.push_back(0);
  EXPECT_FALSE(hvcc_parameter_sets(trailing));
  Bytes lengths = rec;
  lengths[21] = 0x01;
  EXPECT_FALSE(hvcc_parameter_sets(lengths));
  Bytes wrong_type = rec;
  // Byte 22 is the array count, so byte 23 is the header of the first array.
  wrong_type[23] = 0x80 | 34;  // the VPS array claims to hold PPS units
  EXPECT_FALSE(hvcc_parameter_sets(wrong_type));
  for (std::size_t cut = 0; cut < rec.size(); ++cut) {
    EXPECT_FALSE(hvcc_parameter_sets(ByteView(rec).first(cut))) << cut;
  }
  EXPECT_EQ(hvcc_to_annexb(rec, length_prefixed({hevc_idr()})), hevc_key_unit());
  EXPECT_EQ(hvcc_to_annexb(rec, length_prefixed({hevc_trail()})), annexb({hevc_trail()}));
  EXPECT_FALSE(hvcc_to_annexb(rec, Bytes{0, 0, 0, 0}));
}

TEST(SpsPatch, ConstraintsAndLevel) {
  // Profile 100 gains constraint flags 4 and 5 (0x0c) and level 51 comes down to 40, while the PPS
  // and IDR stay as they were.
  auto patched = patch_sps_constraints(annexb({h264_sps(100, 0x00, 51), h264_pps(), h264_idr()}));
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched, annexb({h264_sps(100, 0x0c, 40), h264_pps(), h264_idr()}));
  EXPECT_TRUE(extract_parameter_sets(Codec::H264, *patched));
  EXPECT_EQ(patch_sps_constraints(annexb({h264_sps(66, 0x00), h264_idr()})),
            annexb({h264_sps(66, 0x40), h264_idr()}));
  EXPECT_FALSE(patch_sps_constraints(annexb({h264_sps(77, 0x00), h264_idr()})));
  EXPECT_FALSE(patch_sps_constraints(h264_key_unit()));  // nothing to change
  EXPECT_FALSE(patch_sps_constraints(annexb({h264_idr()})));
}

TEST(SpsPatch, MarkConstrainedHigh) {
  Bytes annex = annexb({h264_sps(100, 0x00), h264_pps(), h264_sps(100, 0x00)});
  mark_constrained_high(annex);
  EXPECT_EQ(annex, annexb({h264_sps(100, 0x0c), h264_pps(), h264_sps(100, 0x0c)}));
  Bytes rec = avcc(h264_sps(100, 0x00), h264_pps());
  mark_constrained_high(rec);
  // A record carries the constraint byte twice, at byte 2 and inside the SPS, and both must change
  // for the two to agree.
  EXPECT_EQ(rec, avcc(h264_sps(100, 0x0c), h264_pps()));
  Bytes baseline = h264_key_unit();
  mark_constrained_high(baseline);
  EXPECT_EQ(baseline, h264_key_unit());
}

}  // namespace
}  // namespace ostrel::video_frame
