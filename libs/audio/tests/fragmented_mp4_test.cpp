/*
 * Sends small hand-made video frames and audio packets through the fragmented MP4 writer into
 * memory, then parses the bytes back into boxes and fragments. Video times count in 1/90000 s and
 * audio times in 1/48000 s, and both are written relative to the first key frame. Nothing is
 * written until a key frame brings usable parameter sets; these fix the sample entry for the whole
 * file. After that, samples are gathered and go out as fragments at a key frame, after a length
 * limit or on finish.
 */
#include "ostrel/audio/fragmented_mp4.hpp"

#include <gtest/gtest.h>

#include "bit_writer.hpp"
#include "mp4_reader.hpp"

namespace ostrel::audio {
namespace {

using test::annexb;

// A complete key frame: delimiter, SPS, PPS, SEI and slice, in that order. The profile reaches the
// SPS, so tests can look for it in avcC; the tag only varies the payload.
Bytes h264_key(std::uint8_t profile = 66, std::uint8_t tag = 7) {
  return annexb({{0x09, 0xF0},
                 test::h264_sps({.profile = profile}),
                 {0x68, 0xCE, 0x38, 0x80},
                 {0x06, 0x05, 0x01, tag},
                 {0x65, 0x88, 0x84, tag}});
}
Bytes h264_delta(std::uint8_t tag = 1) {
  return annexb({{0x41, 0x9A, tag, 0x11}});
}
// Holds VPS, SPS, PPS and a key slice. In HEVC the unit type sits above the lowest bit of the
// first byte: 0x40 >> 1 = 32 is the VPS that the hvcC test looks for.
Bytes hevc_key(unsigned sub_layers_minus1 = 0) {
  return annexb({{0x40, 0x01, 0x0C, 0x01},
                 test::hevc_sps({.sub_layers_minus1 = sub_layers_minus1}),
                 {0x44, 0x01, 0xC1, 0x72},
                 {0x26, 0x01, 0xAF, 0x00, 0x11}});
}

// The writer owns the sink, and the plain pointer lets a test look at the bytes while writing goes
// on. It is valid only until finished() has run.
struct Written {
  MemoryMp4Sink* sink;
  FragmentedMp4Writer writer;
};

Written writer(RecordingCodec codec = RecordingCodec::H264, bool audio = true) {
  auto sink = std::make_unique<MemoryMp4Sink>();
  // Taken before the move below, after which the unique_ptr is empty.
  auto* raw = sink.get();
  return Written{
      raw, FragmentedMp4Writer(std::move(sink), codec,
                               audio ? std::optional(RecordingAudioConfig{312, 2}) : std::nullopt)};
}

Bytes finished(Written& w) {
  // finish() uses up the writer and hands the sink back. The bytes are copied out before that sink
  // is destroyed at the end of this function, so tests read w.sink only before this call.
  auto sink = std::move(w.writer).finish();
  EXPECT_TRUE(sink);
  return static_cast<MemoryMp4Sink&>(**sink).bytes;
}

TEST(FragmentedMp4, StartsWithTheFileTypeBox) {
  auto w = writer();
  ASSERT_TRUE(w.writer.write_video(0, h264_key(), true));
  // 28 bytes (0x1C): an 8-byte header, the major brand, the minor version 0x200 and three
  // compatible brands of 4 bytes each.
  const Bytes expect{0, 0, 0,   0x1C, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,   0,
                     2, 0, 'i', 's',  'o', 'm', 'i', 's', 'o', '6', 'm', 'p', '4', '1'};
  ASSERT_GE(w.sink->bytes.size(), expect.size());
  EXPECT_EQ(Bytes(w.sink->bytes.begin(), w.sink->bytes.begin() + 28), expect);
  const Bytes file = finished(w);
  auto top = test::read_boxes(file);
  ASSERT_TRUE(top);
  // The single frame was still held back; finish() writes it as the one moof and mdat pair.
  ASSERT_EQ(top->size(), 4u);
  EXPECT_EQ((*top)[1].type, "moov");
  EXPECT_EQ((*top)[2].type, "moof");
  EXPECT_EQ((*top)[3].type, "mdat");
  auto mvhd = test::find_box(file, {"moov", "mvhd"});
  ASSERT_TRUE(mvhd);
  EXPECT_EQ(mvhd->size, 108u);
  // Payload offsets start after the 8-byte box header. The leading 4 skips the version and flags,
  // and the 8 skips two 32-bit times.
  EXPECT_EQ(test::be32(mvhd->payload, 4 + 8), 1000u);  // movie timescale
  EXPECT_EQ(test::be32(mvhd->payload, 4 + 92), 3u);    // next track id
  auto tkhd = test::find_box(file, {"moov", "trak", "tkhd"});
  ASSERT_TRUE(tkhd);
  EXPECT_EQ(tkhd->size, 92u);
  // Track width and height are 16.16 fixed-point numbers, so 320 is stored as 320 << 16.
  EXPECT_EQ(test::be32(tkhd->payload, 4 + 72), 320u << 16);
  EXPECT_EQ(test::be32(tkhd->payload, 4 + 76), 240u << 16);
  auto avc1 = test::find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1"});
  ASSERT_TRUE(avc1);
  // Width and height are adjacent 16-bit fields here, so the upper half of the word is the width.
  EXPECT_EQ(test::be32(avc1->payload, 24) >> 16, 320u);
  // The compressor name is a length byte followed by the text, hence 6 and then the six letters.
  EXPECT_EQ(avc1->payload[42], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&avc1->payload[43]), 6), "ostrel");
  auto dops =
      test::find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "Opus", "dOps"});
  EXPECT_FALSE(dops);  // the first trak is the video; the audio one follows
  auto top_moov = test::find_box(file, {"moov"});
  auto traks = test::read_boxes(top_moov->payload);
  ASSERT_TRUE(traks);
  ASSERT_EQ(traks->size(), 4u);  // mvhd, video trak, audio trak, mvex
  auto opus = test::find_box((*traks)[2].payload, {"mdia", "minf", "stbl", "stsd", "Opus"});
  ASSERT_TRUE(opus);
  // 55 = 8 bytes of header + 28 of audio sample entry + 19 of dOps.
  EXPECT_EQ(opus->size, 55u);
  auto dops_box =
      test::find_box((*traks)[2].payload, {"mdia", "minf", "stbl", "stsd", "Opus", "dOps"});
  ASSERT_TRUE(dops_box);
  EXPECT_EQ(dops_box->size, 19u);
  // The configuration {312, 2} shows up as channel count 2 and pre-skip 0x0138 = 312, followed by
  // the rate 0xBB80 = 48000. MP4 stores these high byte first.
  EXPECT_EQ(Bytes(dops_box->payload.begin(), dops_box->payload.end()),
            (Bytes{0, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 0}));
}

