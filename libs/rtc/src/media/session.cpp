/*
 * Runs one RTP media section in both directions without sockets or a clock: callers pass in the
 * time, drain poll_packet and poll_event, and call handle_timeout when next_timeout says so. On
 * the way out, send_frame packetizes a frame into the pacer, and pump releases packets through
 * send_paced into out_. On the way in, handle_rtp files packets by unwrapped sequence number, and
 * deliver joins them into frames. RTCP ties the two together: reports give the round trip, NACKs
 * trigger repairs, and transport feedback moves the estimate that sets the pacing rate. Nothing
 * here locks, so calls on one session must not overlap.
 */
#include "ostrel/rtc/media/session.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::rtc::media {

namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;

// Bounds the reorder buffer: at this size deliver stops waiting for a repair and skips ahead, or
// empties the buffer when it finds no frame to start from.
constexpr std::size_t kMaxBuffered = 4096;
// Bounds the gap list, so that one large jump in sequence numbers cannot add tens of thousands of
// entries to it.
constexpr std::size_t kMaxMissing = 1000;

// Widens a 16-bit sequence number to the 64-bit value closest to ref, by adding the signed 16-bit
// difference. With ref 65540 (low bits 4) and s 65530, the difference wraps to -10 and the result
// is 65530, before the wrap, not 131066.
std::int64_t near(std::int64_t ref, std::uint16_t s) {
  return ref +
         static_cast<std::int16_t>(static_cast<std::uint16_t>(s - static_cast<std::uint16_t>(ref)));
}

// Keeps the middle 32 bits of an NTP time: 16 bits of seconds and 16 of fraction, so one unit is
// 1/65536 s. Report blocks echo sender reports in this form, which is why sr_sent_ is keyed by it.
std::uint32_t compact(std::uint64_t ntp) {
  return static_cast<std::uint32_t>(ntp >> 16);
}

}  // namespace

std::string_view display_text(MediaError e) {
  switch (e) {
    case MediaError::InvalidArgument:
      return "invalid media argument";
    case MediaError::InvalidState:
      return "media section cannot send";
    case MediaError::Malformed:
      return "access unit without NAL units";
  }
  return "media error";
}

MediaSession::MediaSession(MediaConfig config, Time now)
    : config_(std::move(config)),
      seq_(config_.first_sequence),
      rtx_seq_(static_cast<std::uint16_t>(config_.first_sequence ^ 0x5a5a)),
      estimator_(config_.initial_bitrate) {
  egress_.mid = config_.mid;
  egress_.ssrc = config_.ssrc;
  ingress_.mid = config_.mid;
  pacer_.set_rate(
      static_cast<std::uint64_t>(static_cast<double>(estimator_.estimate()) * Pacer::kFactor));
  // The periodic timers start from the caller's now. The first report comes after half an
  // interval, later ones after a full one.
  next_feedback_ = now + FeedbackGenerator::kInterval;
  next_nack_ = now + 10ms;
  next_rtcp_ = now + config_.rtcp_interval / 2;
  pad_next_ = now;
}

// The pointer returned points into config_.codecs and is null for an unknown payload type, so
// callers must test it before use.
const MediaCodec* MediaSession::codec_of(std::uint8_t pt) const {
  for (const auto& c : config_.codecs) {
    if (c.payload_type == pt) {
      return &c;
    }
  }
  return nullptr;
}

// An unset rtx_payload_type equals no pt, so codecs without RTX never match here.
const MediaCodec* MediaSession::codec_of_rtx(std::uint8_t pt) const {
  for (const auto& c : config_.codecs) {
    if (c.rtx_payload_type == pt) {
      return &c;
    }
  }
  return nullptr;
}

std::uint64_t MediaSession::ntp(Time now) const {
  // NTP of `now` on the wall clock mapping fixed at the first frame.
  const auto wall = now.time_since_epoch() + wall_offset_.value_or(0ns);
  // Splits the time into whole seconds, moved from the 1970 epoch to the NTP epoch of 1900, and a
  // 32-bit binary fraction. For 1,500,000 us the seconds part is 1 plus the offset, and the
  // fraction is 500,000 * 2^32 / 1,000,000 = 0x80000000.
  const auto us = duration_cast<std::chrono::microseconds>(wall).count();
  const std::uint64_t secs = static_cast<std::uint64_t>(us / 1'000'000) + 2'208'988'800ULL;
  const std::uint64_t frac = (static_cast<std::uint64_t>(us % 1'000'000) << 32) / 1'000'000;
  return (secs << 32) | frac;
}

