/*
 * Carries out what the UI asked for: clipboard and address commands first, then the pointer's
 * look, then the input method. WindowGlueState remembers what the window was last given, so
 * unchanged icons, cursor images and input areas are mostly not sent again. Those memories are
 * cleared when the pointer leaves or the input method is switched off, which makes the next
 * request go through in full.
 */
#include "ostrel/window_glue/platform_output.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "ostrel/window_glue/log.hpp"
#include "ostrel/window_glue/viewport_window.hpp"

namespace ostrel::window_glue {

namespace {

// Opens an address with the desktop's default browser (xdg-open), without a shell.
bool open_url(const std::string& url, std::string& error) {
  // A leading dash would make xdg-open read the address as an option.
  if (url.empty() || url[0] == '-') {
    error = "refused address";
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // A grandchild runs the opener, so that nothing waits for the browser.
    if (::fork() == 0) {
      ::execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(0);
  }
  // Reaps the middle process, which exits at once, so no zombie stays. True means the fork worked;
  // whether the opener ran isn't known here.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return true;
}

}  // namespace

bool cursor_bitmap_usable(const ui::CursorBitmap& b, std::string* reason) {
  auto fail = [&](const char* why) {
    if (reason != nullptr) {
      *reason = why;
    }
    return false;
  };
  if (b.width > 2048 || b.height > 2048) {
    return fail("larger than 2048 pixels");
  }
  // Tested after the size limit, so the product is at most 2048 x 2048 x 4 = 16,777,216 bytes.
  if (!b.rgba || b.rgba->size() != static_cast<std::size_t>(b.width) * b.height * 4) {
    return fail("the byte count is not width x height x 4");
  }
  // This also turns down an image with no width or height, as a hot spot of 0 is not below 0.
  if (b.hotspot_x >= b.width || b.hotspot_y >= b.height) {
    return fail("the hot spot lies outside the image");
  }
  return true;
}

void set_pointer_icon(WindowGlueState& s, NativeWindow& window, ui::CursorIcon icon) {
  // Skips the window calls when the icon is already set; code that changes the cursor by another
  // way must reset current_icon.
  if (s.current_icon && *s.current_icon == icon) {
    return;
  }
  s.current_icon = icon;
  if (icon == ui::CursorIcon::None) {
    window.set_cursor_visible(false);
    return;
  }
  window.set_cursor_visible(true);
  window.set_cursor_icon(icon);
}

void apply_platform_output(WindowGlueState& s, NativeWindow& window, bool event_loop_access,
                           const ui::PlatformOutput& out) {
  // 1. Commands.
  for (const auto& c : out.commands) {
    if (const auto* t = std::get_if<ui::command::CopyText>(&c)) {
      clipboard_set_text(s.clipboard, t->text);
    } else if (const auto* im = std::get_if<ui::command::CopyImage>(&c)) {
      clipboard_set_image(s.clipboard, im->image.width, im->image.height, im->image.rgba);
    } else if (const auto* u = std::get_if<ui::command::OpenUrl>(&c)) {
      std::string error;
      if (!open_url(u->url, error)) {
        glue_log(LogLevel::Error, "Failed to open url: " + error);
      }
    }
  }
  // 2 and 3. The pointer.
  if (s.pointer_pos) {
    if (!out.cursor_bitmap || !event_loop_access) {
      s.custom_cursor = {};
      set_pointer_icon(s, window, out.cursor_icon);
    } else {
      const ui::CursorBitmap& b = *out.cursor_bitmap;
      const void* identity = b.rgba.get();
      bool ok = true;
      // The address of the pixel buffer stands for the image, so the native cursor is built once
      // and reused while the UI keeps handing over the same buffer.
      if (!(s.custom_cursor.present && s.custom_cursor.identity == identity)) {
        std::string reason;
        if (!cursor_bitmap_usable(b, &reason)) {
          glue_log(LogLevel::Warning,
                   "the cursor bitmap is invalid, using the pointer icon instead: " + reason);
          s.custom_cursor = {};
          set_pointer_icon(s, window, out.cursor_icon);
          ok = false;
        } else {
          const std::vector<std::uint8_t> copy = *b.rgba;
          auto native =
              window.make_custom_cursor(copy, b.width, b.height, b.hotspot_x, b.hotspot_y);
          s.custom_cursor = {true, identity, native};
        }
      }
      if (ok) {
        window.set_cursor_visible(true);
        if (s.custom_cursor.cursor) {
          window.set_custom_cursor(s.custom_cursor.cursor);
        }
        // The window no longer shows an icon, so forgetting it lets set_pointer_icon act even if
        // the same icon is asked for next.
        s.current_icon.reset();
      }
    }
  } else {
    s.current_icon.reset();
    s.custom_cursor = {};
  }
  // 4. The input method.
  const bool allowed = out.ime.has_value();
  bool place = false;
  if (allowed != s.ime_allowed) {
    s.ime_allowed = allowed;
    if (!allowed) {
      // Keys noted while the input method was on must not swallow a release after it is off.
      s.ime_consumed_keys.clear();
    }
    window.set_ime_allowed(allowed);
    if (!allowed) {
      s.last_ime_area.reset();
    } else {
      place = true;
    }
  } else if (!allowed) {
    s.last_ime_area.reset();
  } else {
    // Switching off and on again is how a restart reaches the window; ime_allowed stays true
    // throughout.
    if (out.ime->restart) {
      window.set_ime_allowed(false);
      window.set_ime_allowed(true);
    }
    place = true;
  }
  if (place) {
    const float p = window_pixels_per_point(*s.context, window);
    const ui::Rect r = out.ime->rect;
    const ui::Rect area = ui::Rect::from_min_max(r.min * p, r.max * p);
    // The area, now in pixels, is sent when it changed or when the last input held events, so an
    // idle frame with the same area sends nothing.
    if (!(s.last_ime_area && *s.last_ime_area == area && !s.last_input_had_events)) {
      s.last_ime_area = area;
      window.set_ime_cursor_area({round_to_pixel(area.min.x), round_to_pixel(area.min.y)},
                                 {round_to_pixel(area.width()), round_to_pixel(area.height())});
    }
  }
}

}  // namespace ostrel::window_glue
