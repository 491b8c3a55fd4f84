#pragma once

// The WebRTC stack of one peer connection, without sockets, threads or
// clocks of its own (see README.md in this library's folder):
//
//   caller feeds:  handle_datagram(bytes, source, local, now), handle_timeout(now)
//   caller polls:  poll_error(), next_timeout(), poll_transmit(), poll_event()
//                  (or poll_output(), which answers them in the pump's order)
//
// One stack is used by one thread at a time; different stacks may be used
// from different threads at once (their SCTP layer shares one process-wide
// core that locks itself).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/rtc/address.hpp"
#include "ostrel/rtc/candidate.hpp"
#include "ostrel/rtc/certificate.hpp"
#include "ostrel/rtc/media/types.hpp"
#include "ostrel/rtc/sdp.hpp"

namespace ostrel::rtc {

using Time = base::MonoTime;

enum class RtcError : std::uint8_t {
  InvalidArgument,  // a bad credential, candidate, label or message
  InvalidState,     // the call does not fit the negotiation state
  Description,      // a session description could not be read or applied
  Limits,           // the description would break its size or candidate limits
  Ice,              // ICE failed (no pair works)
  Dtls,             // the DTLS handshake failed, or a fatal alert
  Fingerprint,      // the remote certificate does not match the description
  Sctp,             // the SCTP association failed
  Closed,           // the stack, or the channel, is closed
  Resources,        // out of memory or random bytes
};
std::string_view display_text(RtcError e);

enum class Role : std::uint8_t { Offerer, Answerer };  // the offerer controls ICE

struct IceCredentials {
  std::string ufrag;  // 32 lower-case hexadecimal characters
  std::string pwd;    // 64 lower-case hexadecimal characters
};
// Two strings from 16 and 32 random bytes; nullopt when `random` fails.
std::optional<IceCredentials> make_ice_credentials(base::Random& random);

// A video codec the stack offers or accepts (payload types as offered).
struct VideoCodec {
  std::uint8_t payload_type = 96;
  std::optional<std::uint8_t> rtx_payload_type;
  std::string name = "H264";
  std::uint32_t clock_rate = 90000;
  std::string fmtp;
  bool operator==(const VideoCodec&) const = default;
};

struct StackConfig {
  Role role = Role::Offerer;
  IceCredentials ice;
  std::shared_ptr<const Certificate> certificate;
  // SCTP receive buffer (the association's advertised window).
  std::size_t sctp_receive_buffer = 131'072;
  // Per-channel bound of bytes waiting in the stack's own queue; a write that
  // would pass it is not taken.
  std::size_t channel_queue_limit = 32 * 1024 * 1024;
  std::chrono::milliseconds stats_interval{500};
  // Video codecs in order of preference: offered by the offerer, the limit of
  // what the answerer accepts.
  std::vector<VideoCodec> video_codecs;
  // The bandwidth estimator's start (bit/s); also its first desired bit rate.
  std::uint64_t initial_estimate = 3'466'667;
  // Called from another thread's call into its own stack when this stack got
  // output without being called (the shared SCTP timers ran for it). May be
  // empty; a caller that polls at next_timeout() anyway needs none.
  std::function<void()> wake;
};

using ChannelId = std::uint16_t;  // a handle, fixed at creation

enum class Reliability : std::uint8_t { Reliable, MaxRetransmits, MaxLifetime };

struct ChannelInit {
  std::string label;
  std::string protocol;
  bool ordered = true;
  Reliability reliability = Reliability::Reliable;
  std::uint16_t reliability_value = 0;  // retransmissions or lifetime in ms
};

enum class ChannelState : std::uint8_t { Connecting, Open, Closing, Closed };

struct ChannelSettings {
  ChannelId id = 0;
  std::string label;
  std::string protocol;
  bool ordered = true;
  Reliability reliability = Reliability::Reliable;
  std::uint16_t reliability_value = 0;
  std::optional<std::uint16_t> stream;  // SCTP stream id, once the DTLS role is known
  bool local = true;                    // opened by this side
  ChannelState state = ChannelState::Connecting;
};

enum class MessageKind : std::uint8_t { Binary, Text };
enum class WriteResult : std::uint8_t { Taken, NotTaken };

enum class IceState : std::uint8_t { New, Checking, Connected, Disconnected, Failed, Closed };
std::string_view ice_state_name(IceState s);

struct SelectedPair {
  Candidate local;
  Candidate remote;
  bool operator==(const SelectedPair&) const = default;
};

struct Stats {
  Time at{};
  IceState ice_state = IceState::New;
  std::optional<SelectedPair> selected;
  std::optional<std::chrono::microseconds> rtt;  // of the selected pair's last check
  std::uint64_t datagrams_sent = 0;
  std::uint64_t datagrams_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t messages_sent = 0;
  std::uint64_t messages_received = 0;
  std::size_t channels_open = 0;
  // Media: the sender-side estimate (once video flows) and the video
  // section's send and receive sides.
  std::optional<std::uint64_t> estimate;
  std::vector<media::EgressStats> egress;
  std::vector<media::IngressStats> ingress;
};

// The video section after negotiation: its mid and the payload types both
// sides agreed on, with their parameters.
struct NegotiatedCodec {
  VideoCodec codec;
  std::vector<std::string> rtcp_fb;
};
struct MediaInfo {
  std::string mid;
  Direction local_direction = Direction::RecvOnly;
  std::vector<NegotiatedCodec> codecs;
};

// SRTP keying material from the DTLS exporter (RFC 5764), for the media layer.
struct SrtpKeys {
  std::uint16_t profile = 0;  // SRTP protection profile id (1 = AES_CM_128_HMAC_SHA1_80)
  std::vector<std::uint8_t> local_key_salt;
  std::vector<std::uint8_t> remote_key_salt;
};

namespace event {
struct IceStateChanged {
  IceState state;
};
struct SelectedPairChanged {
  SelectedPair pair;
};
// DTLS is up; remote_fingerprint() is set.
struct Connected {};
struct ChannelOpen {
  ChannelId id;
};
struct ChannelMessage {
  ChannelId id;
  MessageKind kind;
  std::vector<std::uint8_t> data;
};
struct ChannelClosed {
  ChannelId id;
};
// The remote description added a media section the stack negotiated.
struct MediaAdded {
  MediaInfo media;
};
struct StatsReport {
  Stats stats;
};
// A complete access unit of the incoming video track (Annex B) with its
// codec, payload type, mid, media time, clock rate and contiguity flag.
struct VideoFrame {
  media::ReceivedFrame frame;
};
// The remote receiver asked for a key frame on our outgoing video.
struct KeyFrameRequested {
  std::string mid;
  bool fir = false;
};
// The transport-wide send estimate. `probe` is set when the value was
// measured: a probe cluster's result or a cut of the estimate (README.md).
struct BandwidthEstimate {
  std::uint64_t bitrate = 0;
  bool probe = false;
  bool loss_based = false;
};
// The connection ended: the remote side closed DTLS, sent an alert, or close() ran.
struct Closed {
  std::optional<RtcError> reason;  // none for an orderly close
};
}  // namespace event

using Event = std::variant<event::IceStateChanged, event::SelectedPairChanged, event::Connected,
                           event::ChannelOpen, event::ChannelMessage, event::ChannelClosed,
                           event::MediaAdded, event::StatsReport, event::Closed, event::VideoFrame,
                           event::KeyFrameRequested, event::BandwidthEstimate>;

// A datagram to send: from `local` (a local candidate's base: the UDP socket
// or, for a relay base, through the TURN client) to `remote`.
struct Transmit {
  SocketAddress local;
  SocketAddress remote;
  std::vector<std::uint8_t> data;
};

// What handle_datagram made of a datagram.
enum class DatagramResult : std::uint8_t {
  Accepted,      // it belongs to this connection and was handled
  NotOurs,       // STUN/DTLS/RTP that belongs to no pair or credentials of this connection
  Unrecognised,  // no protocol the stack knows (RFC 7983 first-byte ranges)
};

// The first-byte classes of RFC 7983.
enum class PacketClass : std::uint8_t { Stun, Dtls, Rtp, Unknown };
PacketClass classify_packet(std::span<const std::uint8_t> data);

// The pump's view: one output at a time, errors first, the time-out last
// (a Timeout means: nothing more now; call handle_timeout at this instant).
struct Timeout {
  Time at;
};
using Output = std::variant<RtcError, Transmit, Event, Timeout>;

class Stack {
 public:
  virtual ~Stack() = default;

