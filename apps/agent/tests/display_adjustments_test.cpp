// The session display adjustments on the file-backed registry stand-in and
// a recording desktop: what a session switches off, what its end and the
// next start restore, and the marker that ties them together. On the X
// display itself both settings answer their not-implemented failure.
#include "host/session/display_adjustments.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/instance_channel.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::agent {
namespace {

struct RecordingDesktop final : DesktopSettings {
  std::vector<std::uint32_t> smoothing;
  std::vector<std::string> wallpapers;
  expected<void, platform::NativeError> set_font_smoothing(std::uint32_t type) override {
    smoothing.push_back(type);
    return {};
  }
  expected<void, platform::NativeError> set_wallpaper(const std::string& path) override {
    wallpapers.push_back(path);
    return {};
  }
};

class DisplayAdjust : public ::testing::Test {
 protected:
  DisplayAdjustments adjustments() {
    return {dir_ / "ostrel-session-display", platform::RegistryStore(dir_ / "registry.json"),
            &desktop_};
  }
  platform::RegistryStore store() { return platform::RegistryStore(dir_ / "registry.json"); }
  testing::TempDir dir_;
  RecordingDesktop desktop_;
};

TEST_F(DisplayAdjust, ASessionSwitchesOffAndItsEndRestoresTheUsersSettings) {
  ASSERT_TRUE(
      store().set(kDesktopSettingsKey, "FontSmoothingType", platform::RegistryValue::of_dword(1)));
  ASSERT_TRUE(store().set(kDesktopSettingsKey, "Wallpaper",
                          platform::RegistryValue::of_string("/home/u/Bilder/göl.png")));
  disable_session_wallpaper(adjustments());
  EXPECT_TRUE(std::filesystem::exists(adjustments().marker));
  EXPECT_EQ(desktop_.smoothing, std::vector<std::uint32_t>{1});
  EXPECT_EQ(desktop_.wallpapers, std::vector<std::string>{""});
  end_session_display(adjustments());
  EXPECT_FALSE(std::filesystem::exists(adjustments().marker));
  EXPECT_EQ(desktop_.smoothing, (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(desktop_.wallpapers, (std::vector<std::string>{"", "/home/u/Bilder/göl.png"}));
}

TEST_F(DisplayAdjust, AMissingSmoothingValueRestoresClearTypeAndALongWallpaperStaysOff) {
  ASSERT_TRUE(store().set(kDesktopSettingsKey, "Wallpaper",
                          platform::RegistryValue::of_string(std::string(520, 'w'))));
  end_session_display(adjustments());
  EXPECT_EQ(desktop_.smoothing, std::vector<std::uint32_t>{kFontSmoothingClearType});
  EXPECT_TRUE(desktop_.wallpapers.empty()) << "a value over the buffer fails to read";
  ASSERT_TRUE(store().set(kDesktopSettingsKey, "Wallpaper",
                          platform::RegistryValue::of_string(std::string(519, 'w'))));
  ASSERT_TRUE(
      store().set(kDesktopSettingsKey, "FontSmoothingType", platform::RegistryValue::of_dword(7)));
  end_session_display(adjustments());
  EXPECT_EQ(desktop_.smoothing.back(), kFontSmoothingClearType);
  EXPECT_EQ(desktop_.wallpapers, std::vector<std::string>{std::string(519, 'w')});
}

TEST_F(DisplayAdjust, TheNextStartRepairsACrashedSessionAndOtherwiseChangesNothing) {
  restore_session_display(adjustments());
  EXPECT_TRUE(desktop_.smoothing.empty());
  disable_session_wallpaper(adjustments());  // ... and the program is killed
  restore_session_display(adjustments());
  EXPECT_FALSE(std::filesystem::exists(adjustments().marker));
  EXPECT_EQ(desktop_.smoothing, (std::vector<std::uint32_t>{1, kFontSmoothingClearType}));
  restore_session_display(adjustments());
  EXPECT_EQ(desktop_.smoothing.size(), 2u);
}

TEST_F(DisplayAdjust, TheMarkerLivesInThePrivateFolderAndFollowsNoLink) {
  // Not in the shared temporary folder: beside the instance guard.
  EXPECT_EQ(system_display_adjustments().marker.parent_path(), instance_folder());
  // A link planted in the marker's place is not followed: the file it
  // points at keeps its bytes, and the link does not count as a marker.
  const auto target = dir_ / "victim";
  {
    std::FILE* f = std::fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
  }
  std::filesystem::create_symlink(target, adjustments().marker);
  EXPECT_FALSE(write_display_marker(adjustments().marker));
  disable_session_wallpaper(adjustments());
  EXPECT_EQ(std::filesystem::file_size(target), 4u);
  restore_session_display(adjustments());
  EXPECT_EQ(desktop_.smoothing, std::vector<std::uint32_t>{kFontSmoothingStandard});
  // A folder open to others gets no marker; a missing one is made owner-only.
  const auto open_folder = dir_ / "open";
  std::filesystem::create_directory(open_folder);
  std::filesystem::permissions(open_folder, std::filesystem::perms::all);
  EXPECT_FALSE(write_display_marker(open_folder / "ostrel-session-display"));
  const auto fresh = dir_ / "fresh" / "ostrel-session-display";
  ASSERT_TRUE(write_display_marker(fresh));
  EXPECT_EQ(
      std::filesystem::status(fresh.parent_path()).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(DisplayAdjustX11, TheDesktopHasNeitherSetting) {
  auto& d = system_desktop_settings();
  auto smoothing = d.set_font_smoothing(1);
  ASSERT_FALSE(smoothing);
  EXPECT_EQ(smoothing.error().kind, platform::NativeError::Kind::Api);
  EXPECT_FALSE(d.set_wallpaper(""));
}

}  // namespace
}  // namespace ostrel::agent
