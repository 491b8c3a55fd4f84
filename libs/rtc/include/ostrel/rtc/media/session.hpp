#pragma once

// The RTP session of the one video section, without sockets or clocks: the
// stack hands it unprotected RTP and RTCP with the time, and takes the plain
// packets it wants to send (the stack protects them with SRTP).
//
// Send side: packetizer, send history, RTX on NACK, pacer, transport-wide
// sequence numbers, estimator with probing and padding, SR + SDES.
// Receive side: reorder buffer, NACK generation, access-unit assembly with the
// contiguity flag, transport-wide feedback, RR + SDES, PLI/FIR.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/rtc/media/congestion.hpp"
#include "ostrel/rtc/media/rtp.hpp"
#include "ostrel/rtc/media/types.hpp"

namespace ostrel::rtc::media {

struct MediaCodec {
  std::uint8_t payload_type = 96;
  std::optional<std::uint8_t> rtx_payload_type;
  VideoCodecKind kind = VideoCodecKind::H264;
  std::uint32_t clock_rate = 90000;
  bool nack = true;
  bool pli = true;
  bool fir = true;
};

struct MediaConfig {
  std::string mid;
  bool send = false;
  bool receive = false;
  std::vector<MediaCodec> codecs;
  std::uint32_t ssrc = 1;      // our media SSRC (also the reporter of our RTCP)
  std::uint32_t rtx_ssrc = 2;  // our RTX SSRC
  std::uint16_t first_sequence = 0;
  std::string cname = "ostrel";
  // Header extension ids (none: not sent).
  std::optional<std::uint8_t> mid_extension;
  std::optional<std::uint8_t> transport_cc_extension;
  std::optional<std::uint8_t> playout_delay_extension;
  std::uint64_t initial_bitrate = Estimator::kInitialBitrate;
  // RTP payload bound (room for the header, its extensions, SRTP and RTX).
  std::size_t max_payload = 1100;
  std::size_t history_packets = 8192;
  // The receiver gives a missing packet up after this long.
  std::chrono::milliseconds repair_wait{1000};
  // A write is not taken while this much waits in the pacer.
  std::chrono::milliseconds max_queue_delay{2000};
  std::chrono::milliseconds rtcp_interval{1000};
};

using MediaEvent = std::variant<ReceivedFrame, KeyFrameRequest, EstimateUpdate>;

struct OutPacket {
  bool rtcp = false;
  std::vector<std::uint8_t> data;
};

class MediaSession {
 public:
  MediaSession(MediaConfig config, Time now);

  const MediaConfig& config() const { return config_; }

  // One Annex-B access unit. `wall` is the capture instant on the wall clock
  // (for the sender report), `media_time` the 90 kHz RTP timestamp.
  expected<SendResult, MediaError> send_frame(std::uint8_t payload_type,
                                              std::span<const std::uint8_t> access_unit,
                                              base::WallTime wall, std::uint32_t media_time,
                                              Time now);
  void handle_rtp(std::span<const std::uint8_t> packet, Time now);
  void handle_rtcp(std::span<const std::uint8_t> packet, Time now);
  void handle_timeout(Time now);
  std::optional<Time> next_timeout() const;

  std::optional<OutPacket> poll_packet();
  std::optional<MediaEvent> poll_event();

  // Asks the remote sender for a key frame (PLI, or FIR when only that is negotiated).
  void request_key_frame(Time now);
  void set_desired_bitrate(std::uint64_t bitrate, Time now);
  void restart_estimate(std::uint64_t bitrate, Time now);
  std::uint64_t estimate() const { return estimator_.estimate(); }
  void set_rtt(std::chrono::microseconds rtt);

  PacerSnapshot pacer_snapshot() const { return pacer_.snapshot(); }
  EgressStats egress() const { return egress_; }
  IngressStats ingress() const { return ingress_; }

 private:
  struct Stored {
    bool marker;
    std::uint32_t timestamp;
    std::uint8_t payload_type;
    std::vector<std::uint8_t> payload;
    Time sent{};                 // first queued
    std::optional<Time> resent;  // a NACK is answered once per round trip
    bool repair_queued = false;  // its copy waits in the pacer
  };
  struct Buffered {
    std::uint8_t payload_type;
    std::uint32_t timestamp;
    bool marker;
    std::vector<std::uint8_t> payload;
  };
  struct Missing {
    Time first_seen;
    std::optional<Time> last_sent;
    int retries = 0;
  };

  const MediaCodec* codec_of(std::uint8_t pt) const;
  const MediaCodec* codec_of_rtx(std::uint8_t pt) const;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> extensions(bool first) const;
  void pump(Time now);
  void send_paced(std::vector<std::uint8_t> packet, bool retransmission, int cluster, Time now);
  bool send_padding(int cluster, Time now);
  void retransmit(std::uint16_t seq, Time now);
  // An RTX copy of the stored packet `seq` (takes the next RTX sequence number).
  std::vector<std::uint8_t> rtx_copy(std::uint16_t seq, const Stored& stored,
                                     std::uint8_t rtx_payload_type);
  void on_media_packet(std::int64_t seq, Buffered b, Time now);
  void deliver(Time now);
  void send_nacks(Time now);
  void send_reports(Time now);
  void send_rtcp(const std::vector<RtcpPacket>& packets);
  std::uint64_t ntp(Time now) const;
  void drain_estimator();

  MediaConfig config_;
  std::deque<OutPacket> out_;
  std::deque<MediaEvent> events_;

  // Send side.
  std::uint16_t seq_;
  std::uint16_t rtx_seq_;
  std::uint16_t transport_seq_ = 1;
  std::map<std::uint16_t, Stored> history_;
  std::deque<std::uint16_t> history_order_;
  Pacer pacer_;
  Estimator estimator_;
  std::optional<ProbeCluster> probe_;
  std::size_t probe_bytes_ = 0, probe_packets_ = 0;
  Time pad_next_{};
  bool padding_ = false;  // padding waits for pad_next_
  std::deque<std::pair<Time, std::size_t>> media_window_;
  std::uint32_t last_rtp_ts_ = 0;
  std::optional<Time> last_frame_at_;
  std::optional<std::chrono::nanoseconds> wall_offset_;  // wall - mono, fixed at the first frame
  std::size_t padding_cursor_ = 0;
  EgressStats egress_;
  std::map<std::uint32_t, Time> sr_sent_;  // compact NTP of our SRs
  std::optional<std::uint8_t> last_fir_seq_;

  // Receive side.
  std::optional<std::uint32_t> remote_ssrc_;
  std::optional<std::uint32_t> remote_rtx_ssrc_;
  SequenceUnwrapper unwrap_;
  std::map<std::int64_t, Buffered> buffer_;
  std::map<std::int64_t, Missing> missing_;
  std::optional<std::int64_t> next_;
  std::optional<std::int64_t> highest_;
  std::optional<std::int64_t> base_seq_;
  bool contiguous_ = true;
  std::uint64_t received_ = 0;
  std::uint64_t expected_prior_ = 0, received_prior_ = 0;
  double jitter_ = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> last_transit_;  // arrival us, ts
  std::uint32_t last_sr_ = 0;
  std::optional<Time> last_sr_at_;
  bool key_request_pending_ = false;
  std::uint8_t fir_seq_ = 0;
  FeedbackGenerator feedback_;
  Time next_feedback_{};
  Time next_nack_{};
  Time next_rtcp_{};
  IngressStats ingress_;
  std::chrono::microseconds rtt_{100'000};
};

}  // namespace ostrel::rtc::media
