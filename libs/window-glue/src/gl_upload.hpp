#pragma once

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrel::window_glue {

// A thread of its own with an OpenGL context that shares the windows'
// objects, current there without a drawable: whole pictures go into their
// textures from here while the GUI thread builds and paints the rest of its
// frame. Mesa's software OpenGL copies a picture into its texture on the
// calling thread (a 1080p picture is 8 MB), so this takes the copy off the
// GUI thread; it is the same work on another core.
//
// A picture goes in by stripes of rows, each its own glTexSubImage2D, taken
// in turn from one cursor. One job at a time: a new job waits for the one
// before. The caller waits (`wait`) before anything reads or replaces the
// texture of a job (a paint, a new size, a read-back, a delete); it takes
// every stripe the thread has not begun and puts them in itself, through its
// own context, in one call, and then waits only for the stripes the thread
// is copying. A loaded machine that does not run the thread in time (or
// stops it between stripes) never holds the frame for more than the stripe
// it is in; the frame then costs what it did without the thread.
//
// Mesa takes the shared objects' texture lock for each glTexSubImage2D, so
// the two contexts' stripes go in one after the other, never into one
// texture at once; the thread finishes (glFinish) each of its stripes before
// it counts it done, so its rows are in the texture when the drawing context
// next binds it.
class GlUploadThread {
 public:
  // Rows a stripe holds (64 rows of a 1080p picture are 480 KiB).
  static constexpr int kStripeRows = 64;

  // With `current` (the context of `window`) current on the calling
  // thread. Null where it cannot be made (not X11, no context without a
  // drawable); `current` is current again either way.
  static std::unique_ptr<GlUploadThread> start(SDL_Window* window, SDL_GLContext current);
  ~GlUploadThread();
  GlUploadThread(const GlUploadThread&) = delete;
  GlUploadThread& operator=(const GlUploadThread&) = delete;

  struct Job {
    unsigned texture = 0;  // its storage already of this size and format
    int width = 0;
    int height = 0;
    unsigned format = 0;  // GL_RGBA or GL_BGRA, unsigned bytes
    const std::uint8_t* rows = nullptr;
    std::size_t stride = 0;
    // Holds the rows until the job is done.
    std::shared_ptr<const void> keep;
  };
  // Hands a job over (after the one before is done).
  void put(Job job);
  // Until the job handed over is in its texture; its rows are let go here.
  // The stripes the thread has not begun are put in here, through the
  // context current here (which must share the texture).
  void wait();
  // Jobs the thread put at least one stripe of, jobs the caller put in
  // whole, the stripes each put in since the start, and the thread's CPU
  // time so far.
  std::uint64_t done_jobs() const;
  std::uint64_t taken_back() const;
  std::uint64_t thread_stripes() const;
  std::uint64_t caller_stripes() const;
  double cpu_seconds() const;
  // Time the caller spent in `wait` for stripes the thread was putting in.
  double waited_seconds() const;

  // Where the thread is in a job, for tests that hold it there: before it
  // takes a stripe, and after it has put one in but before it counts it.
  enum class Point { before_stripe, stripe_in };
  // Called on the thread at each point with the stripe's index (the next
  // one it would take, before one); it may block. Set before a job is put.
  void set_hold_for_tests(std::function<void(Point, int)> hold);

 private:
  GlUploadThread() = default;
  void run();

  void* display_ = nullptr;
  SDL_GLContext context_ = nullptr;
  using MakeCurrent = int (*)(void*, unsigned long, unsigned long, void*);
  MakeCurrent make_current_ = nullptr;

  // The job's generation in the high 32 bits and its next stripe in the
  // low ones: a stripe is taken by moving it on within the same generation.
  std::atomic<std::uint64_t> cursor_{0};

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Job> job_;  // handed over, not yet waited for
  int stripes_ = 0;         // of `job_`
  std::uint32_t generation_ = 0;
  int thread_finished_ = 0;  // stripes of `job_` the thread has put in
  bool stop_ = false;
  std::optional<bool> ready_;  // whether the context became current there
  std::uint64_t done_ = 0;
  std::uint64_t taken_back_ = 0;
  std::uint64_t thread_stripes_ = 0;
  std::uint64_t caller_stripes_ = 0;
  double waited_ = 0;
  std::function<void(Point, int)> hold_;
  // The thread's CPU clock (set before `start` returns).
  int clock_ = 0;
  bool has_clock_ = false;
  std::thread thread_;
};

}  // namespace ostrel::window_glue
