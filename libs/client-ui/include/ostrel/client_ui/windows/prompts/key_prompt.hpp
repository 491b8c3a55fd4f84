#pragma once

// The warning shown when a connecting supporter presents a device key that
// differs from the one recorded: its own window ("ostrel-devkey-prompt")
// and the same form inside the main window's column. In both, "Yine de
// bağlan" is enabled only one second after the prompt first showed, so a
// click meant for something else cannot accept a new key.

#include <cstdint>
#include <optional>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

// The prompt waiting for an answer, when the warning is to be shown: only
// while the session whose supporter presented the key runs, and not once
// answered.
const local_stores::KeyChangePrompt* shown_key_prompt(const AppView& app);

// The form: the header with the time left, the explanation, the two keys
// and "Reddet" / "Yine de bağlan" (with the key icon). 2 when nothing was clicked, 0 for
// "Reddet", 1 for "Yine de bağlan".
std::uint8_t key_changed_notice(ui::Ui& ui, const local_stores::KeyChangePrompt& prompt,
                                std::uint64_t now, bool accept_enabled);

// Whether a second has passed since the prompt first showed (the time is
// kept in the toolkit's memory under "ostrel-devkey-shown" and the
// prompt).
bool key_prompt_ready(ui::Context& ctx, const local_stores::KeyChangePrompt& prompt, double now);

// The form in the main window's column, in its red-outlined card.
void devkey_inline_notice(ui::Ui& ui, const AppView& app, AppActions& actions);

ui::ViewportId key_prompt_window_id();
// The warning's own window while a prompt is shown, opened at `position`
// (the prompts' place, prompt_place.hpp).
void devkey_warning_window(ui::Context& ctx, const AppView& app, AppActions& actions,
                           ui::Pos2 position = {24.0f, 16.0f});

}  // namespace ostrel::client_ui::host
