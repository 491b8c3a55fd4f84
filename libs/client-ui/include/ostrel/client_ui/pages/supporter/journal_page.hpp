#pragma once

// The journal page: the signed-in account's connections as the service
// lists them (a reconnect for those that carry a code) and the events of
// this run of the program, newest first. It keeps nothing between frames.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::supporter {

// The sentence of an event, looked up before its placeholders are filled.
std::string journal_event_text(const JournalEntry& entry);
// How long a session lasted: "{s} sn" below a minute, "{m} dk" below an
// hour, else the shared duration format.
std::string journal_duration_text(std::uint64_t seconds);
// The status word of a connection's state ("ended" → "Sona erdi", ...);
// any other state shows its label translated part by part.
std::string session_status_text(std::string_view state, std::string_view state_label);
// Green while connected, amber while waiting, red when refused, else the
// muted text colour.
ui::Color32 session_status_color(std::string_view state);
// The kind and direction labels the catalogue knows as whole words, any
// other label translated part by part.
std::string journal_label_text(std::string_view label);
// The name a connection is shown with: the account's label of its code,
// else its peer label, else the code in threes.
std::string connection_display_name(const AccountConnection& connection);
// "HH:MM" of a Unix time at a local offset; empty for time 0.
std::string clock_text(std::uint64_t at, std::int64_t utc_offset);

// The page; `events` lists the newest first. True when its "Giriş yap"
// was clicked (the main window then shows the account page).
bool journal_page(ui::Ui& ui, const std::vector<JournalEntry>& events, const ViewerView& viewer,
                  std::int64_t utc_offset, ViewerCommands& commands);

}  // namespace ostrel::client_ui::supporter
