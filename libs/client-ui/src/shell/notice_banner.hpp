#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/gui_records.hpp"
#include "ostrel/ui/ui.hpp"

// The closable notice banner.
namespace ostrel::client_ui {

// An expiring notice is shown for this long after it first appeared.
inline constexpr double kNoticeLifetimeSeconds = 18.0;

struct NoticeDecision {
  bool draw = false;
  // Seconds until the banner must vanish by itself.
  std::optional<double> repaint_after;
  friend bool operator==(const NoticeDecision&, const NoticeDecision&) = default;
};
// Whether a notice with this seen-state is drawn at `now` (the input clock).
// A notice without an entry is drawn; a dismissed one is not; an expiring one
// until its lifetime is over, with a repaint asked for that moment.
NoticeDecision notice_banner_decision(const std::optional<NoticeSeen>& seen, bool expires,
                                      double now);

// The banner: the alert icon, the translated key and a close button, in the
// colour's tint; a click on close dismisses the notice from the next frame.
void notice_banner_ui(ui::Ui& ui, std::string_view key, ui::Color32 color, bool expires);

}  // namespace ostrel::client_ui