TEST(FragmentedMp4, NothingBeforeTheFirstKeyFrame) {
  auto w = writer();
  ASSERT_TRUE(w.writer.write_video(100, h264_delta(), false));
  ASSERT_TRUE(w.writer.push_audio_packet(0, Bytes{1, 2}, 960));
  ASSERT_TRUE(w.writer.write_video(3100, h264_delta(), false));
  EXPECT_TRUE(w.sink->bytes.empty());
  ASSERT_TRUE(w.writer.write_video(6100, h264_key(), true));
  ASSERT_TRUE(w.writer.write_video(9100, h264_delta(), false));
  const Bytes file = finished(w);
  auto frags = test::read_fragments(file);
  ASSERT_TRUE(frags);
  ASSERT_EQ(frags->size(), 1u);
  ASSERT_EQ((*frags)[0].runs.size(), 1u);
  const auto& run = (*frags)[0].runs[0];
  // The key frame at 6100 becomes time zero; the earlier delta frames and the audio packet leave
  // no trace.
  EXPECT_EQ(run.base, 0u);
  ASSERT_EQ(run.samples.size(), 2u);
  // A sample's duration is the distance to the next frame, 9100 - 6100 = 3000, so a frame can be
  // completed only when its successor arrives or at the end.
  EXPECT_EQ(run.samples[0].duration, 3000u);
  // Marks a sample that depends on no other. The value for delta frames, 0x01010000, says that it
  // does depend on others and is not a sync sample.
  EXPECT_EQ(run.samples[0].flags, 0x02000000u);
  EXPECT_EQ(run.samples[1].duration, 3000u);  // the last frame's 1/30 s
  EXPECT_EQ(run.samples[1].flags, 0x01010000u);
  // Offsets count from the start of the moof, so the first sample lies past the moof and the
  // 8-byte mdat header.
  EXPECT_EQ(run.data_offset, static_cast<std::int32_t>((*frags)[0].moof_size + 8));
}