std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> MediaSession::extensions(
    bool first) const {
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> ext;
  if (config_.mid_extension) {
    ext.emplace_back(*config_.mid_extension,
                     std::vector<std::uint8_t>(config_.mid.begin(), config_.mid.end()));
    // The one-byte form of RTP header extensions carries 1 to 16 bytes, so a mid outside that
    // range is left out and the packet goes without it.
    if (ext.back().second.empty() || ext.back().second.size() > 16) {
      ext.pop_back();
    }
  }
  if (config_.transport_cc_extension) {
    // Two zero bytes hold the place of the transport-wide sequence number. send_paced overwrites
    // them once the packet really leaves.
    ext.emplace_back(*config_.transport_cc_extension, std::vector<std::uint8_t>{0, 0});
  }
  if (first && config_.playout_delay_extension) {
    // Minimum and maximum playout delay 0: show each frame as it arrives.
    ext.emplace_back(*config_.playout_delay_extension, std::vector<std::uint8_t>{0, 0, 0});
  }
  return ext;
}

// Turns one access unit into RTP packets and queues them. The checks that can refuse the frame all
// come before the first seq_++, so a refused frame leaves no hole in the sequence numbers that the
// receiver would take for loss.
expected<SendResult, MediaError> MediaSession::send_frame(std::uint8_t payload_type,
                                                          std::span<const std::uint8_t> au,
                                                          base::WallTime wall,
                                                          std::uint32_t media_time, Time now) {
  if (!config_.send) {
    return make_unexpected(MediaError::InvalidState);
  }
  const MediaCodec* codec = codec_of(payload_type);
  if (!codec || au.empty()) {
    return make_unexpected(MediaError::InvalidArgument);
  }
  const auto snap = pacer_.snapshot();
  // When the oldest queued packet has waited longer than max_queue_delay, the new frame is turned
  // away whole, so the backlog does not grow. The caller sees NotTaken, which is not an error.
  if (snap.oldest_queued && now - *snap.oldest_queued > config_.max_queue_delay) {
    return SendResult::NotTaken;
  }
  auto payloads = packetize(codec->kind, au, config_.max_payload);
  if (!payloads) {
    return make_unexpected(MediaError::Malformed);
  }
  // Only the first accepted frame sets the offset between the wall clock and the session clock.
  // Later wall arguments are ignored, so a wall clock adjustment cannot make the sender reports
  // jump.
  if (!wall_offset_) {
    wall_offset_ = duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()) -
                   duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  }
  last_rtp_ts_ = media_time;
  last_frame_at_ = now;
  ++egress_.frames_sent;
  for (std::size_t i = 0; i < payloads->size(); ++i) {
    RtpHeader h;
    // The marker bit goes on the frame's last packet; deliver on the receiving side uses it to
    // find the end of a frame.
    h.marker = i + 1 == payloads->size();
    h.payload_type = payload_type;
    h.sequence = seq_++;
    h.timestamp = media_time;
    h.ssrc = config_.ssrc;
    h.extensions = extensions(i == 0);
    std::vector<std::uint8_t> packet;
    packet.reserve(40 + (*payloads)[i].size());
    write_rtp(h, (*payloads)[i], packet);
    // History is kept only for codecs with an RTX payload type, since retransmit and send_padding
    // can send nothing else. The payload is moved away here, so this has to follow write_rtp.
    if (codec->rtx_payload_type) {
      history_[h.sequence] =
          Stored{h.marker, media_time, payload_type, std::move((*payloads)[i]), now};
      history_order_.push_back(h.sequence);
      // history_order_ lists the keys of history_ from oldest to newest. Both must shrink
      // together, or lookups would find stale entries.
      while (history_order_.size() > config_.history_packets) {
        history_.erase(history_order_.front());
        history_order_.pop_front();
      }
    }
    pacer_.enqueue(Pacer::Packet{std::move(packet), now, false}, false);
  }
  pump(now);
  return SendResult::Taken;
}

// The single exit for RTP, be it media, repair or padding. Work that depends on the real departure
// time happens here and not when the packet was queued.
void MediaSession::send_paced(std::vector<std::uint8_t> packet, bool retransmission, int cluster,
                              Time now) {
  // Transport-wide numbers are given out at departure, so they follow the true send order even
  // when the pacer lets a repair go ahead of media. The estimator records the same number, so that
  // feedback can be matched to size, time and probe cluster.
  if (config_.transport_cc_extension) {
    if (auto off = extension_offset(packet, *config_.transport_cc_extension)) {
      packet[*off] = static_cast<std::uint8_t>(transport_seq_ >> 8);
      packet[*off + 1] = static_cast<std::uint8_t>(transport_seq_);
      estimator_.on_sent(transport_seq_, packet.size(), now, cluster);
      ++transport_seq_;
    }
  }
  // Only packets with the media SSRC add to the totals that go into sender reports. RTX copies
  // carry rtx_ssrc and are left out when it differs.
  if (auto v = read_rtp(packet)) {
    if (v->ssrc == config_.ssrc) {
      ++egress_.packets_sent;
      egress_.bytes_sent += v->payload.size();
    }
  }
  if (retransmission) {
    ++egress_.retransmitted_packets;
  }
  media_window_.emplace_back(now, packet.size());
  // Moves the earliest time for more padding on by this packet's duration at the estimated rate:
  // 1200 bytes at 1 Mbit/s take 9.6 ms. Starting no earlier than now - 5ms keeps a quiet spell
  // from saving up credit for a long burst, and the minimum rate of 1 avoids a division by zero.
  pad_next_ = std::max(pad_next_, now - 5ms) +
              duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
                  static_cast<double>(packet.size()) * 8.0 /
                  static_cast<double>(std::max<std::uint64_t>(estimator_.estimate(), 1))));
  if (probe_) {
    probe_bytes_ += packet.size();
    ++probe_packets_;
  }
  out_.push_back(OutPacket{false, std::move(packet)});
}

