/*
 * Runs one peer connection without doing any I/O or reading a clock: the caller hands in datagrams
 * and the current time, then polls for errors, datagrams to send, events and the next deadline.
 * make_stack checks the configuration, and the offer/answer calls then give the ICE agent, DTLS,
 * SCTP and an optional video session their remote parameters. Incoming data goes through ICE or
 * DTLS and on to SCTP or media, and process() moves what the layers produced into the shared
 * transmit and event queues. Candidates must be added before the local description is written,
 * because that text carries them. DTLS output needs a path from ICE, while SCTP and media start
 * only after the DTLS handshake has matched the signalled fingerprint.
 */
#include "ostrel/rtc/stack.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "codec_match.hpp"
#include "dtls_transport.hpp"
#include "ice_agent.hpp"
#include "media/stack_media.hpp"
#include "ostrel/rtc/stun.hpp"
#include "sctp_transport.hpp"
#include "text.hpp"

namespace ostrel::rtc {

std::string_view display_text(RtcError e) {
  switch (e) {
    case RtcError::InvalidArgument:
      return "invalid argument";
    case RtcError::InvalidState:
      return "not possible in this state";
    case RtcError::Description:
      return "session description refused";
    case RtcError::Limits:
      return "session description too large";
    case RtcError::Ice:
      return "ICE failed";
    case RtcError::Dtls:
      return "DTLS failed";
    case RtcError::Fingerprint:
      return "remote certificate does not match its fingerprint";
    case RtcError::Sctp:
      return "SCTP association failed";
    case RtcError::Closed:
      return "closed";
    case RtcError::Resources:
      return "out of resources";
  }
  // Reached only when e holds a value that none of the cases names.
  return "error";
}

std::string_view ice_state_name(IceState s) {
  switch (s) {
    case IceState::New:
      return "new";
    case IceState::Checking:
      return "checking";
    case IceState::Connected:
      return "connected";
    case IceState::Disconnected:
      return "disconnected";
    case IceState::Failed:
      return "failed";
    case IceState::Closed:
      return "closed";
  }
  return "new";
}

// Writes 48 random bytes as two hex characters each: the first 16 give a ufrag of 32 characters,
// the other 32 a pwd of 64. These are the lengths, and the lower-case alphabet, that make_stack
// insists on. A byte 0xA7 becomes "a7". If the random source fails there are no credentials at
// all, not partly random ones.
std::optional<IceCredentials> make_ice_credentials(base::Random& random) {
  std::uint8_t bytes[48];
  if (!random.fill(bytes)) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  IceCredentials c;
  for (int i = 0; i < 48; ++i) {
    std::string& s = i < 16 ? c.ufrag : c.pwd;
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 15];
  }
  return c;
}

// Tells the protocols sharing one socket apart by the first byte alone. A DTLS handshake record
// starts with 22 and falls in 20 to 63; an RTP or RTCP packet has version 2 in its top two bits,
// so it starts with 128 to 191. The rest of the packet is not checked here, so each layer must
// still validate what it receives.
PacketClass classify_packet(std::span<const std::uint8_t> data) {
  if (data.empty()) {
    return PacketClass::Unknown;
  }
  const std::uint8_t b = data[0];
  if (b <= 3) {
    return PacketClass::Stun;
  }
  if (b >= 20 && b <= 63) {
    return PacketClass::Dtls;
  }
  if (b >= 128 && b <= 191) {
    return PacketClass::Rtp;
  }
  return PacketClass::Unknown;
}

// Hands out one item per call in a fixed rank, so a Timeout result means that no error, datagram
// or event is waiting, and nullopt means that there is no deadline either. A caller should
// therefore keep polling until it gets one of those two before it sleeps.
std::optional<Output> Stack::poll_output() {
  if (auto e = poll_error()) {
    return Output{*e};
  }
  if (auto t = poll_transmit()) {
    return Output{std::move(*t)};
  }
  if (auto ev = poll_event()) {
    return Output{std::move(*ev)};
  }
  if (auto t = next_timeout()) {
    return Output{Timeout{*t}};
  }
  return std::nullopt;
}

namespace {

// Serves two purposes: the offer lists all of these for each main codec, and an answer uses the
// list as a filter, so feedback types in the offer that are not here are left out.
const std::vector<std::string> kVideoFeedback = {"goog-remb", "transport-cc", "ccm fir", "nack",
                                                 "nack pli"};

// Holds a single connection from construction to close. It is not reused: once remote_ is set, a
// second offer or answer is refused.
class RtcStack final : public Stack {
 public:
  RtcStack(StackConfig config, base::Random& random, std::uint64_t tie_breaker)
      : config_(std::move(config)),
        random_(random),
        ice_(config_.role == Role::Offerer, config_.ice, tie_breaker, random),
        sctp_(SctpTransport::Options{config_.sctp_receive_buffer, config_.channel_queue_limit,
                                     config_.wake, [this](std::span<const std::uint8_t> packet) {
                                       // There is no DTLS transport before a remote description is
                                       // applied; an SCTP packet produced that early is dropped
                                       // here.
                                       if (dtls_) {
                                         dtls_->write(packet);
                                       }
                                     }}) {
    // The SDP session id is built from 8 bytes, most significant first, with the top bit cleared
    // so that it fits a signed 64-bit number: eight 0xFF bytes give 9223372036854775807. If no
    // random bytes can be had, the id is 1.
    std::uint8_t id[8];
    std::uint64_t session = 1;
    if (random_.fill(id)) {
      session = 0;
      for (auto b : id) {
        session = (session << 8) | b;
      }
      session &= 0x7FFFFFFFFFFFFFFFull;
    }
    session_id_ = std::to_string(session);
  }

  // The destructor body runs before any member is destroyed, and dtls_ would be destroyed before
  // sctp_. Closing here means that a packet sent on close still finds dtls_ intact in the callback
  // above.
  ~RtcStack() override { sctp_.close(); }

  // --- configuration -------------------------------------------------------

