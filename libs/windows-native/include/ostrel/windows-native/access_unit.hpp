#pragma once

// Bringing encoder output into the Annex-B form the frame checks accept.

#include <optional>

#include "ostrel/windows-native/convert.hpp"

namespace ostrel::windows_native {

// Annex-B with 4-byte start codes; input without a start code is read as
// 4-byte big-endian length-prefixed units (returned unchanged when it is not).
Bytes normalize_to_annexb(bool hevc, ByteView data);
// Every SPS behind 00 00 01 with profile 66 gets constraint_set1, and a level
// above 4.0 becomes 4.0; an avcC record (first byte 1) is patched likewise.
void patch_h264_sps(std::span<std::uint8_t> data);
// Whether the frame carries parameter sets in band (H.264 SPS; HEVC type 33).
bool has_inband_parameter_sets(bool hevc, ByteView data);
// Header (converted to Annex-B) and frame joined into a key unit when the
// frame holds an IDR slice; the frame itself when it already is a key unit or
// holds no IDR; none when the result would not be a key unit or is too long.
std::optional<Bytes> assemble_access_unit(bool hevc, ByteView header, ByteView frame);
// The frame without its parameter sets; none when an IDR slice stays or the
// input is not well formed.
std::optional<Bytes> strip_parameter_sets(bool hevc, ByteView frame);
// 0 when assemble_access_unit succeeds, else a reason code (1 empty frame,
// 2 no start code, 3 header too long, 4 frame too long, 5 key check).
std::uint8_t access_unit_failure_code(bool hevc, ByteView header, ByteView frame);

}  // namespace ostrel::windows_native