// Wraps a stored packet for the RTX stream, with its own SSRC and sequence counter but the
// original timestamp and marker. Each call uses up one rtx_seq_, so the result has to be sent.
std::vector<std::uint8_t> MediaSession::rtx_copy(std::uint16_t seq, const Stored& stored,
                                                 std::uint8_t rtx_payload_type) {
  RtpHeader h;
  h.marker = stored.marker;
  h.payload_type = rtx_payload_type;
  h.sequence = rtx_seq_++;
  h.timestamp = stored.timestamp;
  h.ssrc = config_.rtx_ssrc;
  h.extensions = extensions(false);
  // The RTX payload: the original sequence number, then the original payload.
  std::vector<std::uint8_t> payload;
  payload.reserve(2 + stored.payload.size());
  payload.push_back(static_cast<std::uint8_t>(seq >> 8));
  payload.push_back(static_cast<std::uint8_t>(seq));
  payload.insert(payload.end(), stored.payload.begin(), stored.payload.end());
  std::vector<std::uint8_t> packet;
  write_rtp(h, payload, packet);
  return packet;
}

// Returns false when there is nothing to copy; pump then ends the probe or stops padding. The far
// end throws the copy away if it already has the original, as handle_rtp does here.
bool MediaSession::send_padding(int cluster, Time now) {
  // Padding is payload: an RTX copy of a recent packet.
  if (history_order_.empty()) {
    return false;
  }
  const MediaCodec* codec = nullptr;
  const std::size_t n = std::min<std::size_t>(history_order_.size(), 64);
  // Steps back through at most the 64 newest packets and then wraps. With history 10, 11, 12 and
  // the cursor at 0, successive calls pick 11, 10, 12.
  padding_cursor_ = (padding_cursor_ + 1) % n;
  const std::uint16_t seq = history_order_[history_order_.size() - 1 - padding_cursor_];
  auto it = history_.find(seq);
  if (it == history_.end() || !(codec = codec_of(it->second.payload_type)) ||
      !codec->rtx_payload_type) {
    return false;
  }
  std::vector<std::uint8_t> packet = rtx_copy(seq, it->second, *codec->rtx_payload_type);
  // Padding does not pass through the pacer queue, so its size is charged to the budget by hand.
  // Without that, padding would come on top of the paced rate.
  pacer_.consume(packet.size(), now);
  send_paced(std::move(packet), false, cluster, now);
  return true;
}

// Answers one NACKed number. Unknown, expired or RTX-less packets are passed over silently, since
// the requester has its own time limit.
void MediaSession::retransmit(std::uint16_t seq, Time now) {
  auto it = history_.find(seq);
  if (it == history_.end()) {
    return;
  }
  const MediaCodec* codec = codec_of(it->second.payload_type);
  if (!codec || !codec->rtx_payload_type) {
    return;
  }
  // A request that comes within a round trip of the copy was sent before
  // the copy could have arrived (half a round trip there, half back). At
  // half a round trip, a second of repairs after a cut went out again by
  // the hundred, more of them the sooner the pacer let the first copies go.
  if (it->second.resent && now - *it->second.resent < rtt_) {
    return;
  }
  // Asked again while its copy still waits in the pacer (after a cut the
  // receiver asks every round trip for a second of packets, and the copies
  // queued again and again held the picture back for seconds); and not at
  // all once the receiver has given the packet up.
  if (it->second.repair_queued || now - it->second.sent >= config_.repair_wait) {
    return;
  }
  // Sets the time at queueing and again in pump when the copy leaves, so the round trip check
  // counts from the real departure. repair_queued stays set until that pop, which finds this entry
  // through the original number passed below.
  it->second.resent = now;
  it->second.repair_queued = true;
  std::vector<std::uint8_t> packet = rtx_copy(seq, it->second, *codec->rtx_payload_type);
  pacer_.enqueue(Pacer::Packet{std::move(packet), now, true, seq}, true);
}

