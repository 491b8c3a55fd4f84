/*
 * Hands documents from callers to a thread of its own, and holds the file replacement that a sink
 * can use. A caller leaves a document in a one-place slot under a mutex; the thread takes it out,
 * drops the lock while the sink works, and wakes those who wait once the slot is still empty
 * afterwards.
 */
#include "access_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ostrel/window_glue/log.hpp"

namespace ostrel::window_glue {

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write of 0 bytes counts as a failure too, or the loop could spin without progress.
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool replace_access_file(const std::filesystem::path& path, const std::string& document) {
  const std::string tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    glue_log(LogLevel::Warning,
             "access export: cannot create " + tmp + ": " + std::strerror(errno));
    return false;
  }
  // The mode given to open counts only for a file it creates, so a leftover temporary gets its
  // mode here.
  const bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, document);
  // close comes first so that the descriptor is released even after a failed write; the rename is
  // reached only when all before it succeeded.
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    glue_log(LogLevel::Warning, "access export: cannot write " + path.string());
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

AccessWriter::AccessWriter(Sink sink) : sink_(std::move(sink)), thread_([this] { run(); }) {}

AccessWriter::~AccessWriter() {
  {
    // Set under the mutex, so that the thread cannot miss it between its test and its sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void AccessWriter::submit(std::string document) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(document);
  }
  wake_.notify_one();
}

void AccessWriter::wait_written() {
  std::unique_lock lock(mutex_);
  // Both are checked because run() empties the slot before the sink has finished.
  idle_.wait(lock, [this] { return !pending_ && !writing_; });
}

void AccessWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stop_; });
    if (!pending_) {
      return;  // stopped with nothing left to write
    }
    std::string document = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    lock.unlock();
    if (document != written_) {
      if (sink_(document)) {
        written_ = std::move(document);
      } else {
        written_.reset();
      }
    }
    lock.lock();
    writing_ = false;
    if (!pending_) {
      idle_.notify_all();
    }
  }
}

}  // namespace ostrel::window_glue
