#pragma once

// The incoming request's own window ("ostrel-incoming-request"): always on
// top, one request at a time, with the rights asked for in one line, the
// computer-sound switch and "Reddet" / "Kabul Et". The answer buttons wait
// one second after a request is shown, react to the pointer's primary
// button only (Enter or Space on a focused button does nothing), and while
// a remote screen of this program is open "Kabul Et" needs two clicks more
// than 0.6 s apart.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/pages/host/request_card.hpp"
#include "ostrel/client_ui/pages/host/request_rules.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

struct IncomingRequestUiState {
  Confirmation confirmation;
  // Request id -> the window clock when the window first saw it.
  std::map<std::string, double> first_seen;
  std::optional<std::string> shown_id;
  double shown_at = 0.0;
  std::optional<float> measured_height;
  // The height last asked of the window (150 when it opens).
  float applied_height = 150.0f;
  // Requests answered from the window, and those whose window was closed.
  std::set<std::string> answered;
  std::set<std::string> dismissed;
};

// The one-line summary of what the request asks for, translated (with
// no-break spaces inside each item).
std::string request_summary(const IncomingRequest& r, const std::vector<std::uint8_t>& choice,
                            bool computer_sound);

// Keeps the window's bookkeeping (first seen, answered, dismissed) to the
// pending requests.
void track_pending_requests(IncomingRequestUiState& s, const AppView& app, double now);
// The request the window shows: the first seen at least 0.4 s ago that has
// not expired (and was not dismissed); `others` counts the rest that wait.
const IncomingRequest* displayed_request(const IncomingRequestUiState& s, const AppView& app,
                                         double now, std::size_t* others = nullptr);

// The window's content for the shown request; appends the answers.
void request_window_body(ui::Ui& ui, IncomingRequestUiState& s, const AppView& app,
                         const RequestChoices& choices, bool remote_screen_open, double now,
                         AppActions& actions);

struct RequestWindowPlace {
  std::optional<ui::Rect> main_window;  // the main window's outer rectangle
  // The monitor that shows the main window, for when its rectangle is not
  // known (minimised): the prompts' place on it.
  std::optional<ui::Rect> monitor;
  bool may_show = false;
  bool remote_screen_open = false;
};

// The window's viewport id and title.
ui::ViewportId request_window_id();
std::string request_window_title();

// Shows the window (while a request is displayable and the shell lets it)
// and appends the answers given in it.
void incoming_request_window(ui::Context& ctx, IncomingRequestUiState& s, const AppView& app,
                             const RequestChoices& choices, const RequestWindowPlace& place,
                             AppActions& actions);

}  // namespace ostrel::client_ui::host