// Moves what the pacer allows into out_, fills spare budget with probe or padding copies, and is
// called after anything that may change the rate or the queue.
void MediaSession::pump(Time now) {
  if (!config_.send) {
    return;
  }
  // A probe needs packets to copy as filler, so none is taken from the estimator while the history
  // is empty, and only one runs at a time.
  if (!probe_ && !history_order_.empty()) {
    if (auto p = estimator_.take_probe(now)) {
      probe_ = *p;
      probe_bytes_ = probe_packets_ = 0;
    }
  }
  const double base_rate = static_cast<double>(estimator_.estimate()) * Pacer::kFactor;
  // A probe may raise the rate but never lowers it below the normal pacing rate.
  pacer_.set_rate(
      probe_ ? std::max<std::uint64_t>(probe_->bitrate, static_cast<std::uint64_t>(base_rate))
             : static_cast<std::uint64_t>(base_rate),
      probe_.has_value());
  // Padding fills the gap to the estimate while it is below the desired rate.
  const bool pad =
      estimator_.estimate() < estimator_.desired() && last_frame_at_ && now - *last_frame_at_ < 2s;
  // Queued packets come first; filler is sent only once the queue is empty, so it does not delay
  // media. The guard bounds the work done in one call.
  for (int guard = 0; guard < 10000; ++guard) {
    if (auto p = pacer_.pop(now)) {
      if (p->retransmission) {
        if (auto h = history_.find(p->original); h != history_.end()) {
          h->second.repair_queued = false;
          h->second.resent = now;
        }
      }
      send_paced(std::move(p->data), p->retransmission, probe_ ? probe_->id : 0, now);
    } else if (probe_ && pacer_.empty() && pacer_.budget_free(now)) {
      if (!send_padding(probe_->id, now)) {
        probe_.reset();
      }
    } else if (pad && !probe_ && pacer_.empty() && now >= pad_next_) {
      if (!send_padding(0, now)) {
        break;
      }
    } else {
      break;
    }
    // A probe is complete only when both its byte and its packet minimum are met; real media sent
    // meanwhile counts too. The normal rate returns at once, so the rest of the loop does not run
    // at probe speed.
    if (probe_ && probe_bytes_ >= probe_->min_bytes && probe_packets_ >= probe_->min_packets) {
      probe_.reset();
      pacer_.set_rate(static_cast<std::uint64_t>(base_rate));
    }
  }
  // Remembered for next_timeout, which then asks to be woken at pad_next_.
  padding_ = pad && !probe_ && pacer_.empty();
  while (!media_window_.empty() && now - media_window_.front().first > 1s) {
    media_window_.pop_front();
  }
}

void MediaSession::handle_rtp(std::span<const std::uint8_t> data, Time now) {
  auto v = read_rtp(data);
  if (!v || !config_.receive) {
    return;
  }
  // Recorded before the payload type is looked up, so RTX packets are reported as well; the sender
  // numbers them in the same transport-wide sequence.
  if (config_.transport_cc_extension) {
    if (auto e = v->extension(*config_.transport_cc_extension); e && e->size() == 2) {
      feedback_.on_packet(static_cast<std::uint16_t>(((*e)[0] << 8) | (*e)[1]), now);
    }
  }
  if (const MediaCodec* c = codec_of(v->payload_type)) {
    (void)c;
    // Sequence numbers of another SSRC have no relation to the old ones, so all state built on
    // them goes. contiguous_ is cleared so that the first frame of the new stream is not marked as
    // following the last one.
    if (remote_ssrc_ && *remote_ssrc_ != v->ssrc) {
      // A new stream: start over.
      buffer_.clear();
      missing_.clear();
      next_.reset();
      highest_.reset();
      base_seq_.reset();
      unwrap_ = SequenceUnwrapper{};
      received_ = expected_prior_ = received_prior_ = 0;
      last_transit_.reset();
      contiguous_ = false;
    }
    remote_ssrc_ = v->ssrc;
    ingress_.ssrc = v->ssrc;
    const std::int64_t seq = unwrap_.unwrap(v->sequence);
    ++received_;
    ++ingress_.packets_received;
    ingress_.bytes_received += v->payload.size();
    if (!base_seq_) {
      base_seq_ = seq;
    }
    // Interarrival jitter (RFC 3550 A.8), in RTP units.
    const std::int64_t arrival =
        duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() *
        static_cast<std::int64_t>(c->clock_rate) / 1'000'000;
    // Compares the spacing of arrivals with that of timestamps and moves the average by 1/16 of
    // the change. At 90 kHz, arrivals 25 ms apart (2250 units) with timestamps 1800 apart give d =
    // 450, which lifts a jitter of 0 to about 28. The signed 32-bit cast keeps the timestamp
    // difference right across a wrap.
    if (last_transit_) {
      const std::int64_t d = (arrival - last_transit_->first) -
                             static_cast<std::int32_t>(v->timestamp - last_transit_->second);
      jitter_ += (std::abs(static_cast<double>(d)) - jitter_) / 16.0;
    }
    last_transit_ = std::pair{arrival, v->timestamp};
    // Lists each number jumped over as missing, but only the last kMaxMissing of them. Going from
    // 100 to 5000 adds 4000 to 4999. A late packet at or below highest_ adds nothing and is taken
    // off the list in on_media_packet.
    if (highest_ && seq > *highest_ + 1) {
      for (std::int64_t m = std::max(*highest_ + 1, seq - static_cast<std::int64_t>(kMaxMissing));
           m < seq; ++m) {
        missing_.emplace(m, Missing{now, std::nullopt, 0});
      }
      while (missing_.size() > kMaxMissing) {
        missing_.erase(missing_.begin());
      }
    }
    if (!highest_ || seq > *highest_) {
      highest_ = seq;
    }
    on_media_packet(seq,
                    Buffered{v->payload_type, v->timestamp, v->marker,
                             std::vector<std::uint8_t>(v->payload.begin(), v->payload.end())},
                    now);
    return;
  }
  if (const MediaCodec* c = codec_of_rtx(v->payload_type)) {
    if (v->payload.size() <= 2 || !highest_) {
      return;  // padding only, or nothing to repair yet
    }
    remote_rtx_ssrc_ = v->ssrc;
    const auto osn = static_cast<std::uint16_t>((v->payload[0] << 8) | v->payload[1]);
    // The original number has only 16 bits, so it is placed near the highest media number seen to
    // match the 64-bit keys.
    const std::int64_t seq = near(*highest_, osn);
    if (seq > *highest_) {
      return;  // the sender cannot retransmit what it never sent
    }
    // Only a number still on the missing list is accepted. Repairs do not add to received_, so
    // reports go on counting the packet as lost on the media stream.
    if (missing_.erase(seq) == 0) {
      return;  // a duplicate or padding copy
    }
    // Stored under the codec's media payload type and without the two leading number bytes, so
    // deliver cannot tell it from the original.
    on_media_packet(seq,
                    Buffered{c->payload_type, v->timestamp, v->marker,
                             std::vector<std::uint8_t>(v->payload.begin() + 2, v->payload.end())},
                    now);
  }
}

