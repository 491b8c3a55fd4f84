#pragma once

// The incoming request cards in the main window's column: one card per
// pending request with the rights asked for (each group with its switch),
// the computer-sound switch, "Hep İzin Ver", the notices and the answer
// buttons. The choices live in RequestChoices, kept by the shell between
// frames and read by the request window too.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

struct RequestChoices {
  // Request id -> the chosen capability codes (in the order switched on).
  std::map<std::string, std::vector<std::uint8_t>> capabilities;
  // Request id -> "Hep İzin Ver".
  std::map<std::string, bool> always_allow;
};

// The request's chosen codes: the stored entry reduced to the codes this
// computer can grant of those asked for, or the default choice when there
// is none (the card creates the entry with `create`).
std::vector<std::uint8_t> chosen_codes(RequestChoices& choices, const IncomingRequest& r,
                                       const AppView& app, bool create);
// Drops the choices of requests no longer pending.
void forget_answered_choices(RequestChoices& choices, const AppView& app);

// The device identity is in place (a request can be answered with it).
bool device_ready(const AppView& app);

// The time left as "m:ss" before the deadline, else the countdown's own
// text ("süresi doldu").
std::string request_time_left(std::uint64_t expires_at, std::uint64_t now);

// "Kabul Et" of the card: the choice is valid, the request has not expired,
// the device is ready, no host session runs and no enrolment is under way.
bool card_accept_enabled(const AppView& app, const IncomingRequest& r,
                         const std::vector<std::uint8_t>& choice);

void incoming_request_cards(ui::Ui& ui, const AppView& app, RequestChoices& choices,
                            AppActions& actions);

}  // namespace ostrel::client_ui::host
