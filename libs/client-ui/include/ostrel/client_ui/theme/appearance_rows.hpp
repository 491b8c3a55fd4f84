#pragma once

#include <cstdint>

#include "ostrel/client_ui/ui_action.hpp"
#include "ostrel/i18n/i18n.hpp"
#include "ostrel/ui/ui.hpp"

// The "Görünüm" and "Dil" settings rows: the theme choice as three segments
// and the interface language in a combo box.
namespace ostrel::client_ui {

// The user's theme choice; 3 stands for "nothing clicked" in results.
enum class ThemeChoice : std::uint8_t { System = 0, Light = 1, Dark = 2 };
inline constexpr std::uint8_t kNoThemeClick = 3;
// The language control's "nothing chosen".
inline constexpr std::uint8_t kNoLanguageChoice = 8;

// Three segments ("Sistem", "Açık", "Koyu") of `segment_width`, icons only
// when compact; the index clicked in this frame, or 3.
std::uint8_t appearance_settings_ui(ui::Ui& ui, ThemeChoice current, float segment_width,
                                    bool compact);
// The "Görünüm" row; a click on another choice appends SetThemeChoice.
void appearance_section_ui(ui::Ui& ui, ThemeChoice current, AppActions& actions);

// The language combo box; the language picked in this frame, or 8.
std::uint8_t language_choice_ui(ui::Ui& ui, i18n::Language current, float width);
// The "Dil" row; picking another language appends SetLanguage.
void language_section_ui(ui::Ui& ui, i18n::Language current, AppActions& actions);

}  // namespace ostrel::client_ui
