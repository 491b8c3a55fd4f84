#pragma once

// Which offered or answered video codec is one of ours, and with which
// parameters it is used (RFC 6184 offer/answer for H.264).
//
// An H.264 media format configuration is its profile and its packetization
// mode; the level is not part of it. An answer may name a lower level than
// the offer. Without level-asymmetry-allowed=1 on both sides the stream in
// either direction stays at or below the lower of the two levels; with it,
// each side may send up to the level the other side wrote (what it can
// receive).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/rtc/sdp.hpp"
#include "ostrel/rtc/stack.hpp"

namespace ostrel::rtc {

// The three bytes of profile-level-id: profile_idc, profile-iop (the
// constraint flags) and level_idc.
struct H264ProfileLevelId {
  std::uint8_t profile_idc = 0x42;
  std::uint8_t iop = 0x00;
  std::uint8_t level_idc = 0x0a;
  bool operator==(const H264ProfileLevelId&) const = default;
};

// Six hexadecimal digits (either case); nullopt otherwise.
std::optional<H264ProfileLevelId> parse_profile_level_id(std::string_view hex);
// Six lower-case hexadecimal digits.
std::string format_profile_level_id(const H264ProfileLevelId& p);

// The H.264 profiles, told from profile_idc and the constraint flags: a
// Baseline stream with constraint_set1 (or a Main or Extended one with the
// flags that make it Baseline-conformant) is Constrained Baseline, High with
// constraint_set4 and 5 is Constrained High, and so on.
enum class H264Profile : std::uint8_t {
  ConstrainedBaseline,
  Baseline,
  Main,
  Extended,
  High,
  ProgressiveHigh,
  ConstrainedHigh,
  High10,
  High422,
  High444,
  Other,  // compared by profile_idc and profile-iop
};
H264Profile h264_profile(const H264ProfileLevelId& p);

// The level in increasing order (level 1b, written with constraint_set3 or
// level_idc 9 depending on the profile, sits between 1 and 1.1).
int h264_level_rank(const H264ProfileLevelId& p);
// `p` with the level part of `level` (level_idc, and constraint_set3 where
// it marks level 1b).
H264ProfileLevelId with_level_of(H264ProfileLevelId p, const H264ProfileLevelId& level);

// The value of `key` in a format parameter list ("a=b;c=d"), lower case;
// empty when absent.
std::string fmtp_value(std::string_view fmtp, std::string_view key);
// The list with `key` set to `value` (replaced in place, or appended).
std::string fmtp_with(std::string_view fmtp, std::string_view key, std::string_view value);

// The same media format configuration: name, clock rate and, for H.264,
// profile and packetization mode (the level is free).
bool codec_matches(const VideoCodec& ours, const SdpCodec& theirs);

// Whether a matching codec also names our level (always true but for H.264).
bool same_level(const VideoCodec& ours, const SdpCodec& theirs);

// The format parameters our answer writes for `offered`, matched to `ours`:
// the offer's parameters with our level (level asymmetry allowed) or the
// lower of the two levels.
std::string answer_fmtp(const VideoCodec& ours, const SdpCodec& offered);

// The parameters under which the negotiated stream runs, reported in
// MediaInfo: the remote side's parameters with the highest level the stream
// of this section may have: when we send, the lower of our level and the
// level the remote side can receive; when we receive, our level if both
// sides allow level asymmetry, else the lower of the two levels.
// `asymmetry` is whether both sides allow it.
std::string negotiated_fmtp(const VideoCodec& ours, std::string_view remote_fmtp, bool asymmetry,
                            bool we_send);

bool is_h264(std::string_view codec_name);
bool level_asymmetry_allowed(std::string_view fmtp);

}  // namespace ostrel::rtc
