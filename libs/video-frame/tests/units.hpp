/*
 * Builds small H.264 and HEVC units and joins them into Annex B access units for the tests. The
 * units have real header bytes but mostly filler behind them, so they suit code that looks at unit
 * types and leading fields, not a decoder. Tests compare results with these builders byte for
 * byte, so a changed default alters many expectations at once.
 */
#pragma once

// Builders of crafted access units for the checks' tables.
#include <initializer_list>
#include <vector>

#include "ostrel/video-frame/annexb.hpp"

namespace ostrel::video_frame::test {

inline Bytes nal(std::initializer_list<std::uint8_t> bytes, std::size_t pad = 0) {
  Bytes b(bytes);
  // The filler has no zero bytes, so it can't form a start code or look like trailing zeros.
  b.insert(b.end(), pad, 0x55);
  return b;
}

// Joins NAL units with four-byte start codes.
inline Bytes annexb(std::initializer_list<Bytes> units, bool three_byte = false) {
  Bytes out;
  for (const Bytes& u : units) {
    if (!three_byte) {
      out.push_back(0);
    }
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// H.264 units: SPS (profile, constraints, level), PPS, IDR, non-IDR, SEI, AUD.
inline Bytes h264_sps(std::uint8_t profile = 66, std::uint8_t constraints = 0x40,
                      std::uint8_t level = 31) {
  // 0x67 & 0x1f is 7, the SPS type; the next three bytes are the ones the SPS patching tests vary.
  return nal({0x67, profile, constraints, level}, 4);
}
inline Bytes h264_pps() {
  return nal({0x68, 0xce, 0x3c, 0x80});
}
inline Bytes h264_idr() {
  return nal({0x65, 0x88, 0x84}, 8);
}
inline Bytes h264_slice() {
  return nal({0x41, 0x9a, 0x02}, 4);
}
inline Bytes h264_sei() {
  return nal({0x06, 0x05, 0x01, 0x80});
}
inline Bytes h264_aud() {
  return nal({0x09, 0xf0});
}

inline Bytes h264_key_unit() {
  return annexb({h264_sps(), h264_pps(), h264_idr()});
}

// HEVC units: header bytes (type << 1, tid+1).
inline Bytes hevc_unit(std::uint8_t type, std::initializer_list<std::uint8_t> rest,
                       std::uint8_t tid1 = 1, std::size_t pad = 0) {
  // The type is shifted past the low bit of the first byte: type 32 gives 0x40 and type 19 gives
  // 0x26. tid1 is the temporal id plus one, so 1 means layer 0.
  Bytes b{static_cast<std::uint8_t>(type << 1), tid1};
  b.insert(b.end(), rest);
  b.insert(b.end(), pad, 0x55);
  return b;
}
inline Bytes hevc_vps() {
  return hevc_unit(32, {0x0c, 0x01, 0xff, 0xff});
}
// SPS with the given profile byte (space/tier/profile) and level.
inline Bytes hevc_sps(std::uint8_t ptl = 0x01, std::uint8_t level = 93) {
  // With the two header bytes counted, ptl is byte 3 of the unit and level is byte 14.
  return hevc_unit(33, {0x01, ptl, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00,
                        level, 0xa0, 0x03});
}
inline Bytes hevc_pps() {
  return hevc_unit(34, {0xc1, 0x72, 0xb4});
}
inline Bytes hevc_idr(std::uint8_t type = 19, bool first = true) {
  // 0xaf and 0x2f differ only in the top bit, which marks the first slice segment of a picture;
  // 0xd0 and 0x50 in hevc_trail do the same.
  return hevc_unit(type, {static_cast<std::uint8_t>(first ? 0xaf : 0x2f), 0x08}, 1, 6);
}
inline Bytes hevc_trail(std::uint8_t type = 1, bool first = true) {
  return hevc_unit(type, {static_cast<std::uint8_t>(first ? 0xd0 : 0x50), 0x04}, 1, 4);
}
inline Bytes hevc_key_unit() {
  return annexb({hevc_vps(), hevc_sps(), hevc_pps(), hevc_idr()});
}

}  // namespace ostrel::video_frame::test
