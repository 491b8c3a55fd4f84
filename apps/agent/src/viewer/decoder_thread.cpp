#include "viewer/decoder_thread.hpp"

#include <chrono>

#include "ostrel/video-frame/annexb.hpp"
#include "timing/session_marks.hpp"
#include "viewer/h264_decoder.hpp"

namespace ostrel::agent {

namespace {

constexpr int kKeyFailureLimit = 3;

}  // namespace

std::uint8_t run_decoder_thread(DecoderReceiver units, std::shared_ptr<DecoderFlags> flags,
                                std::shared_ptr<ViewerShared> hub) {
  // A few buffers the pictures take turns in: the hub holds the latest, the
  // window's upload the one before, and a steady stream allocates nothing.
  const auto pool = PicturePool::create();
  auto decoder = H264Decoder::create(pool);
  if (!decoder) {
    return static_cast<std::uint8_t>(decoder.error());
  }
  std::uint64_t taken = 0;
  std::uint64_t sequence = 0;
  int failed_keys = 0;
  while (true) {
    auto received = units.recv_for(std::chrono::seconds(1));
    if (received.status == DecoderReceiver::Status::Disconnected) {
      return kDecoderQueueClosed;
    }
    if (!received.value) {
      continue;
    }
    const DecoderUnit& unit = *received.value;
    ++taken;
    note_session_mark("viewer_decoding", taken);
    const bool key =
        !unit.hevc &&
        video_frame::extract_parameter_sets(video_frame::Codec::H264, unit.bytes).has_value();
    auto picture = decoder->decode(unit.hevc, unit.bytes);
    if (!picture) {
      if (unit.hevc) {
        flags->codec_refused.store(true);
      }
      flags->resync_needed.store(true);
      if (key && ++failed_keys >= kKeyFailureLimit) {
        return static_cast<std::uint8_t>(picture.error());
      }
      continue;
    }
    if (key) {
      failed_keys = 0;
    }
    if (*picture) {
      ++sequence;
      DecodedPicture& p = **picture;
      note_session_mark("viewer_picture", taken);
      hub->publish_picture(pool->share(std::move(p.rgba)), sequence, p.width, p.height, taken,
                           true);
    }
  }
}

}  // namespace ostrel::agent
