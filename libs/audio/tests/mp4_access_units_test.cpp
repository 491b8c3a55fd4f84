/*
 * Checks the byte-level steps that take an encoder's Annex B output towards an MP4 track: cutting
 * it into NAL units, swapping start codes for lengths, undoing emulation prevention and reading
 * picture sizes from parameter sets. Inputs are literal bytes or bit strings from the test
 * helpers, so no encoder runs. Refused input shows up as an empty result.
 */
#include "ostrel/audio/mp4_access_units.hpp"

#include <gtest/gtest.h>

#include "bit_writer.hpp"

namespace ostrel::audio {
namespace {

using test::annexb;

TEST(AccessUnits, SplitsAtThreeAndFourByteStartCodes) {
  // The leading 9, 9 belongs to no unit, and the two start codes in a row near the end enclose
  // nothing, so three units come out.
  const Bytes data{9, 9, 0, 0, 1, 0x67, 1, 0, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0, 0, 1, 0x65, 0};
  auto units = split_annexb_nal_units(data);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 1}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68, 2}));  // the 4th zero absorbed
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65}));     // trailing zero cut
  EXPECT_TRUE(split_annexb_nal_units(Bytes{1, 2, 3, 4}).empty());
}

TEST(AccessUnits, LengthPrefixesAllButDelimiters) {
  const Bytes h264 = annexb({{0x09, 0xF0}, {0x67, 1, 2}, {0x06, 5}, {0x65, 7, 7}});
  EXPECT_EQ(annexb_to_length_prefixed(RecordingCodec::H264, h264),
            (Bytes{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x06, 5, 0, 0, 0, 3, 0x65, 7, 7}));
  // The HEVC type is (first byte >> 1) & 0x3F: 0x46 gives 35, which is dropped, and 0x26 gives 19,
  // which stays.
  const Bytes hevc = annexb({{0x46, 0x01, 0x50}, {0x26, 0x01, 9}});  // AUD (35), IDR
  EXPECT_EQ(annexb_to_length_prefixed(RecordingCodec::Hevc, hevc),
            (Bytes{0, 0, 0, 3, 0x26, 0x01, 9}));
  EXPECT_TRUE(annexb_to_length_prefixed(RecordingCodec::H264, annexb({{0x09, 0x10}})).empty());
}

TEST(AccessUnits, StripsEmulationPrevention) {
  // The count of zeros restarts after a removed 3, and a 3 that ends the data after two zeros goes
  // too.
  EXPECT_EQ(strip_emulation_prevention(Bytes{0, 0, 3, 1, 0, 0, 3, 0, 0, 3}),
            (Bytes{0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(strip_emulation_prevention(Bytes{0, 3, 0, 0, 3, 3}), (Bytes{0, 3, 0, 0, 3}));
}

TEST(AccessUnits, ExpGolomb) {
  test::BitWriter w;
  // 254 is written as 255 behind 7 zeros, 15 bits in all; -7 maps to the unsigned code 14;
  // 0xFFFFFFFE needs 31 leading zeros.
  w.ue(0).ue(1).ue(2).ue(254).se(1).se(-1).se(-7).ue(0xFFFFFFFE);
  const Bytes bytes = w.finish();
  BitReader r(bytes);
  EXPECT_EQ(r.read_ue(), 0u);
  EXPECT_EQ(r.read_ue(), 1u);
  EXPECT_EQ(r.read_ue(), 2u);
  EXPECT_EQ(r.read_ue(), 254u);
  EXPECT_EQ(r.read_se(), 1);
  EXPECT_EQ(r.read_se(), -1);
  EXPECT_EQ(r.read_se(), -7);
  EXPECT_EQ(r.read_ue(), 0xFFFFFFFEu);
  const Bytes zeros(5, 0);
  BitReader z(zeros);
  EXPECT_FALSE(z.read_ue());  // 32 or more leading zeros
  const Bytes one{0x01};
  BitReader end(one);
  EXPECT_FALSE(end.read_ue());  // ends inside the code
}

TEST(AccessUnits, ParsesH264Sizes) {
  auto base = parse_h264_sps(test::h264_sps({}));
  ASSERT_TRUE(base);
  EXPECT_EQ(base->width, 320u);
  EXPECT_EQ(base->height, 240u);
  EXPECT_EQ(base->profile_idc, 66);
  EXPECT_EQ(base->constraint_flags, 0xC0);
  EXPECT_EQ(base->level_idc, 30);
  // 1920 x 1080: 68 macroblock rows cropped by 4 (8 lines).
  auto hd = parse_h264_sps(test::h264_sps({.profile = 100,
                                           .width_mbs = 120,
                                           .height_mbs = 68,
                                           .crop = true,
                                           .crop_bottom = 4,
                                           .scaling_matrix = true}));
  ASSERT_TRUE(hd);
  // With profile 100 the chroma format and scaling lists come before the size fields, so a right
  // size also shows that they were read past correctly.
  EXPECT_EQ(hd->width, 1920u);
  EXPECT_EQ(hd->height, 1080u);
  EXPECT_EQ(hd->chroma_format_idc, 1u);
  // A crop as wide as the picture fails.
  EXPECT_FALSE(parse_h264_sps(test::h264_sps({.crop = true, .crop_right = 160})));
  EXPECT_FALSE(parse_h264_sps(Bytes{0x67, 66, 0}));
  EXPECT_FALSE(parse_h264_sps(Bytes{0x68, 66, 0, 30, 0x80}));  // a PPS
}

TEST(AccessUnits, ParsesHevcSizesAndSubLayers) {
  auto one = parse_hevc_sps(test::hevc_sps({}));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->width, 320u);
  EXPECT_EQ(one->height, 240u);
  EXPECT_EQ(one->max_sub_layers, 1);
  EXPECT_TRUE(one->temporal_id_nesting);
  EXPECT_EQ(one->profile_tier_level[0], 0x01);
  EXPECT_EQ(one->profile_tier_level[11], 93);
  auto eight = parse_hevc_sps(test::hevc_sps({.sub_layers_minus1 = 7, .nesting = false}));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->max_sub_layers, 8);
  EXPECT_EQ(eight->width, 320u);
  EXPECT_FALSE(parse_hevc_sps(test::hevc_sps({.width = 0})));
  Bytes cut = test::hevc_sps({});
  // The NAL header, the sub-layer byte and 12 profile bytes take at least 15 of these 16 bytes, so
  // the width is cut off.
  cut.resize(16);
  EXPECT_FALSE(parse_hevc_sps(cut));
}

}  // namespace
}  // namespace ostrel::audio
