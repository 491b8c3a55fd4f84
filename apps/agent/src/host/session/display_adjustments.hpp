#pragma once

// While a host session captures the screen, the desktop wallpaper is off
// and font smoothing is the standard kind (no subpixel colours), for the
// running desktop only: the user's own settings stay where they are stored
// and are read back to restore them. The marker file
// "ostrel-session-display" in the program's owner-only folder (the one of
// the instance guard, under $XDG_RUNTIME_DIR: the shared /tmp is no place
// for it) records that the display was changed, so a crash during a
// session is repaired at the next start. It is written without following a
// link and only into a folder that passes the private-folder check. Every
// failure is ignored.

#include <cstdint>
#include <filesystem>
#include <string>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"
#include "ostrel/platform/registry_store.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kDisplayMarkerName = "ostrel-session-display";
inline constexpr std::string_view kDesktopSettingsKey = "HKCU\\Control Panel\\Desktop";
inline constexpr std::uint32_t kFontSmoothingStandard = 1;
inline constexpr std::uint32_t kFontSmoothingClearType = 2;
// The wallpaper path is read into a buffer of this many bytes (UTF-16 with
// its terminator); a longer value fails to read.
inline constexpr std::size_t kWallpaperBufferBytes = 1'040;

// The two settings of the running desktop.
class DesktopSettings {
 public:
  virtual ~DesktopSettings() = default;
  virtual expected<void, platform::NativeError> set_font_smoothing(std::uint32_t type) = 0;
  // An empty path removes the wallpaper.
  virtual expected<void, platform::NativeError> set_wallpaper(const std::string& path) = 0;
};

// The X display has neither setting: both calls fail as not implemented.
DesktopSettings& system_desktop_settings();

struct DisplayAdjustments {
  std::filesystem::path marker;
  platform::RegistryStore user_settings;
  DesktopSettings* desktop = nullptr;
};
// The marker in the program's private folder (instance_folder()), the
// current user's stored settings and this desktop.
DisplayAdjustments system_display_adjustments();

// Writes "1" to the marker (creating its folder owner-only when missing);
// false when the folder is not private or the file cannot be written.
bool write_display_marker(const std::filesystem::path& marker);

void disable_session_wallpaper(const DisplayAdjustments& a = system_display_adjustments());
void apply_user_display_settings(const DisplayAdjustments& a = system_display_adjustments());
void end_session_display(const DisplayAdjustments& a = system_display_adjustments());
void restore_session_display(const DisplayAdjustments& a = system_display_adjustments());

}  // namespace ostrel::agent