  expected<void, RtcError> add_local_candidate(const Candidate& c) override {
    if (closed_) {
      return make_unexpected(RtcError::Closed);
    }
    // fill_transport has already copied the candidate list into the description text, so a later
    // candidate would be unknown to the peer.
    if (local_description_sent_) {
      return make_unexpected(RtcError::InvalidState);
    }
    // Both the address and the base need a real IP and port, even for a relay candidate whose base
    // is replaced further down. Peer-reflexive candidates are not accepted from the caller.
    if (ice_.locals().size() >= kMaxCandidates || c.component != 1 ||
        c.type == CandidateType::PeerReflexive || c.address.is_unspecified() ||
        c.address.port == 0 || c.base.is_unspecified() || c.base.port == 0) {
      return make_unexpected(RtcError::InvalidArgument);
    }
    // The order host, server-reflexive, relay; a host candidate is its own base.
    const auto rank = [](CandidateType t) {
      return t == CandidateType::Host ? 0 : t == CandidateType::ServerReflexive ? 1 : 2;
    };
    // Comparing with the last entry is enough, because this check keeps the whole list sorted by
    // rank. After a relay candidate (2), for example, a host candidate (0) is refused, while a
    // second relay is still fine.
    if (!ice_.locals().empty() && rank(ice_.locals().back().type) > rank(c.type)) {
      return make_unexpected(RtcError::InvalidArgument);
    }
    if (c.type == CandidateType::Host && c.base != c.address) {
      return make_unexpected(RtcError::InvalidArgument);
    }
    // A server-reflexive candidate leaves from a host candidate's socket.
    if (c.type == CandidateType::ServerReflexive) {
      // The host candidate must therefore have been added earlier, which the ordering rule above
      // makes possible.
      const bool has_base = std::any_of(
          ice_.locals().begin(), ice_.locals().end(),
          [&](const auto& l) { return l.type == CandidateType::Host && l.address == c.base; });
      if (!has_base || c.address == c.base) {
        return make_unexpected(RtcError::InvalidArgument);
      }
    }
    // Only the same address with the same type is a duplicate; the same address under another type
    // passes.
    for (const auto& l : ice_.locals()) {
      if (l.address == c.address && l.type == c.type) {
        return make_unexpected(RtcError::InvalidArgument);
      }
    }
    Candidate stored = c;
    if (stored.priority == 0) {
      // A priority of 0 means "choose one". The local preference falls with the position in the
      // list, 65535 for the first candidate and 65533 for the third, so among candidates of one
      // type the caller's order becomes the order of preference.
      const auto n = static_cast<std::uint16_t>(65535 - ice_.locals().size());
      stored.priority = candidate_priority(c.type, n, 1);
    }
    if (stored.foundation.empty()) {
      // The default foundation is the position counted from 1, so the third candidate gets "3" and
      // two defaulted candidates never share one.
      stored.foundation = std::to_string(ice_.locals().size() + 1);
    }
    // This must come before the relay step below, which overwrites base: the related address is
    // taken from the base as the caller gave it.
    if (stored.type != CandidateType::Host && !stored.related) {
      stored.related = stored.base;
    }
    if (stored.type == CandidateType::Relay) {
      // Relayed datagrams go through the caller's TURN client, which knows
      // them by the relayed address: that is their local address both ways.
      stored.base = stored.address;
    }
    ice_.add_local(stored);
    return {};
  }

  expected<ChannelId, RtcError> create_channel(const ChannelInit& init) override {
    if (closed_) {
      return make_unexpected(RtcError::Closed);
    }
    return sctp_.create_channel(init);
  }

  // Works once, and only before the offer is written. The mid is "1" because the data section of
  // the offer always uses "0"; accept_answer later looks for the video section under this mid.
  expected<std::string, RtcError> add_video_receiver() override {
    if (config_.role != Role::Offerer || local_description_sent_ || video_mid_ ||
        config_.video_codecs.empty()) {
      return make_unexpected(RtcError::InvalidState);
    }
    video_mid_ = "1";
    return *video_mid_;
  }

  // --- offer / answer ------------------------------------------------------

  MediaSection data_section(std::string mid) const {
    MediaSection m;
    m.kind = "application";
    // Port 9 is the customary placeholder when the real addresses travel as candidates. What
    // matters to the code here is that it is not 0, since fill_transport and read_remote take port
    // 0 as a refused section.
    m.port = 9;
    m.protocol = "UDP/DTLS/SCTP";
    m.formats = {"webrtc-datachannel"};
    m.mid = std::move(mid);
    m.sctp_port = SctpTransport::kDefaultPort;
    m.max_message_size = 262'144;
    return m;
  }

  // All accepted sections share one transport, so they get the same credentials, fingerprint and
  // setup role. The candidates are written once, in the first section that is not refused: if
  // video comes first with port 0 and data second, the data section carries them.
  void fill_transport(SessionDescription& d, Setup setup) const {
    for (auto& m : d.media) {
      if (m.port == 0) {
        continue;
      }
      m.ice_ufrag = config_.ice.ufrag;
      m.ice_pwd = config_.ice.pwd;
      m.fingerprint = config_.certificate->fingerprint();
      m.setup = setup;
    }
    for (auto& m : d.media) {
      if (m.port != 0) {
        m.candidates = ice_.locals();
        break;
      }
    }
  }

  expected<std::string, RtcError> finish(const SessionDescription& d) {
    std::string text = write_sdp(d);
    if (text.size() > kMaxDescriptionSize) {
      return make_unexpected(RtcError::Limits);
    }
    // Set only after the size check, so a description that is too large does not lock the
    // candidate list.
    local_description_sent_ = true;
    return text;
  }

