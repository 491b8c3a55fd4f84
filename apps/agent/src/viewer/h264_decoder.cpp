#include "viewer/h264_decoder.hpp"

#include <wels/codec_api.h>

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
  if (decoder->Initialize(&param) != cmResultSuccess) {
    WelsDestroyDecoder(decoder);
    return make_unexpected(H264DecodeError::Init);
  }
  return H264Decoder(decoder, std::move(pool), std::make_unique<RgbaConverter>(rgba_helpers));
}

H264Decoder::H264Decoder(H264Decoder&& other) noexcept
    : decoder_(std::exchange(other.decoder_, nullptr)),
      pool_(std::move(other.pool_)),
      converter_(std::move(other.converter_)) {}

H264Decoder& H264Decoder::operator=(H264Decoder&& other) noexcept {
  if (this != &other) {
    std::swap(decoder_, other.decoder_);
    std::swap(pool_, other.pool_);
    std::swap(converter_, other.converter_);
  }
  return *this;
}

H264Decoder::~H264Decoder() {
  if (decoder_ != nullptr) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
}

expected<std::optional<DecodedPicture>, H264DecodeError> H264Decoder::decode(
    bool hevc, std::span<const std::uint8_t> unit) {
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
  if (info.iBufferStatus != 1 || planes_in[0] == nullptr) {
    return std::optional<DecodedPicture>();
  }
  const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
  if (buffer.iWidth < 1 || buffer.iHeight < 1 ||
      static_cast<std::uint32_t>(buffer.iWidth) > kMaxPictureSide ||
      static_cast<std::uint32_t>(buffer.iHeight) > kMaxPictureSide) {
    return make_unexpected(H264DecodeError::Limits);
  }
  DecodedPicture picture;
  picture.width = static_cast<std::uint32_t>(buffer.iWidth);
  picture.height = static_cast<std::uint32_t>(buffer.iHeight);
  // Every byte is written below: a buffer used again is not cleared first.
  const std::size_t bytes = static_cast<std::size_t>(picture.width) * picture.height * 4;
  picture.rgba = pool_ ? pool_->take(bytes) : std::vector<std::uint8_t>(bytes);
  const I420View planes{.y = planes_in[0],
                        .u = planes_in[1],
                        .v = planes_in[2],
                        .y_stride = buffer.iStride[0],
                        .uv_stride = buffer.iStride[1],
                        .width = buffer.iWidth,
                        .height = buffer.iHeight};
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
