#include "viewer/rgba_convert.hpp"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <system_error>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ostrel::agent {

namespace {

// How long the decoder thread spins for the helpers' last slices (each
// takes some 20 µs at 1080p) before it gives up the processor between
// looks: a helper stopped by the scheduler mid-slice may take a while.
constexpr int kSpinsBeforeYield = 4096;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

struct RgbaConverter::Job {
  I420View picture;
  std::uint8_t* rgba = nullptr;
  int rgba_stride = 0;
  int slices = 0;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};

  // Claims and converts slices until none is left.
  void work() {
    for (int i = next.fetch_add(1); i < slices; i = next.fetch_add(1)) {
      const int row = i * kSliceRows;
      const int rows = std::min(kSliceRows, picture.height - row);
      const std::ptrdiff_t chroma = static_cast<std::ptrdiff_t>(row / 2) * picture.uv_stride;
      // libyuv names formats by their 32-bit word: "ARGB" lies in memory
      // as B, G, R, A.
      if (libyuv::I420ToARGB(picture.y + static_cast<std::ptrdiff_t>(row) * picture.y_stride,
                             picture.y_stride, picture.u + chroma, picture.uv_stride,
                             picture.v + chroma, picture.uv_stride,
                             rgba + static_cast<std::ptrdiff_t>(row) * rgba_stride, rgba_stride,
                             picture.width, rows) != 0) {
        failed.store(true, std::memory_order_relaxed);
      }
      done.fetch_add(1, std::memory_order_release);
    }
  }

  // Once nothing is left to claim: the slices running helpers still write.
  void wait() const {
    for (int spins = 0; done.load(std::memory_order_acquire) < slices; ++spins) {
      if (spins < kSpinsBeforeYield) {
        cpu_relax();
      } else {
        std::this_thread::yield();
      }
    }
  }
};

RgbaConverter::RgbaConverter(unsigned helpers, std::function<void()> helper_gate)
    : helpers_(std::min(helpers, kMaxHelpers)), gate_(std::move(helper_gate)) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores != 0) {
    helpers_ = std::min(helpers_, cores - 1);
  }
}

RgbaConverter::~RgbaConverter() {
  stop_.store(true, std::memory_order_release);
  pictures_.fetch_add(1, std::memory_order_release);
  pictures_.notify_all();
  for (std::thread& t : threads_) {
    t.join();
  }
}

void RgbaConverter::run_helper() {
  std::uint32_t seen = 0;
  while (true) {
    pictures_.wait(seen, std::memory_order_acquire);
    seen = pictures_.load(std::memory_order_acquire);
    if (stop_.load(std::memory_order_acquire)) {
      return;
    }
    if (gate_) {
      gate_();
    }
    if (const std::shared_ptr<Job> job = job_.load(std::memory_order_acquire)) {
      job->work();
    }
  }
}

bool RgbaConverter::convert(const I420View& picture, std::uint8_t* rgba, int rgba_stride) {
  if (picture.width < 1 || picture.height < 1) {
    return false;
  }
  const int slices = (picture.height + kSliceRows - 1) / kSliceRows;
  auto job = std::make_shared<Job>();
  job->picture = picture;
  job->rgba = rgba;
  job->rgba_stride = rgba_stride;
  job->slices = slices;
  if (slices >= 2) {
    // A helper starts waiting from zero, so it joins the first picture at
    // once. One that cannot be started leaves its share to the others.
    while (threads_.size() < helpers_) {
      try {
        threads_.emplace_back(&RgbaConverter::run_helper, this);
      } catch (const std::system_error&) {
        helpers_ = static_cast<unsigned>(threads_.size());
      }
    }
    if (!threads_.empty()) {
      job_.store(job, std::memory_order_release);
      pictures_.fetch_add(1, std::memory_order_release);
      pictures_.notify_all();
    }
  }
  job->work();
  job->wait();
  return !job->failed.load(std::memory_order_relaxed);
}

}  // namespace ostrel::agent