  expected<std::string, RtcError> create_offer() override {
    if (closed_) {
      return make_unexpected(RtcError::Closed);
    }
    // The test is on remote_ and not on an earlier offer: until an answer is applied this may be
    // called again, and the new offer replaces the pending one.
    if (config_.role != Role::Offerer || remote_) {
      return make_unexpected(RtcError::InvalidState);
    }
    SessionDescription d;
    d.session_id = session_id_;
    d.media.push_back(data_section("0"));
    if (video_mid_) {
      MediaSection v;
      v.kind = "video";
      v.port = 9;
      v.protocol = "UDP/TLS/RTP/SAVPF";
      v.mid = *video_mid_;
      v.direction = Direction::RecvOnly;
      v.rtcp_mux = true;
      v.rtcp_rsize = true;
      for (const auto& c : config_.video_codecs) {
        v.formats.push_back(std::to_string(c.payload_type));
        SdpCodec sc{c.payload_type, c.name, c.clock_rate, std::nullopt, c.fmtp, kVideoFeedback};
        v.codecs.push_back(sc);
        // The retransmission format refers back to its main codec through apt. Payload type 96
        // with rtx 97 gives the formats "96" and "97", and 97 carries "apt=96".
        if (c.rtx_payload_type) {
          v.formats.push_back(std::to_string(*c.rtx_payload_type));
          v.codecs.push_back(SdpCodec{*c.rtx_payload_type,
                                      "rtx",
                                      c.clock_rate,
                                      std::nullopt,
                                      "apt=" + std::to_string(c.payload_type),
                                      {}});
        }
      }
      media::add_offer_extensions(v);
      d.media.push_back(std::move(v));
    }
    fill_transport(d, Setup::ActPass);
    auto text = finish(d);
    // accept_answer refuses to run without a pending offer, so it is recorded only when the text
    // was really produced.
    if (text) {
      pending_offer_ = d;
    }
    return text;
  }

  // Reads what both sides need from a remote description.
  struct Remote {
    std::string ufrag, pwd;
    std::vector<Candidate> candidates;
    std::optional<Fingerprint> fingerprint;
    Setup setup = Setup::ActPass;
    // Both pointers refer into the SessionDescription that was read. They are valid only as long
    // as that object and its media list stay in place, which is why callers read again after
    // moving the description into remote_.
    const MediaSection* data = nullptr;
    const MediaSection* video = nullptr;
  };

  // Takes the first accepted data section and the first accepted video section, and reads the
  // transport parameters from the data section if there is one, else from video. One transport
  // serves both, so parameters that differ in the other section are not looked at.
  expected<Remote, RtcError> read_remote(const SessionDescription& d) const {
    Remote r;
    for (const auto& m : d.media) {
      if (m.port == 0) {
        continue;
      }
      if (m.is_data() && !r.data && m.protocol.find("SCTP") != std::string::npos) {
        r.data = &m;
      } else if (m.kind == "video" && !r.video) {
        r.video = &m;
      }
    }
    const MediaSection* first = r.data ? r.data : r.video;
    if (!first) {
      return make_unexpected(RtcError::Description);
    }
    const auto u = d.ufrag_of(*first);
    const auto p = d.pwd_of(*first);
    const auto fp = d.fingerprint_of(*first);
    const auto st = d.setup_of(*first);
    // The handshake is later checked against this fingerprint, so a description without a SHA-256
    // value of exactly 32 bytes is refused, as is one without ICE credentials.
    if (!u || !p || !fp || fp->algorithm != "sha-256" || fp->value.size() != 32) {
      return make_unexpected(RtcError::Description);
    }
    r.ufrag = *u;
    r.pwd = *p;
    r.fingerprint = fp;
    // A missing setup attribute reads as ActPass. For an offer that makes us the DTLS client; in
    // an answer it leads to a refusal.
    r.setup = st.value_or(Setup::ActPass);
    // Candidates are collected from every section, not just the one chosen above, because a peer
    // may list them in any of them.
    for (const auto& m : d.media) {
      for (const auto& c : m.candidates) {
        r.candidates.push_back(c);
      }
    }
    return r;
  }

  // Common end of accept_offer and accept_answer. Callers must have stored remote_ first:
  // process() reads it to decide whether a DTLS server may start, and start_media() looks up the
  // video section in it.
  void apply_remote(const Remote& r, bool dtls_client, Time now) {
    remote_fp_ = r.fingerprint;
    dtls_client_ = dtls_client;
    remote_sctp_port_ =
        r.data && r.data->sctp_port ? *r.data->sctp_port : SctpTransport::kDefaultPort;
    // An absent or zero size counts as 65,536 bytes; write() holds messages to this limit.
    remote_max_message_ = r.data && r.data->max_message_size && *r.data->max_message_size > 0
                              ? *r.data->max_message_size
                              : 65'536;
    ice_.set_remote(r.ufrag, r.pwd, r.candidates, now);
    ensure_stats(now);
    if (!dtls_) {
      dtls_ = std::make_unique<DtlsTransport>(
          *config_.certificate, [this](std::span<const std::uint8_t> d) { on_dtls_output(d); },
          [this](std::span<const std::uint8_t> d) { on_dtls_app_data(d); });
      if (!dtls_->ok()) {
        set_error(RtcError::Resources);
        return;
      }
    }
    // Must run before the replay below: when we are the DTLS server it starts dtls_, so that a
    // stored ClientHello meets a transport that is already started.
    process(now);
    // The datagrams that came before the description, in their order.
    for (auto& e : std::exchange(early_dtls_, {})) {
      // ICE is asked again, as the remote description has been given to it since the datagram was
      // stored.
      if (dtls_ && ice_.knows(e.source, e.local)) {
        if (!ice_.has_selected()) {
          // With no selected pair yet, the reply goes back the way the datagram came; path() falls
          // back to this value.
          dtls_path_ = std::pair{e.local, e.source};
        }
        dtls_->handle_datagram(e.data, now);
      }
    }
    early_dtls_bytes_ = 0;
    // Picks up what the replay brought about, such as a finished handshake or application data.
    process(now);
  }

  void keep_early_dtls(std::span<const std::uint8_t> data, SocketAddress source,
                       SocketAddress local) {
    // Limits what a peer can make us hold before the description arrives. The byte limit is
    // inclusive: with 15,000 of the 16,384 bytes in use, a datagram of 1,384 bytes is kept and one
    // of 1,385 is dropped.
    if (early_dtls_.size() >= kEarlyDtlsCount ||
        early_dtls_bytes_ + data.size() > kEarlyDtlsBytes) {
      return;  // dropped; the peer's retransmission comes later
    }
    early_dtls_bytes_ += data.size();
    early_dtls_.push_back(
        EarlyDatagram{source, local, std::vector<std::uint8_t>(data.begin(), data.end())});
  }

