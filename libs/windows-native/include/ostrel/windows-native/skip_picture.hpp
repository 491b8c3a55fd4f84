#pragma once

// A picture that repeats the one before it: an H.264 predicted picture whose
// macroblocks are all skipped, not kept as a reference. The software
// transform gives it for an input that is the same picture as the last one,
// in place of running the encoder over an unchanged screen (about 13-23 ms
// of processor time a 1080p picture with OpenH264's screen-content
// analysis). The encoder's own pictures pass untouched: the skipped picture
// takes the frame number after the last reference picture and the picture
// order count between that one's and the next (the encoder counts in steps
// of two), so at most one stands between two of the encoder's pictures.

#include <cstdint>
#include <optional>

#include "ostrel/windows-native/convert.hpp"

namespace ostrel::windows_native {

// What a skipped picture needs from the stream's parameter sets.
struct SkipPictureParameters {
  std::uint32_t log2_max_frame_num = 0;
  std::uint32_t log2_max_poc_lsb = 0;
  std::uint32_t macroblocks = 0;
  std::uint32_t pps_id = 0;
  bool deblocking_control = false;
  bool operator==(const SkipPictureParameters&) const = default;
};

// The numbering of a picture, read from its first slice header.
struct PictureStamp {
  bool reference = false;
  bool idr = false;
  std::uint32_t frame_num = 0;
  std::uint32_t poc_lsb = 0;
  bool operator==(const PictureStamp&) const = default;
};

// The parameters from the sequence and picture parameter sets of an Annex B
// stream (the first of each; the picture set must name the sequence set).
// None when either is missing, cut short, or codes what a skipped picture
// cannot follow: CABAC, field pictures, picture order type other than 0, a
// bottom-field order, weighted prediction, redundant pictures, slice
// groups, scaling matrices.
std::optional<SkipPictureParameters> read_skip_parameters(ByteView annexb);

// The stamp of an Annex B access unit's first slice, coded with the
// parameters; none without a slice or when it does not read.
std::optional<PictureStamp> read_picture_stamp(const SkipPictureParameters& p, ByteView annexb);

// The skipped picture after `last`, a reference picture (none when it is
// not one): one slice of every macroblock, nal_ref_idc 0, frame number one
// after the reference's, picture order count one after it.
std::optional<Bytes> skip_picture(const SkipPictureParameters& p, const PictureStamp& last);

}  // namespace ostrel::windows_native
