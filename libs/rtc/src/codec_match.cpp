/*
 * Decides whether a remote video codec matches one of ours and writes the format parameters used
 * for it. For H.264 the profile-level-id is read from the fmtp text, turned into a profile for
 * matching and a rank for ordering levels, then written back with the chosen level. Other codecs
 * match on name and clock rate and keep the remote parameters unchanged. answer_fmtp and
 * negotiated_fmtp expect a pair that codec_matches has accepted, since they do not report a
 * malformed profile-level-id.
 */
#include "codec_match.hpp"

#include <algorithm>

#include "ostrel/base/ascii.hpp"
#include "text.hpp"

namespace ostrel::rtc {

namespace {

// The constraint flags fill the iop byte from the top bit down: constraint_set0 is bit 7 and
// constraint_set5 is bit 2.
constexpr std::uint8_t kSet0 = 0x80;
constexpr std::uint8_t kSet1 = 0x40;
constexpr std::uint8_t kSet3 = 0x10;
constexpr std::uint8_t kSet4 = 0x08;
constexpr std::uint8_t kSet5 = 0x04;

// Profiles whose level 1b is written as level_idc 11 with constraint_set3.
bool set3_marks_level_1b(std::uint8_t profile_idc) {
  return profile_idc == 66 || profile_idc == 77 || profile_idc == 88;
}

// For profile 66, level_idc 11 is level 1b with constraint_set3 and level 1.1 without it; for
// profile 100, level 1b is level_idc 9.
bool is_level_1b(const H264ProfileLevelId& p) {
  return set3_marks_level_1b(p.profile_idc) ? p.level_idc == 11 && (p.iop & kSet3) != 0
                                            : p.level_idc == 9;
}

// RFC 6184: without profile-level-id, Baseline at level 1.
H264ProfileLevelId profile_level_id_of(std::string_view fmtp, bool& ok) {
  // An absent or empty parameter and a malformed one both return the default value; only ok tells
  // them apart, so callers that decide on a match must test it.
  const std::string v = fmtp_value(fmtp, "profile-level-id");
  if (v.empty()) {
    ok = true;
    return H264ProfileLevelId{};
  }
  const auto p = parse_profile_level_id(v);
  ok = p.has_value();
  return p.value_or(H264ProfileLevelId{});
}

std::string packetization_mode(std::string_view fmtp) {
  // An absent mode counts as 0, so a side that leaves it out matches one that writes
  // packetization-mode=0.
  auto v = fmtp_value(fmtp, "packetization-mode");
  return v.empty() ? std::string("0") : v;
}

// The lower of two levels, as written in `a` or `b`.
const H264ProfileLevelId& lower_level(const H264ProfileLevelId& a, const H264ProfileLevelId& b) {
  // On equal rank `a` is returned. The result refers to one of the arguments, so both must outlive
  // it.
  return h264_level_rank(b) < h264_level_rank(a) ? b : a;
}

}  // namespace

// For example, 42e01f gives profile_idc 66, iop 0xe0 and level_idc 31.
std::optional<H264ProfileLevelId> parse_profile_level_id(std::string_view hex) {
  if (hex.size() != 6) {
    return std::nullopt;
  }
  std::uint8_t b[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = base::ascii_hex_value(hex[2 * i]);
    const int lo = base::ascii_hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return H264ProfileLevelId{b[0], b[1], b[2]};
}

std::string format_profile_level_id(const H264ProfileLevelId& p) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : {p.profile_idc, p.iop, p.level_idc}) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Different bytes can give the same profile: 42e01f (66 with constraint_set1) and 4d801f (77 with
// constraint_set0) are both Constrained Baseline, so codec_matches treats them as equal.
H264Profile h264_profile(const H264ProfileLevelId& p) {
  const std::uint8_t f = p.iop;
  switch (p.profile_idc) {
    case 66:
      return (f & kSet1) ? H264Profile::ConstrainedBaseline : H264Profile::Baseline;
    case 77:
      // A Main stream that also obeys the Baseline constraints.
      return (f & kSet0) ? H264Profile::ConstrainedBaseline : H264Profile::Main;
    case 88:
      if ((f & kSet0) && (f & kSet1)) {
        return H264Profile::ConstrainedBaseline;
      }
      if (f & kSet0) {
        return H264Profile::Baseline;
      }
      return (f & kSet1) ? H264Profile::Main : H264Profile::Extended;
    case 100:
      if ((f & kSet4) && (f & kSet5)) {
        return H264Profile::ConstrainedHigh;
      }
      return (f & kSet4) ? H264Profile::ProgressiveHigh : H264Profile::High;
    // In this profile and the next two, constraint_set3 marks the intra-only variant. It has no
    // enumerator of its own, so it becomes Other and is compared by its bytes.
    case 110:
      return (f & kSet3) ? H264Profile::Other : H264Profile::High10;
    case 122:
      return (f & kSet3) ? H264Profile::Other : H264Profile::High422;
    case 244:
      return (f & kSet3) ? H264Profile::Other : H264Profile::High444;
    default:
      return H264Profile::Other;
  }
}

int h264_level_rank(const H264ProfileLevelId& p) {
  // Doubling level_idc leaves a free odd slot for level 1b: level 1 ranks 20, 1b ranks 21 and 1.1
  // ranks 22.
  return is_level_1b(p) ? 10 * 2 + 1 : p.level_idc * 2;
}

// The two arguments may write level 1b differently, so it is translated and not copied: 42e01f
// with the level of 640009 becomes 42f00b.
H264ProfileLevelId with_level_of(H264ProfileLevelId p, const H264ProfileLevelId& level) {
  const bool b1 = is_level_1b(level);
  if (set3_marks_level_1b(p.profile_idc)) {
    p.level_idc = b1 ? 11 : level.level_idc;
    // The flag has to be cleared for other levels, or level 1.1 (level_idc 11) would read as level
    // 1b.
    p.iop = static_cast<std::uint8_t>(b1 ? (p.iop | kSet3) : (p.iop & ~kSet3));
  } else {
    // constraint_set3 is left alone here, because for these profiles it belongs to the profile and
    // not to the level.
    p.level_idc = b1 ? 9 : level.level_idc;
  }
  return p;
}

std::string fmtp_value(std::string_view fmtp, std::string_view key) {
  for (auto part : split(fmtp, ';')) {
    part = trim(part);
    const auto eq = part.find('=');
    // The first entry with the key wins, and entries without an equals sign are skipped. Keys
    // compare without regard to case.
    if (eq != std::string_view::npos && iequals(trim(part.substr(0, eq)), key)) {
      return lower(trim(part.substr(eq + 1)));
    }
  }
  return {};
}

// Rebuilds the list without empty entries or outer spaces, keeping the order and the spelling of
// the key found: "a=1; B=2" with b set to 3 gives "a=1;B=3". If the key occurs more than once,
// each occurrence gets the new value.
std::string fmtp_with(std::string_view fmtp, std::string_view key, std::string_view value) {
  std::string out;
  bool done = false;
  for (auto part : split(fmtp, ';')) {
    const auto t = trim(part);
    if (t.empty()) {
      continue;
    }
    const auto eq = t.find('=');
    if (!out.empty()) {
      out += ';';
    }
    if (eq != std::string_view::npos && iequals(trim(t.substr(0, eq)), key)) {
      out.append(trim(t.substr(0, eq))).append("=").append(value);
      done = true;
    } else {
      out.append(t);
    }
  }
  if (!done) {
    if (!out.empty()) {
      out += ';';
    }
    out.append(key).append("=").append(value);
  }
  return out;
}

bool is_h264(std::string_view codec_name) {
  return iequals(codec_name, "H264");
}

bool level_asymmetry_allowed(std::string_view fmtp) {
  return fmtp_value(fmtp, "level-asymmetry-allowed") == "1";
}

bool codec_matches(const VideoCodec& ours, const SdpCodec& theirs) {
  if (!iequals(ours.name, theirs.name) || ours.clock_rate != theirs.clock_rate) {
    return false;
  }
  if (!is_h264(ours.name)) {
    return true;
  }
  if (packetization_mode(ours.fmtp) != packetization_mode(theirs.fmtp)) {
    return false;
  }
  bool ok_ours = false;
  bool ok_theirs = false;
  const auto a = profile_level_id_of(ours.fmtp, ok_ours);
  const auto b = profile_level_id_of(theirs.fmtp, ok_theirs);
  // A malformed profile-level-id on either side rules the match out, even though both values now
  // hold usable defaults.
  if (!ok_ours || !ok_theirs) {
    return false;
  }
  const H264Profile pa = h264_profile(a);
  if (pa != h264_profile(b)) {
    return false;
  }
  if (pa == H264Profile::Other) {
    // A profile this table does not name: the same bytes, level part aside.
    const std::uint8_t mask =
        set3_marks_level_1b(a.profile_idc) ? static_cast<std::uint8_t>(~kSet3) : std::uint8_t{0xFF};
    return a.profile_idc == b.profile_idc && (a.iop & mask) == (b.iop & mask);
  }
  return true;
}

bool same_level(const VideoCodec& ours, const SdpCodec& theirs) {
  if (!is_h264(ours.name)) {
    return true;
  }
  bool ok_ours = false;
  bool ok_theirs = false;
  const auto a = profile_level_id_of(ours.fmtp, ok_ours);
  const auto b = profile_level_id_of(theirs.fmtp, ok_theirs);
  // Ranks are compared instead of bytes, so constraint flags that do not mark a level have no
  // effect. A malformed value on either side gives false.
  return ok_ours && ok_theirs && h264_level_rank(a) == h264_level_rank(b);
}

std::string answer_fmtp(const VideoCodec& ours, const SdpCodec& offered) {
  if (!is_h264(ours.name)) {
    return offered.fmtp;
  }
  bool ok_ours = false;
  bool ok_theirs = false;
  const auto mine = profile_level_id_of(ours.fmtp, ok_ours);
  const auto theirs = profile_level_id_of(offered.fmtp, ok_theirs);
  // Only the offer's flag needs testing, because the answer copies the offer's parameters and so
  // repeats it. With level 31 offered and level 40 ours, the answer names 40 if asymmetry is
  // allowed and 31 if not.
  const H264ProfileLevelId& level =
      level_asymmetry_allowed(offered.fmtp) ? mine : lower_level(theirs, mine);
  return fmtp_with(offered.fmtp, "profile-level-id",
                   format_profile_level_id(with_level_of(theirs, level)));
}

std::string negotiated_fmtp(const VideoCodec& ours, std::string_view remote_fmtp, bool asymmetry,
                            bool we_send) {
  if (!is_h264(ours.name)) {
    return std::string(remote_fmtp);
  }
  bool ok_ours = false;
  bool ok_theirs = false;
  const auto mine = profile_level_id_of(ours.fmtp, ok_ours);
  const auto theirs = profile_level_id_of(remote_fmtp, ok_theirs);
  // Asymmetry matters only when receiving, since what we send must stay within the level the
  // remote side wrote. With level 40 ours and 31 remote, the result is 31 for sending and 40 for
  // receiving with asymmetry.
  const H264ProfileLevelId& level = !we_send && asymmetry ? mine : lower_level(theirs, mine);
  return fmtp_with(remote_fmtp, "profile-level-id",
                   format_profile_level_id(with_level_of(theirs, level)));
}

}  // namespace ostrel::rtc
