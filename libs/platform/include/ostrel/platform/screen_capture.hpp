#pragma once

// Screen capture on X11: display rectangles (RandR), shared-memory grabs with
// damage tracking (MIT-SHM, XDamage), plain grabs (XGetImage), the cursor
// image and position (XFixes, pointer query) and the screen-saver state.
// Pixels are 32-bit B, G, R, X, rows top to bottom without gaps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

struct ScreenRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool rotated = false;  // the output is not in its normal orientation
  bool operator==(const ScreenRect&) const = default;
};

// One connection to the X server named by DISPLAY (or the given name).
class XConnection {
 public:
  static std::unique_ptr<XConnection> open(const std::string& name = {});
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // 0: the primary display: the RandR monitor of the primary output (or one
  // marked primary), else the monitor at (0, 0), else the whole default
  // screen; 1..32: the RandR monitors in their listed order (as
  // list_displays numbers them).
  std::optional<ScreenRect> screen_rect(std::uint32_t index);
  // The screen saver is active (blanked or showing).
  bool screen_saver_active();
  // The pointer's root position; none when it is on another screen.
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer();
  // pointer() and screen_rect(index) read together, in one round trip.
  struct PointerAndRect {
    std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
    std::optional<ScreenRect> rect;
  };
  PointerAndRect pointer_and_rect(std::uint32_t index);

  struct CursorImage {
    std::uint32_t width = 0, height = 0;
    std::uint32_t hot_x = 0, hot_y = 0;
    std::uint64_t serial = 0;
    std::vector<std::uint32_t> argb;  // premultiplied alpha
  };
  std::optional<CursorImage> cursor_image();
  // The serial of the current cursor image (its handle). The first call
  // reads it with the image and asks the server to report each change of
  // the cursor shown; later calls only read those reports that have come
  // (no round trip), so the answer is the cursor shown when the last report
  // was read.
  std::optional<std::uint64_t> cursor_serial();
  // Takes the reports that have come and keeps what they say. Also called
  // by a regular user of the connection that does not read the serial each
  // time, so that reports do not pile up in the queue meanwhile.
  void take_reports();

  // One grab of the rectangle with XGetImage into `out` (w x h x 4 bytes).
  bool get_image(const ScreenRect& r, std::vector<std::uint8_t>& out);

  void* native() const { return dpy_; }
  // The connection's socket: readable when the server has sent something
  // (events read into the queue by an earlier call do not show here).
  int fd() const;

 private:
  XConnection() = default;
  void* dpy_ = nullptr;
  int fixes_event_ = -1;
  bool fixes_ = false;
  bool saver_ = false;
  // Cursor changes are reported on this connection since the serial was
  // first read.
  bool cursor_watched_ = false;
  std::uint64_t cursor_serial_ = 0;
};

// Shared-memory grabs of one rectangle with the damage reported between them.
class ShmGrabber {
 public:
  // Null when MIT-SHM or XDamage is missing or the segment cannot be made.
  static std::unique_ptr<ShmGrabber> open(const ScreenRect& rect, const std::string& name = {});
  ~ShmGrabber();
  ShmGrabber(const ShmGrabber&) = delete;
  ShmGrabber& operator=(const ShmGrabber&) = delete;

  struct Damage {
    bool any = false;
    std::uint64_t area = 0;  // sum of the damaged rectangles' areas, saturating
    // The box around the damaged rectangles, in the rectangle's own
    // coordinates (left and top inclusive, right and bottom exclusive);
    // empty without damage.
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  // Damage reported since the last call (inside the rectangle).
  Damage take_damage();
  // Whether damage inside the rectangle is waiting for take_damage (the
  // events read here are kept for it).
  bool damaged();
  // Grabs the rectangle; the pixels stay valid until the next grab.
  bool grab();
  // Grabs the w x h part at (x, y) of the rectangle (its own coordinates,
  // inside it): pixels() then holds that part's rows, w x 4 bytes each,
  // until the next grab.
  bool grab_area(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
  const std::uint8_t* pixels() const;
  const ScreenRect& rect() const { return rect_; }
  // The rectangle's current geometry (for moved or resized displays).
  XConnection& connection() { return *conn_; }

 private:
  ShmGrabber() = default;
  struct Impl;
  std::unique_ptr<XConnection> conn_;
  std::unique_ptr<Impl> impl_;
  ScreenRect rect_;
};

}  // namespace ostrel::platform
