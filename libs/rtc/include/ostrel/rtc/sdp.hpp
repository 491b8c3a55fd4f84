#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/rtc/candidate.hpp"

namespace ostrel::rtc {

// A certificate fingerprint as SDP carries it: "sha-256" and the digest bytes.
struct Fingerprint {
  std::string algorithm;  // lower case, e.g. "sha-256"
  std::vector<std::uint8_t> value;

  // Upper-case two-digit hexadecimal bytes joined by ':'.
  std::string hex() const;
  // "sha-256 AB:CD:..."
  std::string to_attribute() const;
  static std::optional<Fingerprint> parse(std::string_view attribute_value);
  bool operator==(const Fingerprint&) const = default;
};

enum class SdpError : std::uint8_t {
  Malformed,    // a line without "x=" form, or a required line missing
  BadMedia,     // an m= line that cannot be read
  BadAttribute  // an attribute value that cannot be read
};
std::string_view display_text(SdpError e);

enum class Setup : std::uint8_t { ActPass, Active, Passive };
enum class Direction : std::uint8_t { SendRecv, SendOnly, RecvOnly, Inactive };

struct SdpCodec {
  std::uint8_t payload_type = 0;
  std::string name;  // as written, e.g. "H264"
  std::uint32_t clock_rate = 0;
  std::optional<std::uint8_t> channels;
  std::string fmtp;  // the parameters after "a=fmtp:<pt> "
  std::vector<std::string> rtcp_fb;
};

struct MediaSection {
  std::string kind;  // "application", "video", "audio", ...
  std::uint16_t port = 9;
  std::string protocol;
  std::vector<std::string> formats;
  std::string mid;
  std::optional<std::string> ice_ufrag;
  std::optional<std::string> ice_pwd;
  std::optional<Fingerprint> fingerprint;
  std::optional<Setup> setup;
  std::optional<Direction> direction;
  bool rtcp_mux = false;
  bool rtcp_rsize = false;
  std::vector<Candidate> candidates;  // the usable ones (UDP over IPv4)
  bool end_of_candidates = false;
  std::optional<std::uint16_t> sctp_port;  // a=sctp-port, or the port of a=sctpmap
  std::optional<std::uint32_t> max_message_size;
  std::vector<SdpCodec> codecs;         // from rtpmap/fmtp/rtcp-fb, in m= line order
  std::vector<std::string> extmaps;     // values of a=extmap
  std::vector<std::string> ssrc_lines;  // values of a=ssrc and a=ssrc-group
  std::optional<std::string> msid;

  bool is_data() const { return kind == "application"; }
};

struct SessionDescription {
  std::string session_id = "0";
  std::uint64_t session_version = 2;
  std::vector<std::string> bundle;  // mids of a=group:BUNDLE
  // Session-level attributes that media sections inherit.
  std::optional<std::string> ice_ufrag;
  std::optional<std::string> ice_pwd;
  std::optional<Fingerprint> fingerprint;
  std::optional<Setup> setup;
  bool ice_lite = false;
  std::vector<MediaSection> media;

  // The effective value for a section: its own, else the session's.
  std::optional<std::string> ufrag_of(const MediaSection& m) const;
  std::optional<std::string> pwd_of(const MediaSection& m) const;
  std::optional<Fingerprint> fingerprint_of(const MediaSection& m) const;
  std::optional<Setup> setup_of(const MediaSection& m) const;
};

// Reads a session description of this stack or of another implementation
// (browsers, aiortc): LF or CR LF line ends, unknown lines ignored, unusable
// candidates (TCP, IPv6, mDNS) skipped.
expected<SessionDescription, SdpError> parse_sdp(std::string_view text);

// Writes the description with CR LF line ends: BUNDLE over every section,
// credentials, fingerprint and setup in every section, candidates in the
// first section only (all sections are bundled), "a=end-of-candidates".
std::string write_sdp(const SessionDescription& d);

}  // namespace ostrel::rtc
