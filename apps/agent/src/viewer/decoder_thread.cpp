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
  // What the hub holds after the last picture handed to it.
  std::shared_ptr<const std::vector<std::uint8_t>> shown;
  std::uint32_t shown_width = 0;
  std::uint32_t shown_height = 0;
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
    auto picture = decoder->decode(unit.hevc, unit.bytes, unit.lone && shown != nullptr);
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
      if (p.unchanged) {
        // The planes of the picture shown: the hub is handed what it holds.
        (void)hub->publish_picture(shown, sequence, shown_width, shown_height, taken, true);
        continue;
      }
      shown = hub->publish_picture(pool->share(std::move(p.rgba)), sequence, p.width, p.height,
                                   taken, true);
      shown_width = p.width;
      shown_height = p.height;
      // After it is handed on, so that the copy does not delay the picture.
      if (unit.lone && shown) {
        decoder->keep_last();
      }
    }
  }
}

}  // namespace ostrel::agent
