/*
 * Wraps an OpenH264 decoder whose planar pictures are converted to BGRA, and skips the conversion
 * when a picture equals one kept earlier. decode clears the state that no longer holds,
 * decode_unit does the work, and keep_last copies the planes of the latest picture for a later
 * comparison. last_ only points into the library's buffers, whereas kept_ owns its bytes, so
 * keep_last has to be called before the next decode. A failed unit drops both.
 */
#include "viewer/h264_decoder.hpp"

#include <wels/codec_api.h>

#include <cstring>
#include <utility>

#include "viewer/codec_log.hpp"

namespace ostrel::agent {

std::string_view h264_decode_error_text(H264DecodeError e) {
  switch (e) {
    case H264DecodeError::Init:
      return "H.264 çözücü başlatılamadı";
    case H264DecodeError::Limits:
      return "görüntü boyutu sınırı aşıldı";
    case H264DecodeError::Decode:
      break;
  }
  return "görüntü verisi çözülemedi";
}

std::string_view h264_decode_error_name(H264DecodeError e) {
  switch (e) {
    case H264DecodeError::Init:
      return "Init";
    case H264DecodeError::Limits:
      return "Limits";
    case H264DecodeError::Decode:
      break;
  }
  return "Decode";
}

expected<H264Decoder, H264DecodeError> H264Decoder::create(std::shared_ptr<PicturePool> pool,
                                                           unsigned rgba_helpers) {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) {
    return make_unexpected(H264DecodeError::Init);
  }
  route_codec_log(decoder);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // A unit that cannot be decoded is reported, not concealed: the session
  // then asks the host for a key frame instead of showing a smeared picture.
  param.eEcActiveIdc = ERROR_CON_DISABLE;
  // No H264Decoder owns the handle yet, so this path has to destroy it by hand.
  if (decoder->Initialize(&param) != cmResultSuccess) {
    WelsDestroyDecoder(decoder);
    return make_unexpected(H264DecodeError::Init);
  }
  return H264Decoder(decoder, std::move(pool), std::make_unique<RgbaConverter>(rgba_helpers));
}

// exchange empties the source. A plain move of an optional would leave last_ engaged there, and a
// decoder_ that was not nulled would be destroyed twice.
H264Decoder::H264Decoder(H264Decoder&& other) noexcept
    : decoder_(std::exchange(other.decoder_, nullptr)),
      pool_(std::move(other.pool_)),
      converter_(std::move(other.converter_)),
      last_(std::exchange(other.last_, std::nullopt)),
      kept_(std::exchange(other.kept_, Kept{})) {}

// Swapping hands this object's old decoder to other, whose destructor then releases it.
H264Decoder& H264Decoder::operator=(H264Decoder&& other) noexcept {
  if (this != &other) {
    std::swap(decoder_, other.decoder_);
    std::swap(pool_, other.pool_);
    std::swap(converter_, other.converter_);
    std::swap(last_, other.last_);
    std::swap(kept_, other.kept_);
  }
  return *this;
}

namespace {

// Calls `row` for each row of the three planes, with the row's bytes.
template <class F>
bool each_row(const I420View& p, F&& row) {
  // Chroma sides round up, so odd sizes keep their last column and row: a 5 by 3 picture has
  // chroma planes of 3 by 2.
  const int cw = (p.width + 1) / 2;
  const int ch = (p.height + 1) / 2;
  for (int y = 0; y < p.height; ++y) {
    // Steps by the stride but passes only the visible width, so padding at the end of a row is
    // neither compared nor copied.
    if (!row(p.y + static_cast<std::ptrdiff_t>(y) * p.y_stride,
             static_cast<std::size_t>(p.width))) {
      return false;
    }
  }
  for (const std::uint8_t* plane : {p.u, p.v}) {
    for (int y = 0; y < ch; ++y) {
      if (!row(plane + static_cast<std::ptrdiff_t>(y) * p.uv_stride,
               static_cast<std::size_t>(cw))) {
        return false;
      }
    }
  }
  return true;
}

// The bytes each_row hands out in total. For 5 by 3 that is 15 luma bytes and 2 * 3 * 2 = 12
// chroma bytes, 27 together.
std::size_t packed_size(const I420View& p) {
  const std::size_t cw = static_cast<std::size_t>((p.width + 1) / 2);
  const std::size_t ch = static_cast<std::size_t>((p.height + 1) / 2);
  return static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) + 2 * cw * ch;
}

}  // namespace

bool H264Decoder::equals_kept(const I420View& planes) const {
  // The size check also keeps the memcmp below inside the kept buffer, since each_row walks
  // exactly packed_size bytes.
  if (!kept_.valid || kept_.width != planes.width || kept_.height != planes.height ||
      kept_.planes.size() != packed_size(planes)) {
    return false;
  }
  const std::uint8_t* at = kept_.planes.data();
  // Stops at the first row that differs, so a changed picture often costs less than a full pass;
  // an equal one is read to its end.
  return each_row(planes, [&](const std::uint8_t* row, std::size_t n) {
    const bool same = std::memcmp(at, row, n) == 0;
    at += n;
    return same;
  });
}

