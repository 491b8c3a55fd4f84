#pragma once

// The user's preferences ("settings.json") with their defaults, the
// migration of older documents, the merging save that keeps members it does
// not know, and the autostart entry that goes with starting at sign-in.

#include <cstdint>
#include <filesystem>
#include <string>

#include "ostrel/base/expected.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::local_stores {

enum class Theme : std::uint8_t { Light = 0, Dark = 1, System = 2 };
// The stored byte of an i18n::Language: 0 tr, 1 en, 2 de, 3 fr, 4 es, 5 ru,
// 6 az, 7 system (the codes are i18n::parse_language_code and language_code).
using Language = std::uint8_t;
inline constexpr Language kLanguageSystem = static_cast<Language>(i18n::Language::System);

struct Settings {
  bool background = true;
  bool autostart = true;
  bool file_sharing = true;
  std::uint8_t defaults = 3;
  bool own_account = true;
  Theme theme = Theme::System;
  Language language = kLanguageSystem;
  friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr std::string_view kSettingsSaveFailed =
    "Ayar kaydedilemedi. Yeniden deneyin; sorun sürerse tanı kodunu destek ekibine iletin.";
inline constexpr std::string_view kAutostartFailed =
    "Oturum açılışında başlatma ayarlanamadı. Yeniden deneyin; sorun sürerse tanı kodunu destek "
    "ekibine iletin.";

Settings load_settings(const std::filesystem::path& folder);
expected<void, std::string> save_settings(const std::filesystem::path& folder,
                                          const Settings& settings);

// Writes (enable) or removes the autostart entry "OstrelZelkor" that starts
// the running executable with "--background".
expected<void, std::string> set_autostart(bool enable);
// The same for a given executable (tests).
expected<void, std::string> set_autostart_for(bool enable, const std::filesystem::path& executable);

// The appearance index of the GUI (0 system, 1 light, 2 dark).
std::uint8_t appearance_index(Theme theme);
Theme theme_from_appearance(std::uint8_t index);

}  // namespace ostrel::local_stores
