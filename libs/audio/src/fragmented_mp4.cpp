#include "ostrel/audio/fragmented_mp4.hpp"

#include <algorithm>
#include <limits>

#include "mp4_boxes.hpp"

namespace ostrel::audio {

using detail::BoxBytes;
using detail::write_box;
using detail::write_full_box;

expected<void, std::error_code> MemoryMp4Sink::write(ByteView b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  ++writes;
  return {};
}

namespace {

constexpr std::uint32_t kVideoTrack = 1;
constexpr std::uint32_t kAudioTrack = 2;
constexpr std::uint32_t kVideoTimescale = 90000;
constexpr std::uint32_t kAudioTimescale = 48000;
constexpr std::uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

Mp4WriteError missing() {
  return Mp4WriteError{Mp4WriteError::MissingParameterSets, {}};
}

void matrix(BoxBytes& b) {
  for (std::uint32_t v : kMatrix) {
    b.u32(v);
  }
}

Bytes write_mvhd() {
  BoxBytes b;
  b.u32(0).u32(0).u32(1000).u32(0).u32(0x00010000).u16(0x0100).zeros(10);
  matrix(b);
  b.zeros(24).u32(3);
  return write_full_box("mvhd", 0, 0, b.take());
}

Bytes write_trex(std::uint32_t track) {
  BoxBytes b;
  b.u32(track).u32(1).u32(0).u32(0).u32(0);
  return write_full_box("trex", 0, 0, b.take());
}

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Bytes empty_table(std::string_view type) {
  BoxBytes b;
  b.u32(0);
  return write_full_box(type, 0, 0, b.take());
}

Bytes write_trak(std::uint32_t track, std::uint32_t timescale, std::uint32_t width,
                 std::uint32_t height, ByteView sample_entry) {
  const bool video = track == kVideoTrack;
  BoxBytes tkhd;
  tkhd.u32(0).u32(0).u32(track).u32(0).u32(0).zeros(8).u16(0).u16(0).u16(video ? 0 : 0x0100).u16(0);
  matrix(tkhd);
  tkhd.u32(width << 16).u32(height << 16);
  BoxBytes mdhd;
  mdhd.u32(0).u32(0).u32(timescale).u32(0).u16(0x55C4).u16(0);
  BoxBytes hdlr;
  hdlr.u32(0).fourcc(video ? "vide" : "soun").zeros(12);
  const std::string_view name = video ? "ostrel video" : "ostrel audio";
  hdlr.bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}).u8(0);
  Bytes media_header;
  if (video) {
    BoxBytes vmhd;
    vmhd.u16(0).u16(0).u16(0).u16(0);
    media_header = write_full_box("vmhd", 0, 1, vmhd.take());
  } else {
    BoxBytes smhd;
    smhd.u16(0).u16(0);
    media_header = write_full_box("smhd", 0, 0, smhd.take());
  }
  BoxBytes dref;
  dref.u32(1).bytes(write_full_box("url ", 0, 1, {}));
  const Bytes dinf = write_box("dinf", write_full_box("dref", 0, 0, dref.take()));
  BoxBytes stsd;
  stsd.u32(1).bytes(sample_entry);
  BoxBytes stsz;
  stsz.u32(0).u32(0);
  const Bytes stbl = write_box(
      "stbl",
      concat({write_full_box("stsd", 0, 0, stsd.take()), empty_table("stts"), empty_table("stsc"),
              write_full_box("stsz", 0, 0, stsz.take()), empty_table("stco")}));
  const Bytes minf = write_box("minf", concat({media_header, dinf, stbl}));
  const Bytes mdia = write_box("mdia", concat({write_full_box("mdhd", 0, 0, mdhd.take()),
                                               write_full_box("hdlr", 0, 0, hdlr.take()), minf}));
  return write_box("trak", concat({write_full_box("tkhd", 0, 3, tkhd.take()), mdia}));
}

