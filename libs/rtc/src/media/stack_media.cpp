/*
 * Connects the RTP session of a video section to its description and to SRTP. Before the
 * connection, the free functions produce the codec table, random stream identifiers, and the
 * extension and SSRC lines of an offer or answer. StackMedia::create then turns the negotiated
 * result and the DTLS keys into a session configuration with one SRTP context per direction. From
 * there, handle_datagram decrypts what arrives and feeds the session, while drain encrypts the
 * packets the session has queued and translates its events for the stack.
 */
#include "media/stack_media.hpp"

#include <algorithm>
#include <charconv>

#include "ostrel/rtc/media/codecs.hpp"
#include "ostrel/rtc/media/rtp.hpp"

namespace ostrel::rtc::media {

std::vector<VideoCodec> video_codec_table(CodecFlags flags) {
  std::vector<VideoCodec> t;
  // Each codec takes two payload types, its own and the next one for retransmission: 100 and 101,
  // 98 and 99, 96 and 97. A new entry must keep clear of both numbers.
  auto h264 = [&](std::uint8_t pt, const char* profile) {
    t.push_back(VideoCodec{pt, static_cast<std::uint8_t>(pt + 1), "H264", 90000,
                           std::string("profile-level-id=") + profile + ";packetization-mode=1"});
  };
  if (flags.high) {
    h264(100, "640c28");
  }
  if (flags.baseline_40) {
    h264(98, "42e028");
  }
  h264(96, "42e01f");
  if (flags.hevc) {
    t.push_back(VideoCodec{102, 103, "H265", 90000, "level-id=156"});
  }
  return t;
}

// One draw of ten random bytes supplies everything: four for each SSRC and two for the sequence
// number. The cname reuses the first four, so bytes 12 34 56 78 (hex) give the SSRC 0x12345679 and
// the cname "ostrel-12345678". Nothing is returned when the random source fails.
std::optional<LocalMediaIds> make_media_ids(base::Random& random) {
  std::uint8_t b[10];
  if (!random.fill(b)) {
    return std::nullopt;
  }
  LocalMediaIds ids;
  // Forcing a bit on keeps each SSRC from being zero.
  ids.ssrc = (static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]) | 1;
  ids.rtx_ssrc = (static_cast<std::uint32_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7]) | 2;
  if (ids.rtx_ssrc == ids.ssrc) {
    // Flipping bit 2 makes the two differ and leaves the forced bits alone.
    ids.rtx_ssrc ^= 4;
  }
  // Starting in the lower half (at most 32767) keeps the 16-bit number from wrapping within the
  // first 32768 packets. SRTP counts the wraps without sending them, so an early wrap combined
  // with loss could leave the two ends with different counts.
  ids.first_sequence = static_cast<std::uint16_t>((b[8] << 8 | b[9]) & 0x7fff);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    ids.cname.push_back(kHex[b[i] >> 4]);
    ids.cname.push_back(kHex[b[i] & 15]);
  }
  ids.cname = "ostrel-" + ids.cname;
  return ids;
}

void add_offer_extensions(MediaSection& m) {
  m.extmaps.push_back(std::to_string(kMidExtensionId) + " " + std::string(kMidUri));
  m.extmaps.push_back(std::to_string(kTransportCcExtensionId) + " " + std::string(kTransportCcUri));
  m.extmaps.push_back(std::to_string(kPlayoutDelayExtensionId) + " " +
                      std::string(kPlayoutDelayUri));
}

