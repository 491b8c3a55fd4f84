#pragma once

// The supporter's restart request on this computer: its own window
// ("ostrel-power-request") asking the person to allow it, with the mode's
// explanation, the one-time re-entry choice when the request offers it and
// "Reddet" / "Yeniden Başlat", both enabled one second after the request
// showed.

#include <cstdint>
#include <string>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

struct PowerPromptState {
  // The request being shown (its deadline and requester) and since when.
  std::string shown;
  double shown_at = 0.0;
  bool reentry = false;
  // The window's height as last asked (0: its first, by the re-entry
  // offer: 210 with it, 170 without).
  float applied_height = 0.0f;
};

// The mode's explanation, translated: 1 safe mode, 2 normal mode, else a
// plain restart.
std::string_view restart_mode_text(std::uint8_t mode);

// The answer of the window: refused, accepted, or accepted with the
// re-entry (only when the request offers it and the person ticked it).
action::AnswerPowerRequest power_answer(const PowerRequestInfo& request, bool accepted,
                                        bool reentry_chosen);

// The window's content; appends the answer.
void restart_confirm_ui(ui::Ui& ui, PowerPromptState& s, const PowerRequestInfo& request,
                        std::uint64_t now, bool answer_enabled, AppActions& actions);

ui::ViewportId power_prompt_window_id();
// The window while a request waits, opened at `position` (the prompts'
// place, prompt_place.hpp).
void power_request_window(ui::Context& ctx, PowerPromptState& s, const AppView& app,
                          AppActions& actions, ui::Pos2 position = {24.0f, 16.0f});

}  // namespace ostrel::client_ui::host