  expected<std::string, RtcError> accept_offer(std::string_view offer, Time now) override {
    if (closed_) {
      return make_unexpected(RtcError::Closed);
    }
    if (config_.role != Role::Answerer || remote_) {
      return make_unexpected(RtcError::InvalidState);
    }
    auto parsed = parse_sdp(offer);
    if (!parsed) {
      return make_unexpected(RtcError::Description);
    }
    auto r = read_remote(*parsed);
    if (!r) {
      return make_unexpected(r.error());
    }
    SessionDescription d;
    d.session_id = session_id_;
    // Each offered section gets exactly one answer section at the same position, refused ones
    // included, since offer and answer sections are paired by position.
    for (const auto& m : parsed->media) {
      MediaSection a;
      // Compares addresses, not contents: r->data and r->video point to elements of this same
      // list, so a second data or video section falls through to the refusal below.
      if (&m == r->data) {
        a = data_section(m.mid);
        if (m.protocol != "UDP/DTLS/SCTP") {
          // Answer the older profile in its own form.
          a.protocol = m.protocol;
          a.formats = m.formats;
        }
        // The size attribute is answered only to a peer that sent one.
        if (!m.max_message_size) {
          a.max_message_size.reset();
        }
      } else if (&m == r->video && !config_.video_codecs.empty()) {
        a.kind = "video";
        a.port = 9;
        a.protocol = m.protocol;
        a.mid = m.mid;
        a.rtcp_mux = true;
        a.rtcp_rsize = m.rtcp_rsize;
        // We never do both directions in an answer. SendOnly makes us receive, Inactive stays
        // inactive, and SendRecv, RecvOnly or no attribute at all makes us the sender.
        const Direction offered = m.direction.value_or(Direction::SendRecv);
        a.direction = offered == Direction::SendOnly   ? Direction::RecvOnly
                      : offered == Direction::Inactive ? Direction::Inactive
                                                       : Direction::SendOnly;
        MediaInfo info;
        info.mid = m.mid;
        info.local_direction = *a.direction;
        // Each of our codecs, in our order, takes an offered payload type of
        // the same configuration that no earlier one took: the first one with
        // our parameters as they are, else the first one.
        std::vector<std::uint8_t> taken;
        std::vector<std::string> stream_fmtp;  // what MediaInfo reports for each
        const bool we_send = *a.direction == Direction::SendOnly;
        for (const auto& ours : config_.video_codecs) {
          // Suppose 96 and 102 both match and only 102 has our level: 96 is picked first and 102
          // then replaces it. A later 104 with our level changes nothing, because the pick already
          // has it.
          const SdpCodec* pick = nullptr;
          for (const auto& theirs : m.codecs) {
            if (std::find(taken.begin(), taken.end(), theirs.payload_type) == taken.end() &&
                codec_matches(ours, theirs) &&
                (!pick || (same_level(ours, theirs) && !same_level(ours, *pick)))) {
              pick = &theirs;
            }
          }
          if (!pick) {
            continue;
          }
          const SdpCodec& theirs = *pick;
          taken.push_back(theirs.payload_type);
          NegotiatedCodec nc;
          // The payload type is the offerer's, not the one in our configuration, so the number
          // reported to the caller can differ from the configured one.
          nc.codec = VideoCodec{theirs.payload_type, std::nullopt, ours.name, theirs.clock_rate,
                                answer_fmtp(ours, theirs)};
          for (const auto& rtx : m.codecs) {
            if (iequals(rtx.name, "rtx") &&
                fmtp_value(rtx.fmtp, "apt") == std::to_string(theirs.payload_type)) {
              nc.codec.rtx_payload_type = rtx.payload_type;
            }
          }
          for (const auto& fb : theirs.rtcp_fb) {
            if (std::find(kVideoFeedback.begin(), kVideoFeedback.end(), fb) !=
                kVideoFeedback.end()) {
              nc.rtcp_fb.push_back(fb);
            }
          }
          info.codecs.push_back(std::move(nc));
          // Pushed together with info.codecs, so the same index refers to the same codec in both
          // lists. A codec that found no partner adds to neither.
          stream_fmtp.push_back(
              negotiated_fmtp(ours, theirs.fmtp, level_asymmetry_allowed(theirs.fmtp), we_send));
        }
        // Without a common codec only the video section is refused, echoing the offered formats
        // and mid. The data section goes ahead, and media_ stays empty, so no video session is
        // started.
        if (info.codecs.empty()) {
          a = MediaSection{};
          a.kind = m.kind;
          a.port = 0;
          a.protocol = m.protocol;
          a.formats = m.formats;
          a.mid = m.mid;
        } else {
          for (const auto& nc : info.codecs) {
            a.formats.push_back(std::to_string(nc.codec.payload_type));
            a.codecs.push_back(SdpCodec{nc.codec.payload_type, nc.codec.name, nc.codec.clock_rate,
                                        std::nullopt, nc.codec.fmtp, nc.rtcp_fb});
            if (nc.codec.rtx_payload_type) {
              a.formats.push_back(std::to_string(*nc.codec.rtx_payload_type));
              a.codecs.push_back(SdpCodec{*nc.codec.rtx_payload_type,
                                          "rtx",
                                          nc.codec.clock_rate,
                                          std::nullopt,
                                          "apt=" + std::to_string(nc.codec.payload_type),
                                          {}});
            }
          }
          media::add_answer_attributes(m, a, media_ids());
          // Until here fmtp held the text for the answer. Now that the section is written, it is
          // replaced by the parameters negotiated for the stream itself, which are what MediaAdded
          // and the media session see.
          for (std::size_t i = 0; i < info.codecs.size(); ++i) {
            info.codecs[i].codec.fmtp = std::move(stream_fmtp[i]);
          }
          video_mid_ = m.mid;
          media_ = info;
        }
      } else {
        // A section this stack does not take part in is refused (port 0).
        a.kind = m.kind;
        a.port = 0;
        a.protocol = m.protocol;
        // A media line needs at least one format, so "0" fills in when the offer had none.
        a.formats = m.formats.empty() ? std::vector<std::string>{"0"} : m.formats;
        a.mid = m.mid;
      }
      d.media.push_back(std::move(a));
    }
    // Setup: an actpass or passive offerer makes us the DTLS client.
    const bool client = r->setup != Setup::Active;
    fill_transport(d, client ? Setup::Active : Setup::Passive);
    auto text = finish(d);
    if (!text) {
      return text;
    }
    remote_ = std::move(*parsed);
    // Pointers in *r refer to the parsed copy; read again from the kept one.
    auto kept = read_remote(*remote_);
    if (media_) {
      // Queued before the remote side is applied, so the caller learns of the video section before
      // any event that process() adds.
      events_.push_back(event::MediaAdded{*media_});
    }
    apply_remote(*kept, client, now);
    return text;
  }

