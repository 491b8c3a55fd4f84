#pragma once

// The data frames a session's readers fill, kept for the next block once
// the connection has sent them: a reader takes a frame (a kept one, else a
// new one), fills it and hands it over with its block; the connection's
// thread gives it back after the send. Nothing is allocated or freed per
// frame while a file moves, and a frame's memory goes back to the thread
// that made it rather than being freed on the connection's thread.
//
// Shared by the session and its readers; safe from any thread.

#include <cstddef>
#include <mutex>
#include <vector>

#include "ostrel/file-protocol/wire.hpp"

namespace ostrel::file_transfer {

class FramePool {
 public:
  // Keeps at most `keep` frames; one given back beyond that is freed.
  explicit FramePool(std::size_t keep = kDefaultKeep) : keep_(keep) {}

  // A kept frame (its size and bytes left over), or an empty new one.
  file_protocol::Bytes take();
  // Keeps `frame` for a later take, unless the pool is full or the frame
  // has less room than a whole data frame.
  void give(file_protocol::Bytes frame);
  std::size_t kept() const;

  // Two blocks of frames: about what a reader three blocks ahead takes
  // between two of the connection's sends of a block.
  static constexpr std::size_t kDefaultKeep = 34;

 private:
  mutable std::mutex mutex_;
  std::vector<file_protocol::Bytes> frames_;
  std::size_t keep_;
};

}  // namespace ostrel::file_transfer
