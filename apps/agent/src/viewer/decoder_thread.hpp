#pragma once

// The decoder thread of one viewer session: it takes access units from the
// session loop's bounded queue (32; the loop drops a unit when it is full),
// decodes them and publishes every picture to the session hub. A lone
// unit's picture that decodes to the planes of the lone picture before it
// (a still screen's refresh) is neither converted nor compared again: the
// hub is handed the picture it holds. It tells
// the loop through two flags: resync-needed after a failed unit (the loop
// then lets the peer ask for a key frame) and codec-refused for an HEVC
// unit (the loop asks the host to send H.264). It stops at the third key
// unit that fails since the last key unit it decoded, and when the queue's
// sending end is closed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ostrel/file-transfer/channel.hpp"
#include "viewer/viewer_shared.hpp"

namespace ostrel::agent {

struct DecoderUnit {
  bool hevc = false;
  std::vector<std::uint8_t> bytes;
  // The first unit after half a second without one: the host's refresh of
  // a still screen, or the first change after a still spell. Its picture
  // is compared, in planes, with the last such picture's.
  bool lone = false;
};

inline constexpr std::size_t kDecoderQueueCapacity = 32;

using DecoderSender = file_transfer::ChannelSender<DecoderUnit>;
using DecoderReceiver = file_transfer::ChannelReceiver<DecoderUnit>;

struct DecoderFlags {
  std::atomic<bool> resync_needed{false};
  std::atomic<bool> codec_refused{false};
};

// The thread's result: an H264DecodeError value (0 to 2), or this when the
// queue was closed.
inline constexpr std::uint8_t kDecoderQueueClosed = 3;

std::uint8_t run_decoder_thread(DecoderReceiver units, std::shared_ptr<DecoderFlags> flags,
                                std::shared_ptr<ViewerShared> hub);

}  // namespace ostrel::agent