Bytes write_visual_sample_entry(RecordingCodec codec, std::uint32_t width, std::uint32_t height,
                                ByteView configuration) {
  BoxBytes b;
  b.zeros(6).u16(1).zeros(16);
  b.u16(static_cast<std::uint16_t>(std::min<std::uint32_t>(width, 65535)));
  b.u16(static_cast<std::uint16_t>(std::min<std::uint32_t>(height, 65535)));
  b.u32(0x00480000).u32(0x00480000).u32(0).u16(1);
  static constexpr std::string_view kName = "ostrel";
  b.u8(static_cast<std::uint8_t>(kName.size()))
      .bytes({reinterpret_cast<const std::uint8_t*>(kName.data()), kName.size()})
      .zeros(31 - kName.size());
  b.u16(0x0018).u16(0xFFFF).bytes(configuration);
  return write_box(codec == RecordingCodec::H264 ? "avc1" : "hvc1", b.take());
}

Bytes write_opus_sample_entry(const RecordingAudioConfig& audio) {
  BoxBytes dops;
  dops.u8(0).u8(audio.channels).u16(audio.pre_skip).u32(48000).u16(0).u8(0);
  BoxBytes b;
  b.zeros(6).u16(1).zeros(8).u16(audio.channels).u16(16).u16(0).u16(0).u32(0xBB800000);
  b.bytes(write_box("dOps", dops.take()));
  return write_box("Opus", b.take());
}

std::uint8_t nal_type(RecordingCodec codec, ByteView unit) {
  return codec == RecordingCodec::H264 ? static_cast<std::uint8_t>(unit[0] & 0x1F)
                                       : static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F);
}

std::optional<ByteView> first_of(RecordingCodec codec, const std::vector<ByteView>& units,
                                 std::uint8_t type) {
  for (ByteView u : units) {
    if (nal_type(codec, u) == type) {
      return u;
    }
  }
  return std::nullopt;
}

void length_prefixed(BoxBytes& b, ByteView nal) {
  b.u16(static_cast<std::uint16_t>(nal.size())).bytes(nal);
}

bool fits_u16(ByteView nal) {
  return nal.size() <= 0xFFFF;
}

}  // namespace

expected<Bytes, Mp4WriteError> build_init_segment(RecordingCodec codec, ByteView key_unit,
                                                  std::optional<RecordingAudioConfig> audio) {
  const auto units = split_annexb_nal_units(key_unit);
  Bytes config;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (codec == RecordingCodec::H264) {
    auto sps = first_of(codec, units, 7);
    auto pps = first_of(codec, units, 8);
    if (!sps || !pps || !fits_u16(*sps) || !fits_u16(*pps)) {
      return make_unexpected(missing());
    }
    auto info = parse_h264_sps(*sps);
    if (!info) {
      return make_unexpected(missing());
    }
    width = info->width;
    height = info->height;
    BoxBytes b;
    b.u8(1).u8(info->profile_idc).u8(info->constraint_flags).u8(info->level_idc).u8(0xFF).u8(0xE1);
    length_prefixed(b, *sps);
    b.u8(1);
    length_prefixed(b, *pps);
    const std::uint8_t p = info->profile_idc;
    if (p == 100 || p == 110 || p == 122 || p == 144) {
      b.u8(static_cast<std::uint8_t>(0xFC | (info->chroma_format_idc & 3)));
      b.u8(static_cast<std::uint8_t>(0xF8 | ((info->bit_depth_luma - 8) & 7)));
      b.u8(static_cast<std::uint8_t>(0xF8 | ((info->bit_depth_chroma - 8) & 7)));
      b.u8(0);
    }
    config = write_box("avcC", b.take());
  } else {
    auto vps = first_of(codec, units, 32);
    auto sps = first_of(codec, units, 33);
    auto pps = first_of(codec, units, 34);
    if (!vps || !sps || !pps || !fits_u16(*vps) || !fits_u16(*sps) || !fits_u16(*pps)) {
      return make_unexpected(missing());
    }
    auto info = parse_hevc_sps(*sps);
    if (!info) {
      return make_unexpected(missing());
    }
    width = info->width;
    height = info->height;
    BoxBytes b;
    b.u8(1).bytes(info->profile_tier_level).u8(0xF0).u8(0x00).u8(0xFC);
    b.u8(static_cast<std::uint8_t>(0xFC | (info->chroma_format_idc & 3)));
    b.u8(static_cast<std::uint8_t>(0xF8 | ((info->bit_depth_luma - 8) & 7)));
    b.u8(static_cast<std::uint8_t>(0xF8 | ((info->bit_depth_chroma - 8) & 7)));
    b.u16(0);
    b.u8(static_cast<std::uint8_t>(((info->max_sub_layers & 7) << 3) |
                                   (info->temporal_id_nesting ? 4 : 0) | 3));
    b.u8(3);
    const std::pair<std::uint8_t, ByteView> arrays[] = {{32, *vps}, {33, *sps}, {34, *pps}};
    for (const auto& [type, nal] : arrays) {
      b.u8(static_cast<std::uint8_t>(0x80 | type)).u16(1);
      length_prefixed(b, nal);
    }
    config = write_box("hvcC", b.take());
  }
  BoxBytes ftyp;
  ftyp.fourcc("isom").u32(0x00000200).fourcc("isom").fourcc("iso6").fourcc("mp41");
  Bytes moov_payload = write_mvhd();
  const Bytes video_trak =
      write_trak(kVideoTrack, kVideoTimescale, std::min<std::uint32_t>(width, 65535),
                 std::min<std::uint32_t>(height, 65535),
                 write_visual_sample_entry(codec, width, height, config));
  moov_payload.insert(moov_payload.end(), video_trak.begin(), video_trak.end());
  Bytes mvex = write_trex(kVideoTrack);
  if (audio) {
    const Bytes audio_trak =
        write_trak(kAudioTrack, kAudioTimescale, 0, 0, write_opus_sample_entry(*audio));
    moov_payload.insert(moov_payload.end(), audio_trak.begin(), audio_trak.end());
    const Bytes trex = write_trex(kAudioTrack);
    mvex.insert(mvex.end(), trex.begin(), trex.end());
  }
  const Bytes mvex_box = write_box("mvex", mvex);
  moov_payload.insert(moov_payload.end(), mvex_box.begin(), mvex_box.end());
  return concat({write_box("ftyp", ftyp.take()), write_box("moov", moov_payload)});
}