  // Configuration before the description that carries it.
  // Candidates in the order host, server-reflexive (base = the address of
  // an added host candidate), relay (base = the local address of the relay
  // socket; written as raddr/rport, while datagrams of relay pairs name the
  // relayed address itself as their local address, in Transmit and in
  // handle_datagram); UDP over IPv4 only, at most 8; a candidate that cannot
  // be used is refused with InvalidArgument.
  virtual expected<void, RtcError> add_local_candidate(const Candidate& c) = 0;
  virtual expected<ChannelId, RtcError> create_channel(const ChannelInit& init) = 0;
  // Adds the receive-only video section (offerer only, before the offer);
  // returns its mid.
  virtual expected<std::string, RtcError> add_video_receiver() = 0;

  // Offer/answer. The offer is kept pending until accept_answer.
  virtual expected<std::string, RtcError> create_offer() = 0;
  virtual expected<std::string, RtcError> accept_offer(std::string_view offer, Time now) = 0;
  virtual expected<void, RtcError> accept_answer(std::string_view answer, Time now) = 0;
  virtual std::optional<MediaInfo> media() const = 0;

  // Input.
  virtual expected<DatagramResult, RtcError> handle_datagram(std::span<const std::uint8_t> data,
                                                             SocketAddress source,
                                                             SocketAddress local, Time now) = 0;
  virtual void handle_timeout(Time now) = 0;
  // The current time when nothing else gave it: the timers that a
  // following write, channel open or close starts (the data channels'
  // retransmission and delayed acknowledgement) count from it instead of
  // from the last call. Runs only what is due; outputs follow as after any
  // call. Optional for a caller that calls the others often.
  virtual void handle_time(Time now) { (void)now; }

