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
  // The decoded picture equals the one kept (keep_last): nothing was
  // converted and `rgba` is empty; the caller shows what it showed.
  bool unchanged = false;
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
  // or the reason the unit was refused. With `compare`, a picture whose
  // planes equal those kept by keep_last comes back unchanged, without its
  // conversion. A picture decoded without `compare` lets go of what was
  // kept, and so does a failed unit.
  expected<std::optional<DecodedPicture>, H264DecodeError> decode(
      bool hevc, std::span<const std::uint8_t> unit, bool compare = false);
  // Keeps a copy of the planes of the picture just decoded, for the next
  // decode with `compare` (the host's refreshes of a still screen decode
  // to the same planes, and comparing them is far cheaper than converting
  // and comparing the BGRA).
  void keep_last();

 private:
  H264Decoder(ISVCDecoder* decoder, std::shared_ptr<PicturePool> pool,
              std::unique_ptr<RgbaConverter> converter)
      : decoder_(decoder), pool_(std::move(pool)), converter_(std::move(converter)) {}
  // The planes kept, rows packed (luma, then the two chroma planes).
  struct Kept {
    std::vector<std::uint8_t> planes;
    int width = 0;
    int height = 0;
    bool valid = false;
  };
  expected<std::optional<DecodedPicture>, H264DecodeError> decode_unit(
      bool hevc, std::span<const std::uint8_t> unit, bool compare);
  bool equals_kept(const I420View& planes) const;

  ISVCDecoder* decoder_ = nullptr;
  std::shared_ptr<PicturePool> pool_;
  std::unique_ptr<RgbaConverter> converter_;
  // The last picture's planes (in the library's buffers, valid until the
  // next decode).
  std::optional<I420View> last_;
  Kept kept_;
};

}  // namespace ostrel::agent
