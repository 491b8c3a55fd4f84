#pragma once

// The viewer's H.264 decoder: Annex B access units in, BGRA pictures out.
// OpenH264 decodes, libyuv turns its planar 4:2:0 picture into BGRA (on
// the calling thread and up to three helpers, rgba_convert.hpp). An
// HEVC unit is refused (the session then asks the host for H.264), and so
// is any unit or picture beyond the limits below; a failed unit leaves the
// decoder usable for the next one. One decoder per session, used by its
// decoder thread only. The library's messages go through the limit of
// codec_log.hpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/any_error.hpp"
#include "ostrel/base/expected.hpp"
#include "viewer/picture_pool.hpp"
#include "viewer/rgba_convert.hpp"

class ISVCDecoder;

namespace ostrel::agent {

inline constexpr std::size_t kMaxDecodeUnit = 4194304;
inline constexpr std::uint32_t kMaxPictureSide = 4096;

enum class H264DecodeError : std::uint8_t {
  Init = 0,    // the decoder could not be created, or the unit is HEVC
  Limits = 1,  // empty or over 4 MiB, or a picture outside 1..4096 on a side
  Decode = 2,  // the library could not decode the unit
};
std::string_view h264_decode_error_text(H264DecodeError e);
std::string_view h264_decode_error_name(H264DecodeError e);

template <>
struct ErrorForms<H264DecodeError> {
  static std::string display(H264DecodeError e) { return std::string(h264_decode_error_text(e)); }
  static std::string debug(H264DecodeError e) { return std::string(h264_decode_error_name(e)); }
};

// Rows top to bottom, four bytes per pixel: blue, green, red, alpha (the
// order the supporter's window uploads and draws fastest).
struct DecodedPicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class H264Decoder {
 public:
  // With a pool, each picture's RGBA is written into a buffer taken from it
  // (and handed back when the conversion fails); without, into a new one.
  // `rgba_helpers`: the conversion's threads beside the caller's.
  static expected<H264Decoder, H264DecodeError> create(
      std::shared_ptr<PicturePool> pool = nullptr,
      unsigned rgba_helpers = RgbaConverter::kMaxHelpers);
  H264Decoder(H264Decoder&&) noexcept;
  H264Decoder& operator=(H264Decoder&&) noexcept;
  ~H264Decoder();

  // A picture, nothing (the library holds the unit and has no picture yet),
  // or the reason the unit was refused.
  expected<std::optional<DecodedPicture>, H264DecodeError> decode(
      bool hevc, std::span<const std::uint8_t> unit);

 private:
  H264Decoder(ISVCDecoder* decoder, std::shared_ptr<PicturePool> pool,
              std::unique_ptr<RgbaConverter> converter)
      : decoder_(decoder), pool_(std::move(pool)), converter_(std::move(converter)) {}
  ISVCDecoder* decoder_ = nullptr;
  std::shared_ptr<PicturePool> pool_;
  std::unique_ptr<RgbaConverter> converter_;
};

}  // namespace ostrel::agent