TEST(FragmentedMp4, MissingParameterSetsWriteNothing) {
  auto w = writer();
  const Bytes no_pps = annexb({test::h264_sps({}), {0x65, 0x88}});
  auto r = w.writer.write_video(0, no_pps, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Mp4WriteError::MissingParameterSets);
  // Cropping counts in units of 2 pixels for this format, so 160 units remove all 320 columns. A
  // picture without width is treated like missing parameter sets.
  const Bytes cropped_away =
      annexb({test::h264_sps({.crop = true, .crop_right = 160}), {0x68, 0xCE}, {0x65, 0x88}});
  EXPECT_EQ(w.writer.write_video(0, cropped_away, true).error().kind,
            Mp4WriteError::MissingParameterSets);
  EXPECT_TRUE(w.sink->bytes.empty());
  // A refused key frame leaves the writer as it was: the same writer was used for both attempts
  // and has still not started.
  EXPECT_FALSE(w.writer.started());
  auto h = writer(RecordingCodec::Hevc);
  EXPECT_EQ(h.writer.write_video(0, annexb({test::hevc_sps({}), {0x44, 0x01}}), true).error().kind,
            Mp4WriteError::MissingParameterSets);  // no VPS
}

TEST(FragmentedMp4, HighProfileConfigurationsCarryTheExtraBytes) {
  for (std::uint8_t profile : {std::uint8_t{66}, std::uint8_t{100}}) {
    auto init = build_init_segment(RecordingCodec::H264, h264_key(profile), std::nullopt);
    ASSERT_TRUE(init);
    auto avcc =
        test::find_box(*init, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"});
    ASSERT_TRUE(avcc);
    const Bytes sps = test::h264_sps({.profile = profile});
    // Six fixed bytes, a 2-byte length and the SPS, one byte for the PPS count, a 2-byte length
    // and the 4-byte PPS.
    const std::size_t plain = 6 + 2 + sps.size() + 1 + 2 + 4;
    EXPECT_EQ(avcc->payload.size(), profile == 100 ? plain + 4 : plain) << int(profile);
    EXPECT_EQ(avcc->payload[1], profile);
    if (profile == 100) {
      // Profile 100 adds the chroma format and two bit depths with their reserved bits set (0xFC |
      // 1, then 0xF8 | 0 twice) and a count of zero SPS extensions.
      EXPECT_EQ(Bytes(avcc->payload.end() - 4, avcc->payload.end()), (Bytes{0xFD, 0xF8, 0xF8, 0}));
    }
  }
  auto no_audio = build_init_segment(RecordingCodec::H264, h264_key(), std::nullopt);
  auto moov = test::find_box(*no_audio, {"moov"});
  EXPECT_EQ(test::read_boxes(moov->payload)->size(), 3u);  // mvhd, trak, mvex
}

TEST(FragmentedMp4, HevcConfigurationMasksTheSubLayerCount) {
  for (unsigned minus1 : {0u, 7u}) {
    auto init = build_init_segment(RecordingCodec::Hevc, hevc_key(minus1), std::nullopt);
    ASSERT_TRUE(init) << minus1;
    auto hvcc =
        test::find_box(*init, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "hvc1", "hvcC"});
    ASSERT_TRUE(hvcc);
    const std::uint8_t byte21 = hvcc->payload[21];
    // The layer count has three bits. One layer is stored as 1, while minus1 = 7 means eight
    // layers, and 8 & 7 = 0.
    EXPECT_EQ((byte21 >> 3) & 7, minus1 == 7 ? 0 : 1);
    // The two low bits hold the size of the length prefix minus one: 3 means 4 bytes.
    EXPECT_EQ(byte21 & 3, 3);
    EXPECT_EQ(hvcc->payload[22], 3);          // three arrays
    EXPECT_EQ(hvcc->payload[23], 0x80 | 32);  // the VPS first
    EXPECT_EQ(hvcc->payload[1], 0x01);        // the profile_tier_level copy
  }
}