// Reads values of the form "<id>[/<direction>] <uri> [attributes]" and compares the URI exactly.
// "3/sendonly urn:x foo" yields 3 for "urn:x". An entry with a malformed id is passed over and the
// search goes on.
std::optional<std::uint8_t> extension_id(const MediaSection& m, std::string_view uri) {
  for (const auto& e : m.extmaps) {
    const std::string_view v = e;
    const auto sp = v.find(' ');
    if (sp == std::string_view::npos) {
      continue;
    }
    std::string_view rest = v.substr(sp + 1);
    rest = rest.substr(0, rest.find(' '));
    if (rest != uri) {
      continue;
    }
    std::string_view id = v.substr(0, sp);
    id = id.substr(0, id.find('/'));  // "<id>/<direction>"
    unsigned n = 0;
    auto r = std::from_chars(id.data(), id.data() + id.size(), n);
    // The whole text must be a number, and 1 to 14 is the range that the one-byte RTP header
    // extension form can carry.
    if (r.ec == std::errc{} && r.ptr == id.data() + id.size() && n >= 1 && n <= 14) {
      return static_cast<std::uint8_t>(n);
    }
  }
  return std::nullopt;
}

void add_answer_attributes(const MediaSection& offer, MediaSection& answer,
                           const LocalMediaIds& ids) {
  for (auto uri : {kMidUri, kTransportCcUri, kPlayoutDelayUri}) {
    if (auto id = extension_id(offer, uri)) {
      answer.extmaps.push_back(std::to_string(*id) + " " + std::string(uri));
    }
  }
  // An answer with no direction counts as sendrecv, the SDP default. SSRC lines describe what we
  // send, so a receive-only answer gets none.
  const Direction d = answer.direction.value_or(Direction::SendRecv);
  if (d == Direction::SendOnly || d == Direction::SendRecv) {
    const bool rtx = std::any_of(answer.codecs.begin(), answer.codecs.end(),
                                 [](const SdpCodec& c) { return c.name == "rtx"; });
    const std::string media = std::to_string(ids.ssrc);
    const std::string repair = std::to_string(ids.rtx_ssrc);
    if (rtx) {
      // FID ties the repair stream to the media stream, media SSRC first; the shared cname below
      // marks both as one source.
      answer.ssrc_lines.push_back("ssrc-group:FID " + media + " " + repair);
    }
    answer.ssrc_lines.push_back("ssrc:" + media + " cname:" + ids.cname);
    if (rtx) {
      answer.ssrc_lines.push_back("ssrc:" + repair + " cname:" + ids.cname);
    }
  }
}