  // Output.
  virtual std::optional<RtcError> poll_error() = 0;
  virtual std::optional<Time> next_timeout() const = 0;
  virtual std::optional<Transmit> poll_transmit() = 0;
  // Optional: hands a sent Transmit's buffer back, so that a later datagram
  // reuses it instead of allocating (the stack keeps a bounded number).
  virtual void recycle(std::vector<std::uint8_t>&& buffer) { (void)buffer; }
  virtual std::optional<Event> poll_event() = 0;
  // Error, then transmits, then events, then the time-out (none when the
  // stack is closed and has nothing more).
  std::optional<Output> poll_output();

  // Channels.
  virtual expected<WriteResult, RtcError> write(ChannelId id, std::span<const std::uint8_t> data,
                                                MessageKind kind = MessageKind::Binary) = 0;
  virtual std::optional<ChannelSettings> channel(ChannelId id) const = 0;
  // Bytes accepted by write() and not yet handed to the association.
  virtual std::optional<std::size_t> buffered_amount(ChannelId id) const = 0;
  virtual expected<void, RtcError> close_channel(ChannelId id) = 0;
  virtual std::vector<ChannelId> channels() const = 0;

  // Security.
  virtual const Fingerprint& local_fingerprint() const = 0;
  virtual std::optional<Fingerprint> remote_fingerprint() const = 0;
  virtual std::optional<SrtpKeys> srtp_keys() const = 0;

  // Video (defaults for stand-ins without media).
  // One Annex-B access unit on the video section `mid` with payload type
  // `payload_type`, its capture instant on the wall clock and its 90 kHz
  // media time. NotTaken when the pacer holds more than it can send soon.
  virtual expected<WriteResult, RtcError> write_video(std::string_view mid,
                                                      std::uint8_t payload_type,
                                                      std::span<const std::uint8_t> access_unit,
                                                      base::WallTime wall, std::uint32_t media_time,
                                                      Time now) {
    (void)mid, (void)payload_type, (void)access_unit, (void)wall, (void)media_time, (void)now;
    return make_unexpected(RtcError::InvalidState);
  }
  // Asks the remote sender of `mid` for a key frame (PLI, or FIR).
  virtual expected<void, RtcError> request_key_frame(std::string_view mid, Time now) {
    (void)mid, (void)now;
    return make_unexpected(RtcError::InvalidState);
  }
  // The estimator's desired bit rate: probing and padding go up to it.
  virtual void set_desired_bitrate(std::uint64_t bitrate, Time now) { (void)bitrate, (void)now; }
  // Starts the estimator over at `bitrate` (a new path).
  virtual void restart_estimate(std::uint64_t bitrate, Time now) { (void)bitrate, (void)now; }
  // The send queue of the video stream of `mid`.
  virtual std::optional<media::PacerSnapshot> pacer_snapshot(std::string_view mid) const {
    (void)mid;
    return std::nullopt;
  }

  virtual Stats stats() const = 0;
  // Ends the connection (close_notify to the peer); a Closed event follows.
  virtual void close(Time now) = 0;
};

expected<std::unique_ptr<Stack>, RtcError> make_stack(StackConfig config, base::Random& random);

// The largest message a channel carries.
inline constexpr std::size_t kMaxMessageSize = 65'536;
inline constexpr std::size_t kMaxCandidates = 8;
inline constexpr std::size_t kMaxDescriptionSize = 8'192;

}  // namespace ostrel::rtc