FragmentedMp4Writer::FragmentedMp4Writer(std::unique_ptr<Mp4Sink> sink, RecordingCodec codec,
                                         std::optional<RecordingAudioConfig> audio)
    : sink_(std::move(sink)), audio_(audio), codec_(codec) {}

expected<void, Mp4WriteError> FragmentedMp4Writer::write_out(ByteView bytes) {
  auto written = sink_->write(bytes);
  if (!written) {
    return make_unexpected(Mp4WriteError{Mp4WriteError::Io, written.error()});
  }
  return {};
}

expected<void, Mp4WriteError> FragmentedMp4Writer::start(ByteView access_unit) {
  auto init = build_init_segment(codec_, access_unit, audio_);
  if (!init) {
    return make_unexpected(init.error());
  }
  return write_out(*init);
}

expected<void, Mp4WriteError> FragmentedMp4Writer::write_video(std::uint64_t time,
                                                               ByteView access_unit, bool key) {
  if (!first_video_time_) {
    if (!key) {
      return {};
    }
    if (auto started_ok = start(access_unit); !started_ok) {
      return started_ok;
    }
    first_video_time_ = time;
  }
  const std::uint64_t t = time >= *first_video_time_ ? time - *first_video_time_ : 0;
  Bytes data = annexb_to_length_prefixed(codec_, access_unit);
  if (data.empty()) {
    return {};
  }
  if (pending_video_) {
    std::uint64_t duration = t > pending_video_->time ? t - pending_video_->time : 1;
    duration = std::min<std::uint64_t>(duration, std::numeric_limits<std::uint32_t>::max());
    video_samples_.push_back(Mp4Sample{std::move(pending_video_->data),
                                       static_cast<std::uint32_t>(duration),
                                       pending_video_->is_key});
    fragment_video_duration_ += duration;
    pending_video_.reset();
  }
  if ((key && fragment_video_duration_ >= kKeyCut) ||
      (!key && fragment_video_duration_ >= kVideoCut)) {
    if (auto flushed = flush_fragment(); !flushed) {
      return flushed;
    }
  }
  pending_video_ = PendingVideoSample{std::move(data), t, key};
  return {};
}