void MediaSession::on_media_packet(std::int64_t seq, Buffered b, Time now) {
  missing_.erase(seq);
  // Numbers below next_ were already delivered or given up. Letting one in again would put stale
  // data in front of the next frame.
  if ((next_ && seq < *next_) || buffer_.count(seq)) {
    return;
  }
  buffer_.emplace(seq, std::move(b));
  deliver(now);
}

// Emits complete frames in sequence order, starting at next_. Each pass either delivers a frame,
// gives up on a gap and jumps to a later frame start, or returns to wait. handle_timeout calls it
// too, because a gap can expire without a new packet coming in.
void MediaSession::deliver(Time now) {
  while (!buffer_.empty()) {
    if (!next_) {
      next_ = buffer_.begin()->first;
    }
    while (!buffer_.empty() && buffer_.begin()->first < *next_) {
      buffer_.erase(buffer_.begin());
    }
    auto it = buffer_.find(*next_);
    // gap is the number that blocks progress: next_ itself if that packet is absent, otherwise the
    // first hole after the run that begins there.
    std::int64_t gap = *next_;
    bool skip = false;
    if (it != buffer_.end()) {
      const MediaCodec* codec = codec_of(it->second.payload_type);
      const VideoCodecKind kind = codec ? codec->kind : VideoCodecKind::H264;
      if (!begins_nal_unit(kind, it->second.payload)) {
        skip = true;  // the frame's start is gone
      } else {
        const std::uint32_t ts = it->second.timestamp;
        std::int64_t s = *next_;
        std::optional<std::int64_t> end;
        for (;; ++s) {
          auto f = buffer_.find(s);
          if (f == buffer_.end()) {
            break;
          }
          // A change of timestamp ends the frame one packet earlier. With 10 and 11 at one
          // timestamp and 12 at another, the end is 11.
          if (f->second.timestamp != ts) {
            end = s - 1;  // a frame without its marker
            break;
          }
          if (f->second.marker) {
            end = s;
            break;
          }
        }
        if (end) {
          std::vector<std::span<const std::uint8_t>> payloads;
          bool key = false;
          for (std::int64_t k = *next_; k <= *end; ++k) {
            const auto& p = buffer_.at(k).payload;
            payloads.emplace_back(p);
            key = key || is_key_payload(kind, p);
          }
          ReceivedFrame frame;
          frame.mid = config_.mid;
          frame.codec = kind;
          frame.payload_type = it->second.payload_type;
          frame.media_time = ts;
          frame.clock_rate = codec ? codec->clock_rate : 90000;
          frame.key = key;
          // The payload spans point into buffer_, so the frame must be put together before its
          // packets are erased.
          const bool ok = depacketize(kind, payloads, frame.data).has_value();
          buffer_.erase(buffer_.find(*next_), buffer_.upper_bound(*end));
          next_ = *end + 1;
          if (ok) {
            // Tells the consumer whether this frame directly follows the last one delivered. It is
            // false for the first frame and after any skip or failed reassembly.
            frame.contiguous = contiguous_;
            contiguous_ = true;
            ++ingress_.frames_received;
            events_.emplace_back(std::move(frame));
          } else {
            contiguous_ = false;
            ++ingress_.frames_dropped;
          }
          continue;
        }
        gap = s;
      }
    }
    if (!skip) {
      // Waiting for `gap`: give it up when it waited too long.
      auto m = missing_.find(gap);
      // A gap absent from missing_ counts as expired, also when it is merely the next packet to
      // come. With 10 and 11 of an unfinished frame buffered, the gap is 12, the search below
      // finds nothing after it, and the function returns with both packets kept.
      const bool expired = m == missing_.end() || now - m->second.first_seen >= config_.repair_wait;
      if (!expired && buffer_.size() < kMaxBuffered) {
        return;
      }
    }
    // Skip to the next frame start after the gap.
    std::optional<std::int64_t> start;
    for (auto q = buffer_.upper_bound(gap); q != buffer_.end(); ++q) {
      const MediaCodec* codec = codec_of(q->second.payload_type);
      const VideoCodecKind kind = codec ? codec->kind : VideoCodecKind::H264;
      if (!begins_nal_unit(kind, q->second.payload)) {
        continue;
      }
      auto prev = buffer_.find(q->first - 1);
      // With the previous packet at hand, its marker or a different timestamp proves that a frame
      // begins at q. Otherwise q is in the middle of a frame and is passed over.
      if (prev != buffer_.end()) {
        if (prev->second.marker || prev->second.timestamp != q->second.timestamp) {
          start = q->first;
          break;
        }
        continue;
      }
      // The packet before is missing: only a key frame is taken as a start.
      auto before = buffer_.lower_bound(*next_);
      const bool other_ts = before != buffer_.end() && before->first < q->first &&
                            before->second.timestamp != q->second.timestamp;
      if (other_ts || is_key_payload(kind, q->second.payload)) {
        start = q->first;
        break;
      }
    }
    if (!start) {
      if (skip || buffer_.size() >= kMaxBuffered) {
        // Nothing usable yet; drop what cannot start a frame.
        if (buffer_.size() >= kMaxBuffered) {
          buffer_.clear();
          next_.reset();
          contiguous_ = false;
          ++ingress_.frames_dropped;
        }
      }
      return;
    }
    // Drops everything before the new start, including its missing entries; otherwise send_nacks
    // would go on asking for packets that on_media_packet now refuses. frames_dropped rises by one
    // per skip, however many frames the gap covered.
    buffer_.erase(buffer_.begin(), buffer_.find(*start));
    for (auto m = missing_.begin(); m != missing_.end() && m->first < *start;) {
      m = missing_.erase(m);
    }
    next_ = *start;
    contiguous_ = false;
    ++ingress_.frames_dropped;
  }
}

