#pragma once

// The decoder's planar 4:2:0 picture into BGRA (libyuv; blue, green, red,
// alpha in memory, the order the supporter's window draws fastest), shared
// between the
// decoder thread and up to three helper threads of the session. The picture
// is cut into slices of 32 rows (whole chroma rows), each claimed by one
// thread and written by it alone, so the bytes are those of one libyuv call
// over the whole picture. The decoder thread claims slices too, and what no
// helper has claimed when it is free it converts itself: a helper that the
// scheduler starts late never holds up a picture. The helpers start with the
// first picture large enough to share and sleep on a picture counter
// between pictures; the converter joins them when it goes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ostrel::agent {

// One picture's planes as the decoder gives them (chroma at half width and
// half height, rounded up).
struct I420View {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int y_stride = 0;
  int uv_stride = 0;
  int width = 0;
  int height = 0;
};

class RgbaConverter {
 public:
  static constexpr unsigned kMaxHelpers = 3;
  static constexpr int kSliceRows = 32;

  // `helpers` threads beside the caller (at most kMaxHelpers, and fewer on
  // a machine with fewer cores). `helper_gate` runs in a helper each time
  // it wakes for a picture, before it claims a slice (tests hold helpers
  // back with it).
  explicit RgbaConverter(unsigned helpers = kMaxHelpers, std::function<void()> helper_gate = {});
  RgbaConverter(const RgbaConverter&) = delete;
  RgbaConverter& operator=(const RgbaConverter&) = delete;
  ~RgbaConverter();

  // Writes width × height BGRA pixels (B, G, R, A in memory) at `rgba`,
  // rows `rgba_stride` bytes apart. False when libyuv refused a slice.
  bool convert(const I420View& picture, std::uint8_t* rgba, int rgba_stride);

  // Helper threads started so far.
  unsigned started() const { return static_cast<unsigned>(threads_.size()); }

 private:
  struct Job;
  void run_helper();

  unsigned helpers_;
  std::function<void()> gate_;
  std::vector<std::thread> threads_;
  std::atomic<std::uint32_t> pictures_{0};  // counts the pictures posted
  std::atomic<bool> stop_{false};
  std::atomic<std::shared_ptr<Job>> job_;  // the latest picture
};

}  // namespace ostrel::agent
