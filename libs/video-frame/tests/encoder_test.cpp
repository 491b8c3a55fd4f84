/*
 * Runs real encoder output through the same steps as production units: normalise, check as key or
 * delta unit, build a VideoFrame, then decode. H.264 units go to two decoders and HEVC units to
 * libavcodec. Units are sent in encoding order, since delta pictures depend on earlier ones, and
 * the decoder is drained before its pictures are counted.
 */
#include <gtest/gtest.h>

#include "encoders.hpp"
#include "ostrel/video-frame/length_prefixed.hpp"
#include "ostrel/video-frame/video_frame.hpp"

namespace ostrel::video_frame {
namespace {

using namespace test;

constexpr int kW = 640;
constexpr int kH = 360;
// With keys asked for at frames 0 and 5, eight frames leave up to six deltas.
constexpr int kFrames = 8;

bool h264_has_idr(const Bytes& raw) {
  NalList nals;
  // The units in nals are views into norm, so norm must live until the loop is done.
  const Bytes norm = normalize_annexb(Codec::H264, raw);
  if (!split_annexb(norm, nals)) {
    return false;
  }
  for (ByteView n : nals) {
    // The low five bits of the first byte are the unit type, and 5 is an IDR slice: 0x65 & 0x1f =
    // 5.
    if (!n.empty() && (n[0] & 0x1f) == 5) {
      return true;
    }
  }
  return false;
}

// What the capture helper does with H.264 encoder output: normalise, make the
// SPS acceptable, and check the unit as a key or delta unit.
Bytes prepare_h264(const Bytes& raw, bool key) {
  // A delta unit that cannot be made becomes empty bytes, which the caller's check_delta_unit then
  // reports as a failure.
  Bytes unit = key ? normalize_annexb(Codec::H264, raw)
                   : delta_unit_from_encoder(Codec::H264, raw).value_or(Bytes{});
  if (key) {
    // No value means there is no patched unit to use, and the normalised one goes on unchanged.
    if (auto patched = patch_sps_constraints(unit)) {
      unit = std::move(*patched);
    }
  }
  return unit;
}

void check_h264_stream(Encoder& enc, const char* name) {
  auto openh264 = make_openh264_decoder();
  auto av = make_av_decoder(false);
  ASSERT_TRUE(av->opened());
  int deltas = 0;
  for (int i = 0; i < kFrames; ++i) {
    const bool want_key = i == 0 || i == 5;
    const Bytes raw = enc.encode(Picture(kW, kH, i), want_key);
    ASSERT_FALSE(raw.empty()) << name << " frame " << i;
    // The encoder tells which pictures are independent; so does the unit.
    const bool key = h264_has_idr(raw);
    // Only one direction is asserted: an encoder may add an IDR picture of its own, and the unit
    // is then handled as a key unit.
    if (want_key) {
      ASSERT_TRUE(key) << name << " frame " << i;
    }
    const Bytes unit = prepare_h264(raw, key);
    if (key) {
      EXPECT_EQ(classify_key_failure(Codec::H264, {}, unit), 0) << name << " frame " << i;
      // The id starts at 1 because 0 is refused. Start and end can stay at 1, as each frame is
      // checked on its own here and not against the one before.
      auto f = VideoFrame::new_key(Codec::H264, {static_cast<std::uint64_t>(i + 1), 1, 1, 1}, kW,
                                   kH, unit);
      ASSERT_TRUE(f) << name << " key frame " << i << " code "
                     << int(classify_key_failure(Codec::H264, {},
                                                 normalize_annexb(Codec::H264, raw)));
    } else {
      ++deltas;
      ASSERT_FALSE(check_delta_unit(Codec::H264, unit)) << name << " delta frame " << i;
      // A unit must not pass both checks, or a delta picture could be taken for a place to start
      // decoding.
      EXPECT_FALSE(extract_parameter_sets(Codec::H264, unit));
      ASSERT_TRUE(VideoFrame::new_delta(Codec::H264, {static_cast<std::uint64_t>(i + 1), 1, 1, 1},
                                        kW, kH, unit));
    }
    EXPECT_TRUE(openh264->decode(unit, kW, kH)) << name << " frame " << i;
    EXPECT_TRUE(av->send(unit)) << name << " frame " << i;
  }
  // Guards against an encoder that makes nearly every picture a key, which would leave the delta
  // path untested.
  EXPECT_GE(deltas, 3) << name;
  av->finish(kW, kH);
  // A wrong size gives -1 and a lost picture a smaller count, so this one comparison catches both.
  EXPECT_EQ(av->good_size(kW, kH), kFrames) << name;
}

TEST(RealEncoders, OpenH264) {
  check_h264_stream(*make_openh264_encoder(kW, kH), "openh264");
}

TEST(RealEncoders, X264Baseline) {
  check_h264_stream(*make_x264_encoder(kW, kH, "baseline"), "x264 baseline");
}

TEST(RealEncoders, X264High) {
  check_h264_stream(*make_x264_encoder(kW, kH, "high"), "x264 high");
}

TEST(RealEncoders, X265Main) {
  auto enc = make_x265_encoder(kW, kH);
  ASSERT_TRUE(enc);
  auto av = make_av_decoder(true);
  ASSERT_TRUE(av->opened());
  int sent = 0;
  for (int i = 0; i < kFrames; ++i) {
    const bool key = i == 0 || i == 5;
    const Bytes raw = enc->encode(Picture(kW, kH, i), key);
    if (raw.empty()) {
      continue;  // the encoder may hold a picture back
    }
    // Judged from the output and not from key: when the encoder holds pictures back, the unit
    // returned now may belong to an earlier picture.
    const bool is_key =
        extract_parameter_sets(Codec::Hevc, normalize_annexb(Codec::Hevc, raw)).has_value();
    Bytes unit;
    if (is_key) {
      unit = normalize_annexb(Codec::Hevc, raw);
      EXPECT_EQ(classify_key_failure(Codec::Hevc, {}, unit), 0) << "frame " << i;
      ASSERT_TRUE(VideoFrame::new_key(Codec::Hevc, {static_cast<std::uint64_t>(i + 1), 1, 1, 1}, kW,
                                      kH, unit));
    } else {
      auto d = delta_unit_from_encoder(Codec::Hevc, raw);
      // Collected only for the failure message, so that a refused delta shows which unit types the
      // encoder wrote.
      std::string types;
      for (auto t : scan_hevc_nal_types(raw)) {
        types += std::to_string(t) + " ";
      }
      ASSERT_TRUE(d) << "frame " << i << " types " << types << " code "
                     << int(classify_key_failure(Codec::Hevc, {},
                                                 normalize_annexb(Codec::Hevc, raw)));
      unit = std::move(*d);
      ASSERT_TRUE(VideoFrame::new_delta(Codec::Hevc, {static_cast<std::uint64_t>(i + 1), 1, 1, 1},
                                        kW, kH, unit));
    }
    if (i == 0) {
      EXPECT_TRUE(is_key);
    }
    EXPECT_TRUE(av->send(unit)) << "frame " << i;
    ++sent;
  }
  av->finish(kW, kH);
  // Leaves room for two pictures held back, as the encoder is not flushed at the end. Whatever did
  // come out must decode completely, hence the comparison with sent below.
  EXPECT_GE(sent, kFrames - 2);
  EXPECT_EQ(av->good_size(kW, kH), sent);
}

}  // namespace
}  // namespace ostrel::video_frame