TEST(FragmentedMp4, EqualTimesAndDelimiters) {
  auto w = writer(RecordingCodec::H264, false);
  ASSERT_TRUE(w.writer.write_video(500, h264_key(), true));
  ASSERT_TRUE(w.writer.write_video(500, h264_delta(), false));
  // Durations never fall below 1: the first frame gets 500 - 500 = 0 raised to 1, and a step
  // backwards is raised in the same way.
  ASSERT_TRUE(w.writer.write_video(400, h264_delta(), false));            // earlier: also 1
  ASSERT_TRUE(w.writer.write_video(600, annexb({{0x09, 0xF0}}), false));  // nothing left: ignored
  const Bytes file = finished(w);
  auto frags = test::read_fragments(file);
  ASSERT_TRUE(frags);
  const auto& s = (*frags)[0].runs[0].samples;
  // The frame holding only a delimiter is not a sample, so the third frame stays the last one and
  // gets the default 3000.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].duration, 1u);
  EXPECT_EQ(s[1].duration, 1u);
  EXPECT_EQ(s[2].duration, 3000u);
  // The key sample holds SPS, PPS, SEI and the slice but no delimiter.
  // (A 4-byte start code becomes a 4-byte length.)
  EXPECT_EQ(s[0].size, h264_key().size() - 6);
}

TEST(FragmentedMp4, KeyFramesEveryTwoSecondsMakeOneFragmentPerGroup) {
  auto w = writer(RecordingCodec::H264, false);
  for (int f = 0; f < 30 * 6; ++f) {
    // At 30 frames per second, keys fall on frames 0, 60 and 120. Each opens a new fragment and is
    // its first sample.
    const bool key = f % 60 == 0;
    ASSERT_TRUE(w.writer.write_video(static_cast<std::uint64_t>(f) * 3000,
                                     key ? h264_key() : h264_delta(), key));
  }
  const Bytes file = finished(w);
  auto frags = test::read_fragments(file);
  ASSERT_TRUE(frags);
  ASSERT_EQ(frags->size(), 3u);
  for (std::size_t i = 0; i < frags->size(); ++i) {
    const auto& run = (*frags)[i].runs[0];
    EXPECT_EQ((*frags)[i].sequence, i + 1);
    // 60 frames * 3000 = 180000 ticks, or 2 s, per fragment.
    EXPECT_EQ(run.base, 180000u * i);
    ASSERT_EQ(run.samples.size(), 60u);
    EXPECT_EQ(run.samples[0].flags, 0x02000000u);
    EXPECT_EQ(run.samples[1].flags, 0x01010000u);
  }
}

TEST(FragmentedMp4, WithoutKeyFramesFragmentsAreCutEveryThreeSeconds) {
  auto w = writer(RecordingCodec::H264, false);
  ASSERT_TRUE(w.writer.write_video(0, h264_key(), true));
  for (int f = 1; f < 300; ++f) {
    ASSERT_TRUE(w.writer.write_video(static_cast<std::uint64_t>(f) * 3000, h264_delta(), false));
  }
  const Bytes file = finished(w);
  auto frags = test::read_fragments(file);
  ASSERT_TRUE(frags);
  ASSERT_EQ(frags->size(), 4u);  // 3 s, 3 s, 3 s and the last second
  // 90 frames * 3000 = 270000 ticks are 3 s, so 300 frames split into 90, 90, 90 and 30.
  EXPECT_EQ((*frags)[0].runs[0].samples.size(), 90u);
  // A cut made by length does not turn the frame into a sync sample: it keeps the flags of a delta
  // frame.
  EXPECT_EQ((*frags)[1].runs[0].samples[0].flags, 0x01010000u);
  EXPECT_EQ((*frags)[1].runs[0].base, 270000u);
}

