#pragma once

// Keeping a display awake: while a hold exists the X server's screen saver
// is suspended (XScreenSaverSuspend) and its display power management is
// off (DPMS); the hold gives both back as it found them.
//
// Whether a screen saver locks the session on resume is a setting of the
// desktop's locker, which X does not know; screen_saver_locks() therefore
// answers false on this platform.

#include <memory>
#include <optional>
#include <string>

namespace ostrel::platform {

class DisplayAwakeHold {
 public:
  // Null when the display cannot be opened or lacks the screen-saver
  // extension. An empty name is $DISPLAY.
  static std::unique_ptr<DisplayAwakeHold> take(const std::string& display_name = {});
  ~DisplayAwakeHold();
  DisplayAwakeHold(const DisplayAwakeHold&) = delete;
  DisplayAwakeHold& operator=(const DisplayAwakeHold&) = delete;

  // Whether DPMS was on when the hold was taken (and is now off).
  bool dpms_was_enabled() const;

 private:
  struct Impl;
  explicit DisplayAwakeHold(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The display's DPMS state: on (true), off (false), or nothing when the
// display or the extension is missing.
std::optional<bool> display_dpms_enabled(const std::string& display_name = {});

bool screen_saver_locks();

}  // namespace ostrel::platform
