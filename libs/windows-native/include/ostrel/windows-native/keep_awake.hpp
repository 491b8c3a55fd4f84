#pragma once

// The keep-awake worker: while it runs, the computer's display neither
// blanks nor powers down. Its thread "keep-awake" takes the hold on this
// process's display (platform/display_awake.hpp: the screen saver suspended,
// DPMS off), reports whether that worked, and gives the hold back when
// stopped.

#include <memory>
#include <string>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"

namespace ostrel::windows_native {

class KeepAwakeWorker {
 public:
  KeepAwakeWorker(KeepAwakeWorker&&) noexcept;
  KeepAwakeWorker& operator=(KeepAwakeWorker&&) noexcept;
  ~KeepAwakeWorker();

  // Ends the hold and joins the thread (also done when the worker goes away).
  void stop();

 private:
  friend expected<KeepAwakeWorker, platform::NativeError> run_keep_awake(
      const std::string& display);
  struct Impl;
  explicit KeepAwakeWorker(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Api "keep_awake" (code 0) when the hold cannot be taken; System when the
// thread cannot start. An empty display is $DISPLAY.
expected<KeepAwakeWorker, platform::NativeError> run_keep_awake(const std::string& display = {});

// Whether a screen saver is on and locks the session on resume.
bool screen_saver_locks();

}  // namespace ostrel::windows_native