  // Our offered video section as the answer accepted it; nullopt when none
  // of its codecs is one we offered (same payload type and configuration).
  std::optional<MediaInfo> answered_video(const MediaSection& v) const {
    MediaInfo info;
    // Callers must have checked that video_mid_ is set.
    info.mid = *video_mid_;
    info.local_direction = Direction::RecvOnly;
    // Follows the order of the answer, so the first codec in the result is the peer's first choice
    // that we also offered.
    for (const auto& theirs : v.codecs) {
      for (const auto& ours : config_.video_codecs) {
        if (ours.payload_type != theirs.payload_type || !codec_matches(ours, theirs)) {
          continue;
        }
        NegotiatedCodec nc;
        nc.codec = ours;
        // Differing levels in the two directions count as allowed only if our offer and the answer
        // both say so.
        nc.codec.fmtp = negotiated_fmtp(
            ours, theirs.fmtp,
            level_asymmetry_allowed(ours.fmtp) && level_asymmetry_allowed(theirs.fmtp),
            /*we_send=*/false);
        // Starts from our offered codec but clears its rtx type, so retransmission is used only if
        // the answer kept an rtx format pointing at this payload type.
        nc.codec.rtx_payload_type.reset();
        for (const auto& rtx : v.codecs) {
          if (iequals(rtx.name, "rtx") &&
              fmtp_value(rtx.fmtp, "apt") == std::to_string(theirs.payload_type)) {
            nc.codec.rtx_payload_type = rtx.payload_type;
          }
        }
        nc.rtcp_fb = theirs.rtcp_fb;
        info.codecs.push_back(std::move(nc));
        break;
      }
    }
    if (info.codecs.empty()) {
      return std::nullopt;
    }
    return info;
  }

  // Everything is checked on local copies first. A refused answer changes no member, so the offer
  // stays pending and another answer can be tried.
  expected<void, RtcError> accept_answer(std::string_view answer, Time now) override {
    if (closed_) {
      return make_unexpected(RtcError::Closed);
    }
    if (config_.role != Role::Offerer || !pending_offer_ || remote_) {
      return make_unexpected(RtcError::InvalidState);
    }
    auto parsed = parse_sdp(answer);
    if (!parsed) {
      return make_unexpected(RtcError::Description);
    }
    auto r = read_remote(*parsed);
    // read_remote would accept a description with video only, but our offer always has a data
    // section, so here it is required.
    if (!r || !r->data) {
      return make_unexpected(r ? RtcError::Description : r.error());
    }
    // An answer has to settle the DTLS role. This also catches a missing setup attribute, which
    // reads as ActPass.
    if (r->setup == Setup::ActPass) {
      return make_unexpected(RtcError::Description);
    }
    std::optional<MediaInfo> negotiated;
    if (video_mid_) {
      // The offered video section must come back: declined (port 0), or
      // accepted with at least one of the codecs we offered.
      const MediaSection* v = nullptr;
      for (const auto& m : parsed->media) {
        if (m.kind == "video" && m.mid == *video_mid_) {
          v = &m;
          break;
        }
      }
      if (!v) {
        return make_unexpected(RtcError::Description);
      }
      if (v->port != 0) {
        negotiated = answered_video(*v);
        if (!negotiated) {
          return make_unexpected(RtcError::Description);
        }
      }
    }
    media_ = std::move(negotiated);
    remote_ = std::move(*parsed);
    auto kept = read_remote(*remote_);
    pending_offer_.reset();
    if (media_) {
      events_.push_back(event::MediaAdded{*media_});
    }
    // A passive peer waits for the ClientHello, so we are the client; with an active peer we are
    // the server.
    apply_remote(*kept, kept->setup == Setup::Passive, now);
    return {};
  }

  std::optional<MediaInfo> media() const override { return media_; }

  // --- input ---------------------------------------------------------------

  expected<DatagramResult, RtcError> handle_datagram(std::span<const std::uint8_t> data,
                                                     SocketAddress source, SocketAddress local,
                                                     Time now) override {
    if (closed_) {
      return make_unexpected(RtcError::Closed);
    }
    ensure_stats(now);
    DatagramResult result = DatagramResult::NotOurs;
    switch (classify_packet(data)) {
      case PacketClass::Stun: {
        auto m = stun::parse(data);
        // A datagram that does not parse leaves at once: it is not counted in the statistics and
        // does not run process().
        if (!m) {
          return DatagramResult::Unrecognised;
        }
        if (ice_.handle_stun(data, *m, source, local, now)) {
          result = DatagramResult::Accepted;
        }
        break;
      }
      case PacketClass::Dtls:
        // Only DTLS from an address pair that ICE knows is let in, whatever its contents.
        if (dtls_ && ice_.knows(source, local)) {
          if (!ice_.has_selected()) {
            // Until a pair is selected, the latest known source decides where our DTLS replies go.
            dtls_path_ = std::pair{local, source};
          }
          // Decrypted application data reaches SCTP from inside the next call and is stamped with
          // now_, which process() would update only afterwards. Taking the maximum keeps the time
          // from running backwards.
          now_ = std::max(now_, now);  // the time of the SCTP packets inside
          dtls_->handle_datagram(data, now);
          result = DatagramResult::Accepted;
        } else if (!dtls_ && !closed_ && ice_.knows(source, local)) {
          // Before the answer: an answerer starts its handshake as soon as
          // one of its checks succeeded. Keep it for when the answer comes.
          keep_early_dtls(data, source, local);
          result = DatagramResult::Accepted;
        }
        break;
      case PacketClass::Rtp:
        // Media is the media layer's; until it is attached, RTP and RTCP of
        // a negotiated video section are accepted and dropped here.
        if (media_ && ice_.knows(source, local)) {
          result = DatagramResult::Accepted;
          if (media_rt_) {
            (void)media_rt_->handle_datagram(data, now);
          }
        }
        break;
      case PacketClass::Unknown:
        return DatagramResult::Unrecognised;
    }
    if (result == DatagramResult::Accepted) {
      ++stats_.datagrams_received;
      stats_.bytes_received += data.size();
    }
    // Runs even when the datagram was not ours; in that case it just moves along whatever the
    // layers still have.
    process(now);
    return result;
  }

