#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/testing/xvfb.hpp"

namespace ostrel::testing {

// A desktop for GUI tests: Xvfb with a window manager (openbox) on it, and
// DISPLAY of this process pointing at it while the object lives.
class Desktop {
 public:
  struct Options {
    int width = 1600;
    int height = 1000;
    // The Xft.dpi resource (96 = scale 1); 0 leaves it unset.
    int dpi = 0;
    bool window_manager = true;
  };
  // Null when Xvfb or openbox is missing or does not come up.
  static std::unique_ptr<Desktop> start(const Options& options);
  static std::unique_ptr<Desktop> start() { return start(Options{}); }
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  Xvfb& xvfb() { return *xvfb_; }
  const std::string& display() const { return xvfb_->display(); }
  // Runs a program on this display and returns its exit code and output; a
  // program still running after `limit` is killed (exit code 137).
  struct Result {
    int exit_code = -1;
    std::string out;
  };
  Result run(const std::string& program, const std::vector<std::string>& args,
             const std::string& stdin_text = {},
             std::chrono::seconds limit = std::chrono::seconds(20));
  // Starts a program in the background on this display (stopped with the desktop).
  pid_t spawn(const std::string& program, const std::vector<std::string>& args);

 private:
  Desktop() = default;
  std::unique_ptr<Xvfb> xvfb_;
  pid_t wm_ = -1;
  std::vector<pid_t> children_;
  std::string old_display_;
  bool had_display_ = false;
};

}  // namespace ostrel::testing