void H264Decoder::keep_last() {
  // Without a latest picture, because the last unit failed or gave none, an older copy must not
  // stay valid for comparison.
  if (!last_) {
    kept_.valid = false;
    return;
  }
  // The size has to be set before the copy, which writes through a raw pointer. A repeat at the
  // same size needs no new allocation.
  kept_.planes.resize(packed_size(*last_));
  std::uint8_t* at = kept_.planes.data();
  (void)each_row(*last_, [&](const std::uint8_t* row, std::size_t n) {
    std::memcpy(at, row, n);
    at += n;
    return true;
  });
  kept_.width = last_->width;
  kept_.height = last_->height;
  kept_.valid = true;
}

H264Decoder::~H264Decoder() {
  // Null after the object was moved from; then there is nothing to release.
  if (decoder_ != nullptr) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
}

expected<std::optional<DecodedPicture>, H264DecodeError> H264Decoder::decode(
    bool hevc, std::span<const std::uint8_t> unit, bool compare) {
  // The library's buffers change with this call; what was kept stays only
  // for a picture that is compared with it.
  last_.reset();
  if (!compare) {
    kept_.valid = false;
  }
  auto decoded = decode_unit(hevc, unit, compare);
  // last_ may already be set when the conversion fails, so it is cleared again; a keep_last after
  // a failure then keeps nothing.
  if (!decoded) {
    kept_.valid = false;
    last_.reset();
  }
  return decoded;
}

expected<std::optional<DecodedPicture>, H264DecodeError> H264Decoder::decode_unit(
    bool hevc, std::span<const std::uint8_t> unit, bool compare) {
  // The upper bound also makes the cast of the size to int below lossless.
  if (unit.empty() || unit.size() > kMaxDecodeUnit) {
    return make_unexpected(H264DecodeError::Limits);
  }
  if (hevc || decoder_ == nullptr) {
    return make_unexpected(H264DecodeError::Init);
  }
  unsigned char* planes_in[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE state =
      decoder_->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes_in, &info);
  if (state != dsErrorFree) {
    return make_unexpected(H264DecodeError::Decode);
  }
  // No picture yet is a success with an empty optional, not an error. last_ stays empty, but under
  // compare the kept planes survive for the next unit.
  if (info.iBufferStatus != 1 || planes_in[0] == nullptr) {
    return std::optional<DecodedPicture>();
  }
  // The sizes come from the stream, so they are checked before they determine the buffer size. At
  // 4096 by 4096 the BGRA picture takes 67108864 bytes.
  const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
  if (buffer.iWidth < 1 || buffer.iHeight < 1 ||
      static_cast<std::uint32_t>(buffer.iWidth) > kMaxPictureSide ||
      static_cast<std::uint32_t>(buffer.iHeight) > kMaxPictureSide) {
    return make_unexpected(H264DecodeError::Limits);
  }
  DecodedPicture picture;
  picture.width = static_cast<std::uint32_t>(buffer.iWidth);
  picture.height = static_cast<std::uint32_t>(buffer.iHeight);
  const I420View planes{.y = planes_in[0],
                        .u = planes_in[1],
                        .v = planes_in[2],
                        .y_stride = buffer.iStride[0],
                        .uv_stride = buffer.iStride[1],
                        .width = buffer.iWidth,
                        .height = buffer.iHeight};
  // Set before the comparison, so that keep_last works after an unchanged picture too.
  last_ = planes;
  // Returns with kept_ still valid, so a run of equal pictures is compared with one copy and needs
  // no new keep_last.
  if (compare && equals_kept(planes)) {
    picture.unchanged = true;
    return std::optional<DecodedPicture>(std::move(picture));
  }
  // Reached when the picture differs or was not compared. The old planes no longer match what will
  // be shown, so they stay invalid until keep_last is called.
  kept_.valid = false;
  // Every byte is written below: a buffer used again is not cleared first.
  const std::size_t bytes = static_cast<std::size_t>(picture.width) * picture.height * 4;
  picture.rgba = pool_ ? pool_->take(bytes) : std::vector<std::uint8_t>(bytes);
  // converter_ is null only in an object that was moved from. On failure the buffer returns to the
  // pool, so the pool does not lose it.
  if (!converter_ ||
      !converter_->convert(planes, picture.rgba.data(), static_cast<int>(picture.width * 4))) {
    if (pool_) {
      pool_->give_back(std::move(picture.rgba));
    }
    return make_unexpected(H264DecodeError::Decode);
  }
  return std::optional<DecodedPicture>(std::move(picture));
}

}  // namespace ostrel::agent
