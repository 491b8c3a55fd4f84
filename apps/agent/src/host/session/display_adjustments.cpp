#include "host/session/display_adjustments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/instance_channel.hpp"
#include "ostrel/platform/private_files.hpp"

namespace ostrel::agent {
namespace {

constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);

class UnsupportedDesktop final : public DesktopSettings {
 public:
  expected<void, platform::NativeError> set_font_smoothing(std::uint32_t) override {
    return make_unexpected(platform::NativeError::api("system_parameters_info", kNotImplemented));
  }
  expected<void, platform::NativeError> set_wallpaper(const std::string&) override {
    return make_unexpected(platform::NativeError::api("system_parameters_info", kNotImplemented));
  }
};

// UTF-16 code units of a UTF-8 text.
std::size_t utf16_units(const std::string& text) {
  std::size_t n = 0;
  for (const unsigned char c : text) {
    if ((c & 0xC0) != 0x80) {
      n += (c >= 0xF0) ? 2 : 1;
    }
  }
  return n;
}

std::optional<std::string> read_wallpaper(const platform::RegistryStore& store) {
  auto value = store.get_string(kDesktopSettingsKey, "Wallpaper");
  if (!value || (utf16_units(*value) + 1) * 2 > kWallpaperBufferBytes) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

DesktopSettings& system_desktop_settings() {
  static UnsupportedDesktop desktop;
  return desktop;
}

DisplayAdjustments system_display_adjustments() {
  return {instance_folder() / kDisplayMarkerName, platform::RegistryStore::current_user(),
          &system_desktop_settings()};
}

bool write_display_marker(const std::filesystem::path& marker) {
  const std::filesystem::path folder = marker.parent_path();
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec) && !platform::create_private_dir(folder)) {
    return false;
  }
  if (!platform::check_private_acl_plain(folder, true)) {
    return false;  // another user's folder, or one open to others
  }
  const int fd =
      ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;  // a link in its place is never followed
  }
  const bool written = ::write(fd, "1", 1) == 1;
  ::close(fd);
  return written;
}

void disable_session_wallpaper(const DisplayAdjustments& a) {
  (void)write_display_marker(a.marker);
  (void)a.desktop->set_font_smoothing(kFontSmoothingStandard);
  (void)a.desktop->set_wallpaper({});
}

void apply_user_display_settings(const DisplayAdjustments& a) {
  auto smoothing = a.user_settings.get_dword(kDesktopSettingsKey, "FontSmoothingType");
  if (!smoothing ||
      (*smoothing != kFontSmoothingStandard && *smoothing != kFontSmoothingClearType)) {
    smoothing = kFontSmoothingClearType;
  }
  (void)a.desktop->set_font_smoothing(*smoothing);
  if (auto wallpaper = read_wallpaper(a.user_settings)) {
    (void)a.desktop->set_wallpaper(*wallpaper);
  }
}

void end_session_display(const DisplayAdjustments& a) {
  apply_user_display_settings(a);
  std::error_code ec;
  std::filesystem::remove(a.marker, ec);
}

void restore_session_display(const DisplayAdjustments& a) {
  // Only a plain file of ours counts (a link is not followed).
  struct stat st {};
  if (::lstat(a.marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return;
  }
  std::error_code ec;
  apply_user_display_settings(a);
  std::filesystem::remove(a.marker, ec);
}

}  // namespace ostrel::agent