void MediaSession::send_rtcp(const std::vector<RtcpPacket>& packets) {
  OutPacket o;
  o.rtcp = true;
  for (const auto& p : packets) {
    write_rtcp(p, o.data);
  }
  out_.push_back(std::move(o));
}

// Asks for missing packets in one NACK, called every 10 ms at most. Each number is tried up to 10
// times, and not after repair_wait, when deliver gives it up as well.
void MediaSession::send_nacks(Time now) {
  if (!remote_ssrc_ || missing_.empty()) {
    return;
  }
  const bool nack = std::any_of(config_.codecs.begin(), config_.codecs.end(),
                                [](const MediaCodec& c) { return c.nack && c.rtx_payload_type; });
  if (!nack) {
    return;
  }
  rtcp::Nack n{config_.ssrc, *remote_ssrc_, {}};
  // Leaves a request a round trip and a quarter to be answered before it is repeated, and at least
  // 20 ms: 125 ms for a round trip of 100 ms, 20 ms for one of 10 ms.
  const auto resend = std::max<std::chrono::microseconds>(rtt_ + rtt_ / 4, 20ms);
  for (auto& [seq, m] : missing_) {
    if (m.retries >= 10 || now - m.first_seen >= config_.repair_wait) {
      continue;
    }
    // Give reordering a moment before the first request.
    if (!m.last_sent && now - m.first_seen < 5ms) {
      continue;
    }
    if (m.last_sent && now - *m.last_sent < resend) {
      continue;
    }
    m.last_sent = now;
    ++m.retries;
    n.sequences.push_back(static_cast<std::uint16_t>(seq));
    // Numbers beyond the first 200 keep their state untouched, so the next call picks them up.
    if (n.sequences.size() >= 200) {
      break;
    }
  }
  if (!n.sequences.empty()) {
    ++ingress_.nacks_sent;
    send_rtcp({n});
  }
}