  // Each layer gets the same now and only queues its results internally; the process() call at the
  // end carries all of them to the caller's queues.
  void handle_timeout(Time now) override {
    if (closed_) {
      return;
    }
    ensure_stats(now);
    ice_.handle_timeout(now);
    if (dtls_) {
      dtls_->handle_timeout(now);
    }
    sctp_.handle_timeout(now);
    if (media_rt_) {
      media_rt_->session().handle_timeout(now);
    }
    // At most one report per call, however late it is. With an interval of 1 s and a report due at
    // 10, a call at 10.2 sets the next to 11 and keeps the rhythm, while a call at 14.5 finds 11
    // already past and sets 15.5 instead of sending a burst.
    if (next_stats_ && now >= *next_stats_) {
      events_.push_back(event::StatsReport{stats()});
      stats_.at = now;
      *next_stats_ += config_.stats_interval;
      if (*next_stats_ <= now) {
        *next_stats_ = now + config_.stats_interval;
      }
    }
    process(now);
  }

  // Runs only the SCTP timers before moving the output along; ICE, DTLS, media and the statistics
  // wait for handle_timeout.
  void handle_time(Time now) override {
    if (closed_) {
      return;
    }
    sctp_.handle_timeout(now);
    process(now);
  }

  // --- output --------------------------------------------------------------

  std::optional<RtcError> poll_error() override { return error_; }

  // The earliest deadline over all layers and the statistics, and none once the connection is
  // closed or has an error. A layer with its own timer must be included here, or the caller will
  // not wake up for it.
  std::optional<Time> next_timeout() const override {
    if (closed_ || error_) {
      return std::nullopt;
    }
    std::optional<Time> t = ice_.next_timeout();
    auto take = [&t](std::optional<Time> x) {
      if (x && (!t || *x < *t)) {
        t = x;
      }
    };
    if (dtls_) {
      take(dtls_->next_timeout());
    }
    take(sctp_.next_timeout());
    take(next_stats_);
    if (media_rt_) {
      take(media_rt_->session().next_timeout());
    }
    return t;
  }

  std::optional<Transmit> poll_transmit() override {
    if (transmits_.empty()) {
      return std::nullopt;
    }
    Transmit t = std::move(transmits_.front());
    transmits_.pop_front();
    // Datagrams count as sent when the caller takes them, not when they are queued.
    ++stats_.datagrams_sent;
    stats_.bytes_sent += t.data.size();
    return t;
  }

  void recycle(std::vector<std::uint8_t>&& buffer) override {
    // Buffers of a datagram's size only; a few hundred cover a burst.
    if (spare_.size() < kSpareBuffers && buffer.capacity() >= 256 && buffer.capacity() <= 2048) {
      buffer.clear();
      spare_.push_back(std::move(buffer));
    }
  }

