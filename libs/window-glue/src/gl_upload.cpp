#include "gl_upload.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL_syswm.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>

namespace ostrel::window_glue {

std::unique_ptr<GlUploadThread> GlUploadThread::start(SDL_Window* window, SDL_GLContext current) {
  if (window == nullptr || current == nullptr) {
    return nullptr;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return nullptr;
  }
  const auto make = reinterpret_cast<MakeCurrent>(SDL_GL_GetProcAddress("glXMakeContextCurrent"));
  if (make == nullptr) {
    return nullptr;
  }
  // A context of the window's kind sharing `current`'s objects; SDL makes it
  // current here at once, so the window's own goes back.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_GL_MakeCurrent(window, current);
  if (context == nullptr) {
    return nullptr;
  }
  std::unique_ptr<GlUploadThread> t(new GlUploadThread());
  t->display_ = info.info.x11.display;
  t->context_ = context;
  t->make_current_ = make;
  t->thread_ = std::thread([p = t.get()] { p->run(); });
  std::unique_lock lock(t->mutex_);
  t->cv_.wait(lock, [&] { return t->ready_.has_value(); });
  if (!*t->ready_) {
    lock.unlock();
    return nullptr;  // the thread has ended; the context goes with `t`
  }
  return t;
}

GlUploadThread::~GlUploadThread() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  if (context_ != nullptr) {
    SDL_GL_DeleteContext(context_);
  }
}

namespace {

constexpr std::uint64_t cursor_at(std::uint32_t generation, int stripe) {
  return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(stripe);
}
constexpr std::uint32_t generation_of(std::uint64_t cursor) {
  return static_cast<std::uint32_t>(cursor >> 32);
}
constexpr int stripe_of(std::uint64_t cursor) {
  return static_cast<int>(cursor & 0xFFFFFFFFu);
}

// Rows [first, end) of the job's pixels into its texture through the
// context current here.
void upload(const GlUploadThread::Job& job, int first, int end) {
  if (end <= first) {
    return;
  }
  glBindTexture(GL_TEXTURE_2D, job.texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, job.stride % 4 == 0 ? 4 : 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(job.stride / 4));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, job.width, end - first, job.format, GL_UNSIGNED_BYTE,
                  job.rows + job.stride * static_cast<std::size_t>(first));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

}  // namespace

void GlUploadThread::run() {
  // Current without a drawable: the context only fills textures.
  const bool ok = make_current_(display_, 0, 0, context_) != 0;
  clockid_t clock{};
  const bool has_clock = pthread_getcpuclockid(pthread_self(), &clock) == 0;
  {
    std::lock_guard lock(mutex_);
    clock_ = static_cast<int>(clock);
    has_clock_ = has_clock;
    ready_ = ok;
  }
  cv_.notify_all();
  if (!ok) {
    return;
  }
  std::unique_lock lock(mutex_);
  std::uint32_t seen = 0;
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || (job_ && generation_ != seen); });
    if (stop_) {
      break;
    }
    seen = generation_;
    Job job = *job_;
    job.keep.reset();  // the rows' owner is let go by the caller
    const int stripes = stripes_;
    const auto hold = hold_;
    lock.unlock();
    for (;;) {
      std::uint64_t c = cursor_.load();
      if (hold) {
        hold(Point::before_stripe, stripe_of(c));
        c = cursor_.load();
      }
      int stripe = -1;
      while (generation_of(c) == seen && stripe_of(c) < stripes) {
        if (cursor_.compare_exchange_weak(c, c + 1)) {
          stripe = stripe_of(c);
          break;
        }
      }
      if (stripe < 0) {
        break;  // every stripe taken, here or by the caller
      }
      upload(job, stripe * kStripeRows, std::min(job.height, (stripe + 1) * kStripeRows));
      // The rows are in the texture before another context draws it.
      glFinish();
      if (hold) {
        hold(Point::stripe_in, stripe);
      }
      {
        std::lock_guard counted(mutex_);
        ++thread_finished_;
        ++thread_stripes_;
      }
      cv_.notify_all();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    lock.lock();
  }
  lock.unlock();
  make_current_(display_, 0, 0, nullptr);
}

void GlUploadThread::put(Job job) {
  wait();
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    stripes_ = (std::max(job.height, 0) + kStripeRows - 1) / kStripeRows;
    thread_finished_ = 0;
    job_ = std::move(job);
    cursor_.store(cursor_at(generation_, 0));
  }
  cv_.notify_all();
}

void GlUploadThread::wait() {
  std::shared_ptr<const void> keep;
  {
    std::unique_lock lock(mutex_);
    if (!job_) {
      return;
    }
    const Job& job = *job_;
    const int stripes = stripes_;
    const std::uint32_t generation = generation_;
    // Every stripe the thread has not taken is taken here at once; the
    // thread took those before `from`.
    std::uint64_t c = cursor_.load();
    int from = stripe_of(c);
    while (from < stripes && !cursor_.compare_exchange_weak(c, cursor_at(generation, stripes))) {
      from = stripe_of(c);
    }
    if (from < stripes) {
      lock.unlock();  // the thread counts its stripes under the lock
      upload(job, from * kStripeRows, job.height);
      lock.lock();
      caller_stripes_ += static_cast<std::uint64_t>(stripes - from);
    }
    // Only the stripes the thread is copying now are waited for.
    if (thread_finished_ < from) {
      const auto begun = std::chrono::steady_clock::now();
      cv_.wait(lock, [&] { return thread_finished_ >= from; });
      waited_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    }
    if (from > 0) {
      ++done_;
    } else {
      ++taken_back_;
    }
    keep = std::move(job_->keep);
    job_.reset();
  }
  // The rows go back to their owner here, on the caller's thread.
}

void GlUploadThread::set_hold_for_tests(std::function<void(Point, int)> hold) {
  wait();
  std::lock_guard lock(mutex_);
  hold_ = std::move(hold);
}

std::uint64_t GlUploadThread::done_jobs() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::uint64_t GlUploadThread::taken_back() const {
  std::lock_guard lock(mutex_);
  return taken_back_;
}

std::uint64_t GlUploadThread::thread_stripes() const {
  std::lock_guard lock(mutex_);
  return thread_stripes_;
}

std::uint64_t GlUploadThread::caller_stripes() const {
  std::lock_guard lock(mutex_);
  return caller_stripes_;
}

double GlUploadThread::waited_seconds() const {
  std::lock_guard lock(mutex_);
  return waited_;
}

double GlUploadThread::cpu_seconds() const {
  timespec ts{};
  if (!has_clock_ || clock_gettime(static_cast<clockid_t>(clock_), &ts) != 0) {
    return 0.0;
  }
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace ostrel::window_glue
