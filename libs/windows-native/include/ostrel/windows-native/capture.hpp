#pragma once

// Capture of one display: the shared-memory path with damage tracking (the
// preferred one, delivering NV12, or I420 when asked, at the output size) and the plain grab path
// (BGRA, optionally with the cursor drawn in); desktop readiness; cursor
// pixels and position.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/media-policy/media_policy.hpp"
#include "ostrel/platform/screen_capture.hpp"
#include "ostrel/windows-native/convert.hpp"

namespace ostrel::windows_native {

using media_policy::ViewSize;

struct DisplayRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const DisplayRect&) const = default;
};

// The secure-desktop helper's mode: capture only while the other desktop is
// shown: with a seat record, while the calling thread follows the input
// desktop onto the secure one (secure_desktop.hpp); without one, while the
// screen saver is active.
void enable_input_desktop_following();
// Back to the ordinary mode (the helpers never leave the mode they start in;
// tests that turn it on do).
void disable_input_desktop_following();
bool input_desktop_following();
// Ordinary mode: true while the screen saver is not active (and, with a
// seat record, while its input desktop is "Default"); following mode: see
// above. False when the display cannot be reached.
bool capture_desktop_ready();
// Drops the connection the desktop and cursor queries share; the next query
// opens a new one (for a new display server).
void reset_desktop_connection();

expected<DisplayRect, NativeError> display_rect(std::uint32_t index);
struct CaptureDisplay {
  std::uint32_t index = 0, width = 0, height = 0;
};
std::vector<CaptureDisplay> list_capture_displays();

// OSTREL_CAPTURE_DISPLAY: unset means 0; otherwise a decimal u32 with an
// optional leading "+"; anything else is Format.
expected<std::uint32_t, NativeError> read_capture_display();
expected<std::uint32_t, NativeError> parse_capture_display(const char* value);

// Scales BGRA pixels (nearest sample of each output pixel's area centre).
void scale_bgra(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst,
                std::uint32_t dw, std::uint32_t dh);

class DesktopDuplication {
 public:
  static expected<std::unique_ptr<DesktopDuplication>, NativeError> create(
      std::uint32_t index, std::uint32_t height, std::optional<ViewSize> viewer, bool detail);
  // True with a new frame in frame(), false when nothing new.
  expected<bool, NativeError> acquire_frame();
  // Whether acquire_frame would find something new (no frame yet, or damage
  // since the last one).
  bool change_pending();
  // A descriptor that becomes readable when damage may have come after
  // change_pending() last said false (to wait on instead of polling).
  int change_fd() const;
  // The layout of frame(): NV12 unless the encoder asked for I420, which
  // the conversion then writes directly. A new layout drops the frame
  // held, so that the next acquire_frame grabs and converts anew.
  InputFormat frame_format() const { return format_; }
  void set_frame_format(InputFormat f);
  // One grab and conversion that is then forgotten: the shared memory, the
  // buffers and the conversion are ready for the first frame, which
  // acquire_frame still takes anew.
  void warm_up();
  const Bytes& frame() const { return frame_; }
  bool has_frame() const { return has_frame_; }
  bool small_change() const { return small_change_; }
  std::uint32_t source_width() const { return rect_.width; }
  std::uint32_t source_height() const { return rect_.height; }
  std::uint32_t output_width() const { return out_w_; }
  std::uint32_t output_height() const { return out_h_; }
  std::uint32_t display_index() const { return index_; }

 private:
  DesktopDuplication() = default;
  std::unique_ptr<platform::ShmGrabber> grabber_;
  Bytes frame_, next_;
  Bytes scaled_;
  DisplayRect rect_;
  std::uint32_t out_w_ = 0, out_h_ = 0, index_ = 0;
  bool has_frame_ = false;
  bool small_change_ = false;
  InputFormat format_ = InputFormat::NV12;
};

class GdiCapture {
 public:
  static expected<std::unique_ptr<GdiCapture>, NativeError> open(std::uint32_t height,
                                                                 std::optional<ViewSize> viewer,
                                                                 bool detail);
  // The frame (output width x height x 4 bytes of BGRA), valid until the next grab.
  expected<ByteView, NativeError> grab(bool draw_cursor);
  std::uint32_t source_width() const { return rect_.width; }
  std::uint32_t source_height() const { return rect_.height; }
  std::uint32_t output_width() const { return out_w_; }
  std::uint32_t output_height() const { return out_h_; }
  std::uint32_t display_index() const { return index_; }

 private:
  GdiCapture() = default;
  std::unique_ptr<platform::XConnection> conn_;
  DisplayRect rect_;
  std::uint32_t out_w_ = 0, out_h_ = 0, index_ = 0;
  Bytes raw_, frame_;
};

struct CursorShape {
  Bytes rgba;
  std::uint16_t width = 0, height = 0, hot_x = 0, hot_y = 0, scale = 100;
};
std::optional<CursorShape> capture_cursor_shape();
std::optional<std::uint64_t> current_cursor_handle();
struct CursorPos {
  std::uint16_t x = 0, y = 0;
  bool visible = false;
};
std::optional<CursorPos> cursor_position(std::uint32_t index);
// Straight RGBA from renderings on black and on white (BGRA each).
Bytes cursor_to_rgba(ByteView black, ByteView white, std::uint32_t width);
// Scale of a cursor of this width: width x 100 / 32, at least 50.
std::uint16_t cursor_scale(std::uint32_t width);

}  // namespace ostrel::windows_native
