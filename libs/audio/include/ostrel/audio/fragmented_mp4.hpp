#pragma once

// The session recording file: fragmented MP4 (ISO base media file format
// with movie fragments). An initialisation segment (ftyp, moov with empty
// sample tables and an mvex) is written at the first key frame; then each
// fragment is one moof and one mdat, written in one call. There is no
// closing index: a file cut short stays readable up to its last complete
// fragment.
//
// Track 1 is the video (H.264 avc1/avcC or HEVC hvc1/hvcC, timescale
// 90,000), track 2 the audio (Opus/dOps, timescale 48,000) when the writer
// has an audio configuration. Access units come in Annex B form and are
// stored length-prefixed; only the first key frame's parameter sets are
// parsed. Video times are the caller's 90 kHz ticks, audio times 48 kHz
// samples on a clock with the same origin.
//
//   FragmentedMp4Writer w(std::move(sink), RecordingCodec::H264, RecordingAudioConfig{312, 2});
//   w.write_video(time_90k, unit, key);
//   w.push_audio_packet(time_48k, opus_packet, 960);
//   auto sink = std::move(w).finish();

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "ostrel/audio/mp4_access_units.hpp"
#include "ostrel/base/expected.hpp"

namespace ostrel::audio {

// Where the file's bytes go; the writer only appends and flushes.
class Mp4Sink {
 public:
  virtual ~Mp4Sink() = default;
  virtual expected<void, std::error_code> write(ByteView bytes) = 0;
  virtual expected<void, std::error_code> flush() = 0;
};

// Bytes in memory (tests, benchmarks).
class MemoryMp4Sink final : public Mp4Sink {
 public:
  expected<void, std::error_code> write(ByteView bytes) override;
  expected<void, std::error_code> flush() override { return {}; }
  Bytes bytes;
  std::size_t writes = 0;
};

struct RecordingAudioConfig {
  std::uint16_t pre_skip = 0;  // 48 kHz samples: the Opus encoder's look-ahead
  std::uint8_t channels = 2;
};

struct Mp4WriteError {
  enum Kind : std::uint8_t {
    MissingParameterSets,  // the first key frame lacks its parameter sets, or its SPS does not
                           // parse
    Io,                    // the sink failed
  };
  Kind kind = Io;
  std::error_code io;
};

struct Mp4Sample {
  Bytes data;
  std::uint32_t duration = 0;
  bool is_sync = false;
};

class FragmentedMp4Writer {
 public:
  static constexpr std::uint64_t kKeyCut = 90000;            // a key frame cuts after 1 s of video
  static constexpr std::uint64_t kVideoCut = 270000;         // any frame after 3 s
  static constexpr std::uint64_t kAudioCut = 288000;         // audio alone after 6 s
  static constexpr std::uint32_t kLastFrameDuration = 3000;  // 1/30 s

  FragmentedMp4Writer(std::unique_ptr<Mp4Sink> sink, RecordingCodec codec,
                      std::optional<RecordingAudioConfig> audio);

  // One access unit: the first key frame writes the initialisation
  // segment (earlier frames are ignored); the unit waits for the next one
  // to learn its duration; a fragment may be written.
  expected<void, Mp4WriteError> write_video(std::uint64_t time, ByteView access_unit, bool key);
  // One Opus packet (ignored before the first video frame, without an
  // audio track, when empty or of duration 0, or stamped before the video
  // start); a fragment may be written. Only Io can fail.
  expected<void, Mp4WriteError> push_audio_packet(std::uint64_t time, ByteView packet,
                                                  std::uint32_t duration);
  // Ends the file (the last frame gets 1/30 s) and hands the sink back; a
  // writer that never saw a key frame writes nothing at all.
  expected<std::unique_ptr<Mp4Sink>, Mp4WriteError> finish() &&;

  RecordingCodec codec() const { return codec_; }
  // The initialisation segment is written (the first key frame was accepted).
  bool started() const { return first_video_time_.has_value(); }
  std::uint32_t fragments_written() const { return sequence_number_; }

 private:
  struct PendingVideoSample {
    Bytes data;
    std::uint64_t time = 0;
    bool is_key = false;
  };

  expected<void, Mp4WriteError> start(ByteView access_unit);
  expected<void, Mp4WriteError> flush_fragment();
  expected<void, Mp4WriteError> write_out(ByteView bytes);

  std::optional<std::uint64_t> first_video_time_;
  bool audio_started_ = false;
  std::unique_ptr<Mp4Sink> sink_;
  std::vector<Mp4Sample> video_samples_;
  std::vector<Mp4Sample> audio_samples_;
  std::optional<PendingVideoSample> pending_video_;
  std::uint64_t video_decode_base_ = 0;
  std::uint64_t fragment_video_duration_ = 0;
  std::uint64_t audio_decode_base_ = 0;
  std::uint64_t fragment_audio_duration_ = 0;
  std::uint32_t sequence_number_ = 0;
  std::optional<RecordingAudioConfig> audio_;
  RecordingCodec codec_;
};

// The initialisation segment for the parameter sets of a key frame, or
// MissingParameterSets. (The writer's first step, open for tests.)
expected<Bytes, Mp4WriteError> build_init_segment(RecordingCodec codec, ByteView key_unit,
                                                  std::optional<RecordingAudioConfig> audio);

}  // namespace ostrel::audio
