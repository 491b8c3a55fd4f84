#pragma once

#include <optional>

#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::video_frame {

// The largest decoder configuration record accepted.
inline constexpr std::size_t kMaxConfiguration = 131072;

// A length-prefixed sample (4-byte lengths) with its decoder configuration
// record turned into an Annex-B unit that passes the key or delta check.
std::optional<Bytes> length_prefixed_to_annexb(Codec codec, ByteView configuration,
                                               ByteView sample);
std::optional<Bytes> avcc_to_annexb(ByteView configuration, ByteView sample);
std::optional<Bytes> hvcc_to_annexb(ByteView configuration, ByteView sample);

// Annex-B parameter sets (each after 00 00 00 01) from a decoder configuration record.
std::optional<Bytes> avcc_parameter_sets(ByteView record);
std::optional<Bytes> hvcc_parameter_sets(ByteView record);

// A copy whose first SPS the H.264 key check accepts; none when nothing
// changes or the profile is not handled.
std::optional<Bytes> patch_sps_constraints(ByteView data);
// Sets the constraint_set4/5 bits of High-profile SPS units in place
// (decoder configuration record or Annex-B data).
void mark_constrained_high(std::span<std::uint8_t> data);

}  // namespace ostrel::video_frame
