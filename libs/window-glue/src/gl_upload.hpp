#pragma once

#include <SDL.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
// One job at a time: a new job waits for the one before. The caller waits
// (`wait`) before anything reads or replaces the texture of a job (a paint,
// a new size, a read-back, a delete). A job the thread has not begun by
// then is taken back and done by the caller (a loaded machine may not run
// this thread at once; the frame then costs what it did without it).
class GlUploadThread {
 public:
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
  // Not begun yet, it is done here, through the context current here
  // (which must share the texture).
  void wait();
  // Jobs done by the thread and jobs taken back since the start, and the
  // thread's CPU time so far.
  std::uint64_t done_jobs() const;
  std::uint64_t taken_back() const;
  double cpu_seconds() const;

 private:
  GlUploadThread() = default;
  void run();

  void* display_ = nullptr;
  SDL_GLContext context_ = nullptr;
  using MakeCurrent = int (*)(void*, unsigned long, unsigned long, void*);
  MakeCurrent make_current_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Job> job_;                // handed over, not yet done
  std::shared_ptr<const void> finished_;  // the rows of the last job done
  bool busy_ = false;
  bool stop_ = false;
  std::optional<bool> ready_;  // whether the context became current there
  std::uint64_t done_ = 0;
  std::uint64_t taken_back_ = 0;
  // The thread's CPU clock (set before `start` returns).
  int clock_ = 0;
  bool has_clock_ = false;
  std::thread thread_;
};

}  // namespace ostrel::window_glue