// Builds one compound packet: a sender report once media has gone out, otherwise a receiver
// report, followed by the CNAME. The block on the remote stream is added when one is known.
void MediaSession::send_reports(Time now) {
  std::vector<RtcpPacket> packets;
  std::vector<ReportBlock> blocks;
  if (remote_ssrc_ && highest_ && base_seq_) {
    ReportBlock b;
    b.ssrc = *remote_ssrc_;
    // With base 100, highest 199 and 95 received, 100 were expected and 5 are lost. Duplicates add
    // to received_, so the loss can be negative; the clamp fits it to the signed 24-bit field.
    const std::int64_t expected = *highest_ - *base_seq_ + 1;
    const std::int64_t lost = expected - static_cast<std::int64_t>(received_);
    b.cumulative_lost =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(lost, -0x800000, 0x7fffff));
    ingress_.cumulative_lost = lost;
    const std::int64_t expected_interval = expected - static_cast<std::int64_t>(expected_prior_);
    const std::int64_t received_interval =
        static_cast<std::int64_t>(received_) - static_cast<std::int64_t>(received_prior_);
    const std::int64_t lost_interval = expected_interval - received_interval;
    expected_prior_ = static_cast<std::uint64_t>(expected);
    received_prior_ = received_;
    // Loss since the previous report in 1/256 units: 5 of 100 gives 1280 / 100 = 12. A total loss
    // would give 256, so it is capped at 255 to fit the byte.
    b.fraction_lost = (expected_interval <= 0 || lost_interval <= 0)
                          ? 0
                          : static_cast<std::uint8_t>(std::min<std::int64_t>(
                                (lost_interval << 8) / expected_interval, 255));
    b.highest_sequence = static_cast<std::uint32_t>(*highest_);
    b.jitter = static_cast<std::uint32_t>(jitter_);
    if (last_sr_at_) {
      b.last_sr = last_sr_;
      // Expressed in 1/65536 s, so half a second becomes 32768. The far end subtracts it to get
      // its round trip.
      b.delay_since_last_sr = static_cast<std::uint32_t>(
          duration_cast<std::chrono::microseconds>(now - *last_sr_at_).count() * 65536 / 1'000'000);
    }
    blocks.push_back(b);
  }
  if (config_.send && egress_.packets_sent > 0) {
    rtcp::SenderReport sr;
    sr.ssrc = config_.ssrc;
    sr.ntp = ntp(now);
    const auto since = last_frame_at_ ? now - *last_frame_at_ : 0ns;
    // Carries the last frame's timestamp forward to now on a 90 kHz clock (10,000 us adds 900), so
    // that the NTP and RTP times in the report name the same instant.
    sr.rtp_timestamp =
        last_rtp_ts_ + static_cast<std::uint32_t>(
                           duration_cast<std::chrono::microseconds>(since).count() * 9 / 100);
    sr.packets = static_cast<std::uint32_t>(egress_.packets_sent);
    sr.octets = static_cast<std::uint32_t>(egress_.bytes_sent);
    sr.reports = std::move(blocks);
    // Remembers when this report left, so that a later report block echoing its NTP time can yield
    // the round trip. Only 16 are kept.
    sr_sent_[compact(sr.ntp)] = now;
    while (sr_sent_.size() > 16) {
      sr_sent_.erase(sr_sent_.begin());
    }
    packets.emplace_back(std::move(sr));
  } else {
    packets.emplace_back(rtcp::ReceiverReport{config_.ssrc, std::move(blocks)});
  }
  packets.emplace_back(rtcp::Sdes{{{config_.ssrc, config_.cname}}});
  send_rtcp(packets);
}

void MediaSession::request_key_frame(Time now) {
  // Stays set while the remote SSRC is unknown; handle_timeout then repeats the call once a packet
  // has revealed it.
  key_request_pending_ = true;
  if (!remote_ssrc_) {
    return;  // sent when the stream's SSRC is known
  }
  const bool pli = std::any_of(config_.codecs.begin(), config_.codecs.end(),
                               [](const MediaCodec& c) { return c.pli; });
  const bool fir = std::any_of(config_.codecs.begin(), config_.codecs.end(),
                               [](const MediaCodec& c) { return c.fir; });
  if (pli) {
    send_rtcp({rtcp::Pli{config_.ssrc, *remote_ssrc_}});
  } else if (fir) {
    // Each new request takes a new number, by which the far end tells it from a repeat of the last
    // one.
    send_rtcp({rtcp::Fir{config_.ssrc, {{*remote_ssrc_, fir_seq_++}}}});
  }
  ++ingress_.key_frame_requests_sent;
  key_request_pending_ = false;
  (void)now;
}

