#pragma once

// The RGBA buffers of one session's pictures, used again: the decoder
// writes each picture into a buffer taken here, and the hub hands it out as
// a shared picture; when the last holder (the hub, the window's upload, a
// test) lets the picture go, its buffer comes back and the next picture is
// written into it. The pool keeps at most `kept` buffers, all of the size
// last taken (a buffer of another size is freed when it comes back), so a
// size change costs one allocation per buffer and a steady stream none.
// Buffers that come back after the pool is gone are freed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::agent {

class PicturePool : public std::enable_shared_from_this<PicturePool> {
 public:
  static constexpr std::size_t kDefaultKept = 4;

  static std::shared_ptr<PicturePool> create(std::size_t kept = kDefaultKept);

  // A buffer of `bytes` bytes with whatever a former picture left in it
  // (zeros when new).
  std::vector<std::uint8_t> take(std::size_t bytes);
  // A buffer that was taken and not shared (a decode that gave no picture).
  void give_back(std::vector<std::uint8_t> buffer);
  // The buffer as a picture; it comes back here when the last holder lets go.
  std::shared_ptr<const std::vector<std::uint8_t>> share(std::vector<std::uint8_t> buffer);

  // Buffers waiting to be taken, and buffers made since the pool began.
  std::size_t idle() const;
  std::uint64_t made() const;

  explicit PicturePool(std::size_t kept) : kept_(kept) {}

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> idle_;
  std::size_t kept_;
  std::size_t size_ = 0;
  std::uint64_t made_ = 0;
};

}  // namespace ostrel::agent
