#pragma once

// A host and a viewer connected on the scripted stack with their feature
// channels open, the video section the stack negotiated, and crafted H.264
// access units for the video path.

#include <initializer_list>
#include <string>
#include <vector>

#include "ostrel/video-frame/video_frame.hpp"
#include "ostrel/webrtc-transport/feature_attributes.hpp"
#include "peer_fixture.hpp"

namespace ostrel::webrtc_transport::testing {

namespace vf = video_frame;

// Every line a full viewer may offer.
inline std::vector<std::string> all_offer_lines() {
  namespace a = attr;
  return {std::string(a::kGop),     std::string(a::kUhd),      std::string(a::kCursor),
          std::string(a::kFit),     std::string(a::kPaused),   std::string(a::kClipboard),
          std::string(a::kNotice),  std::string(a::kSaver),    std::string(a::kPrint),
          std::string(a::kChat),    std::string(a::kTerminal), std::string(a::kTunnel),
          std::string(a::kAudio),   std::string(a::kVoice),    std::string(a::kRecording),
          std::string(a::kAvclock), std::string(a::kXfer)};
}

// The video section as the stack negotiated it: High, Baseline 4.0, 3.1.
inline rtc::MediaInfo host_media(std::vector<std::pair<std::uint8_t, std::string>> codecs = {
                                     {100, "640c28"}, {98, "42e028"}, {96, "42e01f"}}) {
  rtc::MediaInfo m;
  m.mid = "1";
  m.local_direction = rtc::Direction::SendOnly;
  for (const auto& [pt, id] : codecs) {
    rtc::NegotiatedCodec c;
    c.codec.payload_type = pt;
    c.codec.name = "H264";
    c.codec.fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=" + id;
    m.codecs.push_back(c);
  }
  return m;
}

// H.264 units with four-byte start codes.
inline vf::Bytes annexb(std::initializer_list<vf::Bytes> units) {
  vf::Bytes out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}
inline vf::Bytes sps(std::uint8_t profile = 66) {
  const std::uint8_t constraints = profile == 100 ? 0x0c : 0x40;
  return {0x67, profile, constraints, 40, 0x55, 0x55, 0x55, 0x55};
}
inline vf::Bytes key_unit(std::uint8_t profile = 66, std::size_t pad = 8) {
  vf::Bytes idr = {0x65, 0x88, 0x84};
  idr.insert(idr.end(), pad, 0x55);
  return annexb({sps(profile), {0x68, 0xce, 0x3c, 0x80}, idr});
}
inline vf::Bytes delta_unit(std::size_t pad = 4) {
  vf::Bytes slice = {0x41, 0x9a, 0x02};
  slice.insert(slice.end(), pad, 0x55);
  return annexb({slice});
}

// Frames of one stream: id and times grow by one frame at 30 frames/s.
struct FrameMaker {
  std::uint64_t id = 0;
  std::uint64_t generation = 1;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::uint8_t profile = 66;

  vf::Timing next_timing() {
    ++id;
    const std::uint64_t t = id * 33'333'333;
    return {id, t, t, generation};
  }
  vf::VideoFrame key(std::size_t pad = 8) {
    return *vf::VideoFrame::new_key(vf::Codec::H264, next_timing(), width, height,
                                    key_unit(profile, pad));
  }
  vf::VideoFrame delta(std::size_t pad = 4) {
    return *vf::VideoFrame::new_delta(vf::Codec::H264, next_timing(), width, height,
                                      delta_unit(pad));
  }
};

class MediaFixture : public PeerFixture {
 protected:
  // A full host answering an offer with `offered` lines, connected, its
  // feature channels and the viewer's channels open, its video section
  // negotiated.
  PeerSlot connected_host(rtc::FakeStack** fake,
                          std::vector<std::string> offered = all_offer_lines(),
                          unsigned audio_support = kAudioBit | kVoiceBit | kRecordingBit,
                          const SdpShape& answer = {.answer = true}) {
    SdpShape offer;
    offer.fingerprint = fingerprint_of(0xCD);
    offer.session_lines = std::move(offered);
    auto built = host(fake, make_sdp(offer), true, answer);
    EXPECT_TRUE(built) << (built ? "" : peer_code_name(built.error()));
    PeerSlot slot(std::move(*built));
    EXPECT_EQ(peer_answer_xfer(slot), PeerCode::Ok);
    EXPECT_EQ(peer_answer_audio_features(slot, audio_support), PeerCode::Ok);
    EXPECT_EQ(peer_check_published_description(slot, signed_local(slot)), PeerCode::Ok);
    rtc::FakeStack& f = **fake;
    f.media_info = host_media();
    f.events.push_back(rtc::event::MediaAdded{*f.media_info});
    EXPECT_EQ(connect(slot, f), PeerCode::Ok);
    for (const auto& init : f.created_channels) {
      f.open_local_channel(*f.channel_by_label(init.label));
    }
    health = f.open_remote_channel({.label = "ostrel-health-v1"});
    files = f.open_remote_channel({.label = "ostrel-files-v1"});
    input = f.open_remote_channel({.label = "ostrel-input-v1"});
    EXPECT_EQ(pass(slot), PeerCode::Ok);
    return slot;
  }

  // A full viewer with an answer carrying `answered` lines, connected, the
  // host's channels open.
  PeerSlot connected_viewer(rtc::FakeStack** fake, std::vector<std::string> answered,
                            unsigned audio_wishes = 0) {
    auto slot = viewer(fake);
    if (audio_wishes) {
      EXPECT_EQ(peer_offer_audio_features(slot, audio_wishes), PeerCode::Ok);
    }
    SdpShape answer{.answer = true};
    answer.session_lines = std::move(answered);
    answer_viewer(slot, answer);
    rtc::FakeStack& f = **fake;
    f.media_info = host_media();
    f.media_info->local_direction = rtc::Direction::RecvOnly;
    EXPECT_EQ(connect(slot, f), PeerCode::Ok);
    return slot;
  }

  // The viewer's side of a channel the host opened.
  rtc::ChannelId host_channel(rtc::FakeStack& f, std::string_view label) {
    rtc::ChannelSettings s{.label = std::string(label)};
    if (label == "ostrel-audio-v1") {
      s.ordered = false;
      s.reliability = rtc::Reliability::MaxRetransmits;
    }
    return f.open_remote_channel(s);
  }

  PeerCode pass(PeerSlot& slot) {
    auto s = peer_drive_io(slot);
    return s ? PeerCode::Ok : s.error();
  }

  rtc::ChannelId id_of(rtc::FakeStack& f, std::string_view label) {
    return *f.channel_by_label(label);
  }

  // The messages written on a channel, oldest first.
  static std::vector<Bytes> written_on(const rtc::FakeStack& f, rtc::ChannelId id) {
    std::vector<Bytes> out;
    for (const auto& w : f.written) {
      if (w.id == id) {
        out.push_back(w.data);
      }
    }
    return out;
  }

  rtc::ChannelId health = 0;
  rtc::ChannelId files = 0;
  rtc::ChannelId input = 0;
};

}  // namespace ostrel::webrtc_transport::testing