void MediaSession::handle_rtcp(std::span<const std::uint8_t> data, Time now) {
  auto packets = read_rtcp(data);
  if (!packets) {
    return;
  }
  auto on_block = [&](const ReportBlock& b) {
    if (b.ssrc != config_.ssrc) {
      return;
    }
    egress_.report_received = true;
    egress_.extended_highest_sequence = b.highest_sequence;
    egress_.cumulative_lost = b.cumulative_lost;
    egress_.fraction_lost = b.fraction_lost / 256.0;
    egress_.jitter = b.jitter;
    if (b.last_sr != 0) {
      auto it = sr_sent_.find(b.last_sr);
      if (it != sr_sent_.end()) {
        const auto delay = std::chrono::microseconds(
            static_cast<std::int64_t>(b.delay_since_last_sr) * 1'000'000 / 65536);
        // Time since our report left, less the time the far end held it. An echo after 80 ms with
        // a delay of 1966 units (about 30 ms) gives about 50 ms. A negative result, possible
        // through rounding or a wrong delay, is ignored.
        const auto rtt = duration_cast<std::chrono::microseconds>(now - it->second) - delay;
        if (rtt >= 0us) {
          set_rtt(rtt);
          egress_.rtt = rtt;
        }
      }
    }
  };
  for (const auto& p : *packets) {
    if (const auto* sr = std::get_if<rtcp::SenderReport>(&p)) {
      if (remote_ssrc_ && sr->ssrc == *remote_ssrc_) {
        last_sr_ = compact(sr->ntp);
        last_sr_at_ = now;
      }
      for (const auto& b : sr->reports) {
        on_block(b);
      }
    } else if (const auto* rr = std::get_if<rtcp::ReceiverReport>(&p)) {
      for (const auto& b : rr->reports) {
        on_block(b);
      }
    } else if (const auto* nack = std::get_if<rtcp::Nack>(&p)) {
      if (nack->media_ssrc == config_.ssrc) {
        for (auto s : nack->sequences) {
          retransmit(s, now);
        }
      }
    } else if (const auto* pli = std::get_if<rtcp::Pli>(&p)) {
      // A PLI with media SSRC 0 is also taken as meant for this stream.
      if (config_.send && (pli->media_ssrc == config_.ssrc || pli->media_ssrc == 0)) {
        ++egress_.key_frame_requests;
        events_.emplace_back(KeyFrameRequest{config_.mid, false});
      }
    } else if (const auto* fir = std::get_if<rtcp::Fir>(&p)) {
      for (const auto& [ssrc, seq] : fir->entries) {
        // A FIR may be repeated with the same number, so only a changed number raises a new event.
        if (config_.send && ssrc == config_.ssrc && last_fir_seq_ != seq) {
          last_fir_seq_ = seq;
          ++egress_.key_frame_requests;
          events_.emplace_back(KeyFrameRequest{config_.mid, true});
        }
      }
    } else if (const auto* fb = std::get_if<rtcp::TransportFeedback>(&p)) {
      if (config_.send) {
        estimator_.on_feedback(*fb, now);
      }
    }
  }
  drain_estimator();
  pump(now);
}

void MediaSession::drain_estimator() {
  while (auto u = estimator_.poll_update()) {
    events_.emplace_back(*u);
  }
}

void MediaSession::set_rtt(std::chrono::microseconds rtt) {
  rtt_ = rtt;
  estimator_.on_rtt(rtt);
}

// Runs whatever is due and sets the next times from now, not from the old deadline, so a late call
// does not set off a burst of catch-up work.
void MediaSession::handle_timeout(Time now) {
  if (config_.receive) {
    if (now >= next_feedback_) {
      next_feedback_ = now + FeedbackGenerator::kInterval;
      if (remote_ssrc_) {
        // One build may not cover all recorded arrivals, so it repeats until nothing is left.
        while (auto f = feedback_.build(config_.ssrc, *remote_ssrc_)) {
          send_rtcp({*f});
        }
      }
    }
    if (now >= next_nack_) {
      next_nack_ = now + 10ms;
      send_nacks(now);
      deliver(now);
    }
    if (key_request_pending_ && remote_ssrc_) {
      request_key_frame(now);
    }
  }
  if (now >= next_rtcp_) {
    next_rtcp_ = now + config_.rtcp_interval;
    if (remote_ssrc_ || egress_.packets_sent > 0) {
      send_reports(now);
    }
  }
  pump(now);
  drain_estimator();
}

// Returns the earliest deadline that has work behind it; feedback and NACK times count only while
// there is something to send or repair, which spares idle wakeups. The time may lie in the past,
// since next_nack_ moves on only in handle_timeout.
std::optional<Time> MediaSession::next_timeout() const {
  std::optional<Time> t = next_rtcp_;
  auto take = [&](std::optional<Time> x) {
    if (x && (!t || *x < *t)) {
      t = x;
    }
  };
  if (config_.receive && remote_ssrc_) {
    if (feedback_.has_pending()) {
      take(next_feedback_);
    }
    if (!missing_.empty() || !buffer_.empty()) {
      take(next_nack_);
    }
  }
  if (config_.send) {
    take(pacer_.next_send(Time{}));
    if (probe_) {
      take(pacer_.next_free());
    } else if (!history_order_.empty()) {
      if (auto p = estimator_.next_probe_at()) {
        take(*p);
      }
    }
    if (padding_) {
      take(pad_next_);
    }
  }
  return t;
}

std::optional<OutPacket> MediaSession::poll_packet() {
  if (out_.empty()) {
    return std::nullopt;
  }
  OutPacket p = std::move(out_.front());
  out_.pop_front();
  return p;
}

std::optional<MediaEvent> MediaSession::poll_event() {
  if (events_.empty()) {
    return std::nullopt;
  }
  MediaEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

// Pumps at once, because a higher target can call for padding before the next timeout.
void MediaSession::set_desired_bitrate(std::uint64_t bitrate, Time now) {
  estimator_.set_desired(bitrate, now);
  pump(now);
}

// Drains the estimator first, so its updates reach events_ before any packet is sent at the new
// rate.
void MediaSession::restart_estimate(std::uint64_t bitrate, Time now) {
  estimator_.restart(bitrate, now);
  drain_estimator();
  pump(now);
}

}  // namespace ostrel::rtc::media