  std::optional<Event> poll_event() override {
    if (events_.empty()) {
      return std::nullopt;
    }
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

  // --- channels ------------------------------------------------------------

  expected<WriteResult, RtcError> write(ChannelId id, std::span<const std::uint8_t> data,
                                        MessageKind kind) override {
    if (closed_ || error_) {
      return make_unexpected(RtcError::Closed);
    }
    // The smaller of our own limit and the peer's applies. Before a remote description is known,
    // the peer's side of it stands at 65,536 bytes.
    if (data.size() > std::min<std::size_t>(kMaxMessageSize, remote_max_message_)) {
      return make_unexpected(RtcError::InvalidArgument);
    }
    auto r = sctp_.write(id, data, kind);
    // Nothing else would run after a plain write, so the packets and events waiting in SCTP are
    // collected here.
    drain_sctp();
    return r;
  }

  std::optional<ChannelSettings> channel(ChannelId id) const override { return sctp_.channel(id); }
  std::optional<std::size_t> buffered_amount(ChannelId id) const override {
    return sctp_.buffered_amount(id);
  }
  expected<void, RtcError> close_channel(ChannelId id) override {
    auto r = sctp_.close_channel(id);
    drain_sctp();
    return r;
  }
  std::vector<ChannelId> channels() const override { return sctp_.channel_ids(); }

  const Fingerprint& local_fingerprint() const override {
    return config_.certificate->fingerprint();
  }
  std::optional<Fingerprint> remote_fingerprint() const override {
    return dtls_ ? dtls_->remote_fingerprint() : std::nullopt;
  }
  std::optional<SrtpKeys> srtp_keys() const override {
    return dtls_ ? dtls_->srtp_keys() : std::nullopt;
  }

  Stats stats() const override {
    // Only the datagram counters and the start time are kept in stats_; the rest is read from the
    // layers at this moment.
    Stats s = stats_;
    s.ice_state = ice_.state();
    s.selected = ice_.selected();
    s.rtt = ice_.rtt();
    s.messages_sent = sctp_.messages_sent();
    s.messages_received = sctp_.messages_received();
    s.channels_open = sctp_.open_channels();
    if (media_rt_) {
      const auto& m = media_rt_->session();
      if (m.config().send) {
        s.estimate = m.estimate();
        s.egress.push_back(m.egress());
      }
      if (m.config().receive) {
        s.ingress.push_back(m.ingress());
      }
    }
    return s;
  }

  // --- video ---------------------------------------------------------------

  expected<WriteResult, RtcError> write_video(std::string_view mid, std::uint8_t payload_type,
                                              std::span<const std::uint8_t> access_unit,
                                              base::WallTime wall, std::uint32_t media_time,
                                              Time now) override {
    if (closed_ || error_) {
      return make_unexpected(RtcError::Closed);
    }
    // There is no session until the DTLS handshake has given the SRTP keys, so a frame offered
    // earlier gets InvalidState.
    if (!media_rt_ || media_rt_->session().config().mid != mid) {
      return make_unexpected(RtcError::InvalidState);
    }
    auto r = media_rt_->session().send_frame(payload_type, access_unit, wall, media_time, now);
    // Comes before the result is looked at, so that anything the session queued goes out even if
    // this frame was refused.
    drain_media();
    if (!r) {
      return make_unexpected(r.error() == media::MediaError::InvalidState
                                 ? RtcError::InvalidState
                                 : RtcError::InvalidArgument);
    }
    return *r == media::SendResult::Taken ? WriteResult::Taken : WriteResult::NotTaken;
  }

  expected<void, RtcError> request_key_frame(std::string_view mid, Time now) override {
    if (closed_ || error_) {
      return make_unexpected(RtcError::Closed);
    }
    // Needs a session that receives; in a video section where we only send, there is nothing to
    // ask a key frame for.
    if (!media_rt_ || media_rt_->session().config().mid != mid ||
        !media_rt_->session().config().receive) {
      return make_unexpected(RtcError::InvalidState);
    }
    media_rt_->session().request_key_frame(now);
    drain_media();
    return {};
  }

  void set_desired_bitrate(std::uint64_t bitrate, Time now) override {
    // Remembered even without a session, because start_media() applies it when the session is
    // created.
    desired_bitrate_ = bitrate;
    if (media_rt_) {
      media_rt_->session().set_desired_bitrate(bitrate, now);
      drain_media();
    }
  }

  void restart_estimate(std::uint64_t bitrate, Time now) override {
    if (media_rt_) {
      media_rt_->session().restart_estimate(bitrate, now);
      drain_media();
    } else {
      // With no session yet, the value becomes the estimate that the session will start with.
      config_.initial_estimate = bitrate;
    }
  }

  std::optional<media::PacerSnapshot> pacer_snapshot(std::string_view mid) const override {
    if (!media_rt_ || media_rt_->session().config().mid != mid) {
      return std::nullopt;
    }
    return media_rt_->session().pacer_snapshot();
  }

  void close(Time now) override {
    if (closed_) {
      return;
    }
    // close_notify first; the association's own abort then stays unsent.
    if (dtls_) {
      dtls_->close();
    }
    sctp_.close();
    // Must precede closed_, as the last channel events have to reach the queue before the Closed
    // event.
    drain_sctp();
    ice_.close();
    (void)now;
    // Polling for datagrams and events does not test this flag, so what is already queued, the
    // DTLS close message included, can still be taken after close().
    closed_ = true;
    events_.push_back(event::Closed{std::nullopt});
  }

 private:
  // The first call that brings a time starts the statistics clock; there is no time to start from
  // at construction.
  void ensure_stats(Time now) {
    if (!next_stats_) {
      next_stats_ = now + config_.stats_interval;
      stats_.at = now;
    }
  }

  // The first error wins. After a fingerprint mismatch, for example, a later DTLS or SCTP failure
  // does not hide the real cause.
  void set_error(RtcError e) {
    if (!error_) {
      error_ = e;
    }
  }

  // The local address comes first and the remote one second, in both sources. The pair selected by
  // ICE takes over as soon as there is one.
  std::optional<std::pair<SocketAddress, SocketAddress>> path() const {
    if (auto p = ice_.selected_path()) {
      return p;
    }
    return dtls_path_;
  }

  void on_dtls_output(std::span<const std::uint8_t> d) {
    // Without a path there is nowhere to send, so the record is dropped rather than queued.
    if (const auto p = path()) {
      std::vector<std::uint8_t> data;
      if (!spare_.empty()) {
        data = std::move(spare_.back());
        spare_.pop_back();
      }
      data.assign(d.begin(), d.end());
      transmits_.push_back(Transmit{p->first, p->second, std::move(data)});
    }
  }

  // The DTLS callback carries no time, so the caller of dtls_ must have brought now_ up to date.
  void on_dtls_app_data(std::span<const std::uint8_t> d) { sctp_.handle_packet(d, now_); }

  void drain_sctp() {
    // The packets of our own calls went out during them; these are the
    // ones another thread's run of the shared timers made for us.
    sctp_.take_foreign_packets(packets_);
    if (dtls_) {
      for (const auto& p : packets_) {
        dtls_->write(p);
      }
    }
    packets_.clear();
    auto& ev = sctp_.events();
    while (!ev.empty()) {
      events_.push_back(std::move(ev.front()));
      ev.pop_front();
    }
  }

  // Made once and then kept, because the identifiers written into the answer must be the same ones
  // the media session uses later. If the random source fails, fixed identifiers take their place.
  const media::LocalMediaIds& media_ids() {
    if (!media_ids_) {
      media_ids_ = media::make_media_ids(random_);
      if (!media_ids_) {
        media_ids_ = media::LocalMediaIds{0x1234567, 0x2345679, 0, "ostrel"};
      }
    }
    return *media_ids_;
  }

  // The video section's RTP session, once DTLS gave the SRTP keys.
  void start_media(Time now) {
    // May be called at any time: it does nothing until every part is there, and media_rt_ makes
    // sure that only one session is created.
    if (!media_ || !remote_ || !dtls_ || media_rt_) {
      return;
    }
    const auto keys = dtls_->srtp_keys();
    if (!keys) {
      return;
    }
    // The session needs the peer's own section as well as the negotiated codecs, and finds it by
    // mid in the stored description.
    for (const auto& m : remote_->media) {
      if (m.kind == "video" && m.mid == media_->mid) {
        media_rt_ = media::StackMedia::create(*media_, m, *keys, media_ids(),
                                              config_.initial_estimate, now);
        break;
      }
    }
    if (media_rt_ && desired_bitrate_) {
      media_rt_->session().set_desired_bitrate(*desired_bitrate_, now);
    }
  }

  void drain_media() {
    if (!media_rt_) {
      return;
    }
    media_rt_->drain(
        [this](std::vector<std::uint8_t> d) {
          // As with DTLS, a packet without a path is dropped.
          if (const auto p = path()) {
            transmits_.push_back(Transmit{p->first, p->second, std::move(d)});
          }
        },
        [this](Event e) { events_.push_back(std::move(e)); });
  }

  // Called at the end of every input. The order counts: ICE results come first because a newly
  // selected pair lets DTLS start, DTLS comes next because its completion starts media and SCTP,
  // and draining comes last so that their first output leaves in the same call.
  void process(Time now) {
    now_ = now;
    for (auto& t : ice_.transmits()) {
      transmits_.push_back(std::move(t));
    }
    ice_.transmits().clear();
    for (IceState s : ice_.state_changes()) {
      events_.push_back(event::IceStateChanged{s});
      if (s == IceState::Failed) {
        set_error(RtcError::Ice);
      }
    }
    ice_.state_changes().clear();
    for (const auto& p : ice_.selection_changes()) {
      events_.push_back(event::SelectedPairChanged{p});
    }
    ice_.selection_changes().clear();
    // A client starts only with a selected pair, because its first message needs a path.
    if (dtls_ && !dtls_->started() && ice_.has_selected()) {
      dtls_->start(dtls_client_, now);
    } else if (dtls_ && !dtls_->started() && !dtls_client_ && remote_) {
      // The server waits for the ClientHello; it may come before our own selection.
      dtls_->start(false, now);
    }
    if (dtls_) {
      if (dtls_->take_connected()) {
        const auto fp = dtls_->remote_fingerprint();
        // This comparison ties the encrypted connection to the signalled peer. It must stay ahead
        // of the Connected event and of starting media and SCTP; on a mismatch the return skips
        // all of them.
        if (!fp || !remote_fp_ || *fp != *remote_fp_) {
          set_error(RtcError::Fingerprint);
          dtls_->close();
          return;
        }
        events_.push_back(event::Connected{});
        start_media(now);
        // The local port is the one data_section() announced, and the peer's port comes from its
        // description.
        sctp_.start(dtls_client_, SctpTransport::kDefaultPort, remote_sctp_port_,
                    remote_max_message_, now);
      }
      // The state stays Failed on later calls, so the test on error_ keeps the event from being
      // queued again.
      if (dtls_->state() == DtlsTransport::State::Failed && !error_) {
        // A failed handshake or a fatal alert: an error, and the end of the connection.
        set_error(RtcError::Dtls);
        events_.push_back(event::Closed{RtcError::Dtls});
      }
      if (dtls_->take_closed()) {
        // The peer ended the connection. Later input is refused, but this call goes on to the
        // drains below and still passes on the remaining channel events.
        closed_ = true;
        sctp_.close();
        events_.push_back(event::Closed{std::nullopt});
      }
    }
    drain_sctp();
    drain_media();
    // Checked after draining, so the events of the failed association are already in the queue.
    // Repeating it on each call does no harm, since set_error() keeps the first error.
    if (sctp_.failed()) {
      set_error(RtcError::Sctp);
    }
  }

  // Members are initialised in declaration order, and ice_ and sctp_ are built from config_, so it
  // has to stay ahead of them.
  StackConfig config_;
  // Only a reference is held, so the random source must outlive the stack.
  base::Random& random_;
  IceAgent ice_;
  SctpTransport sctp_;
  // Null until a remote description is applied; handle_datagram() uses that to tell early DTLS
  // from normal DTLS.
  std::unique_ptr<DtlsTransport> dtls_;
  std::string session_id_;
  std::optional<std::string> video_mid_;
  std::optional<MediaInfo> media_;
  std::optional<media::LocalMediaIds> media_ids_;
  std::unique_ptr<media::StackMedia> media_rt_;
  std::optional<std::uint64_t> desired_bitrate_;
  std::optional<SessionDescription> pending_offer_;
  // Set once and never replaced. It also marks that negotiation is finished.
  std::optional<SessionDescription> remote_;
  std::optional<Fingerprint> remote_fp_;
  bool dtls_client_ = false;
  std::uint16_t remote_sctp_port_ = SctpTransport::kDefaultPort;
  std::size_t remote_max_message_ = 65'536;
  bool local_description_sent_ = false;
  bool closed_ = false;
  std::optional<RtcError> error_;
  std::optional<std::pair<SocketAddress, SocketAddress>> dtls_path_;
  // DTLS datagrams from checked sources before the remote description:
  // at most a few (a ClientHello and its retransmissions, or its fragments).
  struct EarlyDatagram {
    SocketAddress source;
    SocketAddress local;
    std::vector<std::uint8_t> data;
  };
  static constexpr std::size_t kEarlyDtlsCount = 8;
  static constexpr std::size_t kEarlyDtlsBytes = 16 * 1024;
  std::vector<EarlyDatagram> early_dtls_;
  std::size_t early_dtls_bytes_ = 0;
  std::deque<Transmit> transmits_;
  static constexpr std::size_t kSpareBuffers = 256;
  std::vector<std::vector<std::uint8_t>> spare_;  // recycled datagram buffers
  std::deque<Event> events_;
  // Working storage for drain_sctp(), empty between calls and kept as a member so that its memory
  // is reused.
  std::vector<std::vector<std::uint8_t>> packets_;
  std::optional<Time> next_stats_;
  Stats stats_;
  Time now_{};
};

}  // namespace

// The only way to get a stack. The configuration is checked here because RtcStack dereferences the
// certificate without looking, and credentials must have the form that make_ice_credentials
// produces.
expected<std::unique_ptr<Stack>, RtcError> make_stack(StackConfig config, base::Random& random) {
  if (config.ice.ufrag.size() != 32 || config.ice.pwd.size() != 64 ||
      !is_lower_hex(config.ice.ufrag) || !is_lower_hex(config.ice.pwd) || !config.certificate) {
    return make_unexpected(RtcError::InvalidArgument);
  }
  std::uint8_t tb[8];
  if (!random.fill(tb)) {
    return make_unexpected(RtcError::Resources);
  }
  // Joins the bytes with the most significant first: seven leading bytes of 0,0,0,0,0,0,1 and a
  // last byte of 2 give 258.
  std::uint64_t tie_breaker = 0;
  for (auto b : tb) {
    tie_breaker = (tie_breaker << 8) | b;
  }
  return std::unique_ptr<Stack>(new RtcStack(std::move(config), random, tie_breaker));
}

}  // namespace ostrel::rtc
