#include "gl_upload.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL_syswm.h>
#include <pthread.h>
#include <time.h>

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
  finished_.reset();
  if (context_ != nullptr) {
    SDL_GL_DeleteContext(context_);
  }
}

namespace {

// The job's pixels into its texture through the context current here.
void upload(const GlUploadThread::Job& job) {
  glBindTexture(GL_TEXTURE_2D, job.texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, job.stride % 4 == 0 ? 4 : 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(job.stride / 4));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, job.width, job.height, job.format, GL_UNSIGNED_BYTE,
                  job.rows);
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
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || job_.has_value(); });
    if (!job_) {
      break;  // stopped with nothing left to do
    }
    Job job = std::move(*job_);
    job_.reset();
    lock.unlock();
    upload(job);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The pixels are in the texture before another context draws it.
    glFinish();
    lock.lock();
    finished_ = std::move(job.keep);
    busy_ = false;
    ++done_;
    cv_.notify_all();
  }
  lock.unlock();
  make_current_(display_, 0, 0, nullptr);
}

void GlUploadThread::put(Job job) {
  wait();
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    busy_ = true;
  }
  cv_.notify_all();
}

void GlUploadThread::wait() {
  std::shared_ptr<const void> finished;
  std::optional<Job> mine;
  {
    std::unique_lock lock(mutex_);
    if (job_) {
      // Not begun there: this thread puts it in now rather than wait for
      // that one to be scheduled.
      mine = std::move(job_);
      job_.reset();
      busy_ = false;
      ++taken_back_;
    } else {
      cv_.wait(lock, [&] { return !busy_; });
    }
    finished = std::move(finished_);
  }
  if (mine) {
    upload(*mine);
  }
  // The rows go back to their owner here, on the caller's thread.
}

std::uint64_t GlUploadThread::done_jobs() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::uint64_t GlUploadThread::taken_back() const {
  std::lock_guard lock(mutex_);
  return taken_back_;
}

double GlUploadThread::cpu_seconds() const {
  timespec ts{};
  if (!has_clock_ || clock_gettime(static_cast<clockid_t>(clock_), &ts) != 0) {
    return 0.0;
  }
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace ostrel::window_glue