expected<void, Mp4WriteError> FragmentedMp4Writer::push_audio_packet(std::uint64_t time,
                                                                     ByteView packet,
                                                                     std::uint32_t duration) {
  if (!first_video_time_ || !audio_ || duration == 0 || packet.empty()) {
    return {};
  }
  const std::uint64_t video_start = *first_video_time_ * kAudioTimescale / kVideoTimescale;
  if (time < video_start) {
    return {};
  }
  if (!audio_started_) {
    audio_started_ = true;
    audio_decode_base_ = time - video_start;
  }
  audio_samples_.push_back(Mp4Sample{Bytes(packet.begin(), packet.end()), duration, true});
  fragment_audio_duration_ += duration;
  if (fragment_audio_duration_ >= kAudioCut) {
    return flush_fragment();
  }
  return {};
}

expected<void, Mp4WriteError> FragmentedMp4Writer::flush_fragment() {
  if (video_samples_.empty() && audio_samples_.empty()) {
    return {};
  }
  ++sequence_number_;
  struct TrackFragment {
    std::uint32_t track;
    std::uint64_t base;
    std::vector<Mp4Sample> samples;
    std::uint64_t bytes = 0;
  };
  std::vector<TrackFragment> trafs;
  if (!video_samples_.empty()) {
    trafs.push_back({kVideoTrack, video_decode_base_, std::move(video_samples_)});
  }
  video_decode_base_ += fragment_video_duration_;
  fragment_video_duration_ = 0;
  if (!audio_samples_.empty()) {
    trafs.push_back({kAudioTrack, audio_decode_base_, std::move(audio_samples_)});
  }
  audio_decode_base_ += fragment_audio_duration_;
  fragment_audio_duration_ = 0;
  video_samples_.clear();
  audio_samples_.clear();
  std::uint64_t total = 0;
  for (auto& tf : trafs) {
    for (const auto& s : tf.samples) {
      tf.bytes += s.data.size();
    }
    total += tf.bytes;
  }
  auto build_moof = [&](std::uint32_t first_offset) {
    BoxBytes mfhd;
    mfhd.u32(sequence_number_);
    Bytes payload = write_full_box("mfhd", 0, 0, mfhd.take());
    std::uint64_t offset = first_offset;
    for (const auto& tf : trafs) {
      BoxBytes tfhd;
      tfhd.u32(tf.track);
      BoxBytes tfdt;
      tfdt.u64(tf.base);
      BoxBytes trun;
      trun.u32(static_cast<std::uint32_t>(tf.samples.size()));
      trun.u32(first_offset == 0 ? 0 : static_cast<std::uint32_t>(offset));
      for (const auto& s : tf.samples) {
        trun.u32(s.duration).u32(static_cast<std::uint32_t>(s.data.size()));
        trun.u32(s.is_sync ? 0x02000000 : 0x01010000);
      }
      const Bytes traf =
          write_box("traf", concat({write_full_box("tfhd", 0, 0x020000, tfhd.take()),
                                    write_full_box("tfdt", 1, 0, tfdt.take()),
                                    write_full_box("trun", 0, 0x000701, trun.take())}));
      payload.insert(payload.end(), traf.begin(), traf.end());
      offset += tf.bytes;
    }
    return write_box("moof", payload);
  };
  const std::size_t moof_size = build_moof(0).size();
  Bytes out = build_moof(static_cast<std::uint32_t>(moof_size + 8));
  BoxBytes mdat;
  mdat.u32(static_cast<std::uint32_t>(8 + total)).fourcc("mdat");
  const Bytes header = mdat.take();
  out.reserve(out.size() + header.size() + total);
  out.insert(out.end(), header.begin(), header.end());
  for (const auto& tf : trafs) {
    for (const auto& s : tf.samples) {
      out.insert(out.end(), s.data.begin(), s.data.end());
    }
  }
  return write_out(out);
}

expected<std::unique_ptr<Mp4Sink>, Mp4WriteError> FragmentedMp4Writer::finish() && {
  if (pending_video_) {
    video_samples_.push_back(
        Mp4Sample{std::move(pending_video_->data), kLastFrameDuration, pending_video_->is_key});
    fragment_video_duration_ += kLastFrameDuration;
    pending_video_.reset();
  }
  if (auto flushed = flush_fragment(); !flushed) {
    return make_unexpected(flushed.error());
  }
  if (auto f = sink_->flush(); !f) {
    return make_unexpected(Mp4WriteError{Mp4WriteError::Io, f.error()});
  }
  return std::move(sink_);
}

}  // namespace ostrel::audio
