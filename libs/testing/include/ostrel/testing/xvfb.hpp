#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel::testing {

// A virtual X server for one test: Xvfb on a display number it picks itself
// (-displayfd), with the given screen size, stopped when the object goes away.
class Xvfb {
 public:
  // Starts the server and waits until it accepts connections; null when
  // Xvfb is missing or does not come up within a few seconds.
  // With an authority file, only clients that present its cookie get in
  // (write_xauthority makes one).
  static std::unique_ptr<Xvfb> start(int width = 1280, int height = 720,
                                     const std::string& auth_file = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  int number() const { return number_; }
  pid_t pid() const { return pid_; }

  // Sets the keyboard layout through setxkbmap ("us", "de", "tr", ...).
  bool set_layout(const std::string& layout, const std::string& variant = {});
  // Runs a program with DISPLAY set to this server and waits for it; its exit code.
  int run(const std::string& program, const std::vector<std::string>& args);

  void stop();

 private:
  Xvfb() = default;
  pid_t pid_ = -1;
  int number_ = -1;
  std::string display_;
};

// Writes an authority file (mode 0600) with one MIT-MAGIC-COOKIE-1 entry
// that fits any address and display number (the server's number is known
// only once it runs); false when it cannot be written.
bool write_xauthority(const std::string& path, const std::vector<unsigned char>& cookie);

}  // namespace ostrel::testing