std::unique_ptr<StackMedia> StackMedia::create(const MediaInfo& info, const MediaSection& remote,
                                               const SrtpKeys& keys, const LocalMediaIds& ids,
                                               std::uint64_t initial_estimate, Time now) {
  auto tx =
      SrtpSession::create(keys.profile, keys.local_key_salt, SrtpSession::Direction::Outbound);
  auto rx =
      SrtpSession::create(keys.profile, keys.remote_key_salt, SrtpSession::Direction::Inbound);
  if (!tx || !rx) {
    return nullptr;
  }
  MediaConfig c;
  c.mid = info.mid;
  // What arrives may use any video payload type of the remote section (a
  // sender may pick one whose level differs from ours): the receive side
  // knows them all.
  MediaInfo all = info;
  for (const auto& rc : remote.codecs) {
    // The negotiated codecs stay in front and keep their order; remote ones are only appended, and
    // a payload type already present, as media or as retransmission, is not added again.
    const bool known = std::any_of(all.codecs.begin(), all.codecs.end(), [&](const auto& nc) {
      return nc.codec.payload_type == rc.payload_type ||
             nc.codec.rtx_payload_type == rc.payload_type;
    });
    if (known ||
        (rc.name != "H264" && rc.name != "H265" && rc.name != "h264" && rc.name != "h265")) {
      continue;
    }
    NegotiatedCodec nc;
    nc.codec = VideoCodec{rc.payload_type, std::nullopt, rc.name, rc.clock_rate, rc.fmtp};
    nc.rtcp_fb = rc.rtcp_fb;
    for (const auto& rtx : remote.codecs) {
      if ((rtx.name == "rtx" || rtx.name == "RTX") &&
          rtx.fmtp == "apt=" + std::to_string(rc.payload_type)) {
        nc.codec.rtx_payload_type = rtx.payload_type;
      }
    }
    all.codecs.push_back(std::move(nc));
  }
  c.send =
      info.local_direction == Direction::SendOnly || info.local_direction == Direction::SendRecv;
  c.receive =
      info.local_direction == Direction::RecvOnly || info.local_direction == Direction::SendRecv;
  for (const auto& nc : all.codecs) {
    MediaCodec mc;
    mc.payload_type = nc.codec.payload_type;
    mc.rtx_payload_type = nc.codec.rtx_payload_type;
    mc.clock_rate = nc.codec.clock_rate;
    std::string name = nc.codec.name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    if (name == "H264") {
      mc.kind = VideoCodecKind::H264;
    } else if (name == "H265") {
      mc.kind = VideoCodecKind::H265;
    } else {
      continue;
    }
    auto has = [&](std::string_view fb) {
      return std::find(nc.rtcp_fb.begin(), nc.rtcp_fb.end(), fb) != nc.rtcp_fb.end();
    };
    mc.nack = has("nack");
    mc.pli = has("nack pli");
    mc.fir = has("ccm fir");
    if (!mc.nack) {
      // Retransmissions are requested with NACK, so without that feedback the repair payload type
      // has no use.
      mc.rtx_payload_type.reset();
    }
    c.codecs.push_back(mc);
  }
  c.ssrc = ids.ssrc;
  c.rtx_ssrc = ids.rtx_ssrc;
  c.first_sequence = ids.first_sequence;
  c.cname = ids.cname;
  // The ids come from the remote section, since both directions use the numbers it assigned; an
  // extension it lacks stays unset.
  c.mid_extension = extension_id(remote, kMidUri);
  c.transport_cc_extension = extension_id(remote, kTransportCcUri);
  c.playout_delay_extension = extension_id(remote, kPlayoutDelayUri);
  c.initial_bitrate = initial_estimate;
  return std::unique_ptr<StackMedia>(
      new StackMedia(std::move(c), now, std::move(*tx), std::move(*rx)));
}

bool StackMedia::handle_datagram(std::span<const std::uint8_t> data, Time now) {
  // Decryption works in place while the caller's bytes are const, hence the copy. The member
  // buffer keeps its capacity from one datagram to the next.
  scratch_.assign(data.begin(), data.end());
  // The choice is made before decryption, which works because SRTP and SRTCP leave the leading
  // header bytes in the clear.
  if (is_rtcp(scratch_)) {
    if (!rx_->unprotect_rtcp(scratch_)) {
      return false;
    }
    session_.handle_rtcp(scratch_, now);
  } else {
    if (!rx_->unprotect_rtp(scratch_)) {
      return false;
    }
    session_.handle_rtp(scratch_, now);
  }
  return true;
}

void StackMedia::drain(const std::function<void(std::vector<std::uint8_t>)>& send,
                       const std::function<void(Event)>& emit) {
  while (auto p = session_.poll_packet()) {
    // A packet that cannot be protected is dropped, so plain data never reaches `send`; the loop
    // goes on with the next one.
    const auto r = p->rtcp ? tx_->protect_rtcp(p->data) : tx_->protect_rtp(p->data);
    if (r) {
      send(std::move(p->data));
    }
  }
  while (auto e = session_.poll_event()) {
    if (auto* f = std::get_if<ReceivedFrame>(&*e)) {
      emit(event::VideoFrame{std::move(*f)});
    } else if (auto* k = std::get_if<KeyFrameRequest>(&*e)) {
      emit(event::KeyFrameRequested{k->mid, k->fir});
    } else if (auto* u = std::get_if<EstimateUpdate>(&*e)) {
      emit(event::BandwidthEstimate{u->bitrate, u->probe, u->loss_based});
    }
  }
}

}  // namespace ostrel::rtc::media
