/*
 * Keeps used frame buffers so that their memory can serve again. A taken frame is the one given
 * last, with its old contents, or an empty one when the pool has none, so the caller must check
 * its capacity.
 */
#include "ostrel/file-transfer/frame_pool.hpp"

#include <utility>

#include "ostrel/file-protocol/v2/data_frames.hpp"

namespace ostrel::file_transfer {

file_protocol::Bytes FramePool::take() {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) {
    return {};
  }
  file_protocol::Bytes frame = std::move(frames_.back());
  frames_.pop_back();
  return frame;
}

void FramePool::give(file_protocol::Bytes frame) {
  if (frame.capacity() < file_protocol::v2::kMaxDataFrame) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (frames_.size() < keep_) {
    frames_.push_back(std::move(frame));
  }
}

std::size_t FramePool::kept() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

}  // namespace ostrel::file_transfer