TEST(FragmentedMp4, AudioAloneCutsEverySixSecondsAndStartsAtTheVideo) {
  auto w = writer();
  ASSERT_TRUE(w.writer.write_video(90000, h264_key(), true));     // video starts at 1 s
  // Video time 90000 is 1 s, which is 48000 on the audio clock. This packet covers 47040 to 48000
  // and so ends just where the video begins.
  ASSERT_TRUE(w.writer.push_audio_packet(47040, Bytes{1}, 960));  // before it: dropped
  // 700 packets of 960 samples make 14 s, enough for two cuts of 6 s and a remainder.
  for (int p = 0; p < 700; ++p) {
    ASSERT_TRUE(w.writer.push_audio_packet(48000 + 480 + static_cast<std::uint64_t>(p) * 960,
                                           Bytes{2, 3}, 960));
  }
  const Bytes file = finished(w);
  auto frags = test::read_fragments(file);
  ASSERT_TRUE(frags);
  ASSERT_GE(frags->size(), 2u);
  const auto& first = (*frags)[0];
  // The only video frame is still waiting for its duration, so the fragment is cut for the audio
  // alone.
  ASSERT_EQ(first.runs.size(), 1u);  // a single audio traf
  EXPECT_EQ(first.runs[0].track, 2u);
  EXPECT_EQ(first.runs[0].base, 480u);            // its distance from the video start
  EXPECT_EQ(first.runs[0].samples.size(), 300u);  // 6 s
  EXPECT_EQ(first.runs[0].data_offset, static_cast<std::int32_t>(first.moof_size + 8));
  // 300 packets * 960 = 288000, added to the 480 by which the audio starts after the video.
  EXPECT_EQ((*frags)[1].runs[0].base, 480u + 288000u);
  // The last fragment holds the video sample first, then the rest of the audio.
  const auto& last = frags->back();
  ASSERT_EQ(last.runs.size(), 2u);
  EXPECT_EQ(last.runs[0].track, 1u);
  EXPECT_EQ(last.runs[0].samples[0].duration, 3000u);
  // The media data holds the video sample first, so the audio run begins after its bytes.
  EXPECT_EQ(last.runs[1].data_offset,
            last.runs[0].data_offset + static_cast<std::int32_t>(last.runs[0].samples[0].size));
}

TEST(FragmentedMp4, FinishingAnEmptyWriterWritesNothing) {
  auto w = writer();
  // Audio alone does not start the file, because the header needs the parameter sets of a key
  // frame.
  ASSERT_TRUE(w.writer.push_audio_packet(0, Bytes{1}, 960));
  EXPECT_TRUE(finished(w).empty());
}

TEST(FragmentedMp4, LaterParameterSetsDoNotChangeTheSampleEntry) {
  auto w = writer(RecordingCodec::H264, false);
  ASSERT_TRUE(w.writer.write_video(0, h264_key(66), true));
  ASSERT_TRUE(w.writer.write_video(90000, h264_key(100), true));
  const Bytes file = finished(w);
  auto avcc =
      test::find_box(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"});
  // The second key frame brings profile 100, but the header is already written and still says 66.
  // That frame is kept and opens the second fragment.
  EXPECT_EQ(avcc->payload[1], 66);
  auto frags = test::read_fragments(file);
  ASSERT_EQ(frags->size(), 2u);
}

// Accepts `left` writes and refuses every later one with a full-disk error, while flushing still
// succeeds.
class FailingSink final : public Mp4Sink {
 public:
  int left = 1;
  expected<void, std::error_code> write(ByteView) override {
    if (left-- <= 0) {
      return make_unexpected(std::make_error_code(std::errc::no_space_on_device));
    }
    return {};
  }
  expected<void, std::error_code> flush() override { return {}; }
};

TEST(FragmentedMp4, SinkErrorsAreIo) {
  FragmentedMp4Writer w(std::make_unique<FailingSink>(), RecordingCodec::H264, std::nullopt);
  ASSERT_TRUE(w.write_video(0, h264_key(), true));  // the initialisation segment fits
  // Succeeds although the sink has no write left, because the frame is only gathered. The error
  // shows up when finish() writes the fragment.
  ASSERT_TRUE(w.write_video(3000, h264_delta(), false));
  auto r = std::move(w).finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Mp4WriteError::Io);
  // The sink's own error code is passed on next to the kind, so a caller can tell a full disk from
  // other failures.
  EXPECT_EQ(r.error().io, std::errc::no_space_on_device);
}

}  // namespace
}  // namespace ostrel::audio
