#pragma once

// The rules of the port-forwarding tab and of the host's tools card that need
// no window: reading the form, the list's pill and detail texts, the traffic
// figures, the field widths, and the commands a row's buttons queue. Every
// close names the forward by its tunnel id; the host's rows carry local port
// 0 (the port lives on the supporter's computer), so the id is the only name
// both sides share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/client_ui/windows/tools/terminal_rules.hpp"
#include "ostrel/session-extras/state.hpp"

namespace ostrel::client_ui::tools {

// The form's texts, kept by the window for as long as the session.
struct ForwardForm {
  std::string local_port_text;
  std::string target_host_text;
  std::string target_port_text;
  std::optional<std::string> forward_error;
};

// A port field: surrounding white space removed, an optional "+", decimal
// digits only, at most 65535; anything else reads as 0.
std::uint16_t parse_forward_port(std::string_view text);

// "Yönlendirme ekle": reads the form and asks the record to queue the forward
// (the record checks it under its lock). Success clears the error and both
// port fields and keeps the address; a refusal keeps the fields and leaves
// its text in forward_error. True when the forward was queued.
bool submit_forward_form(ForwardForm& form, session_extras::ExtrasShared& extras);

// Bytes in steps of 1024: "1023 B", "1,5 KB", "1,0 MB" (decimal comma in
// Turkish).
std::string format_tunnel_bytes(std::uint64_t bytes);

// The widths of the fields row for an available width: both port fields and
// the address field.
struct ForwardFieldWidths {
  float port = 0;
  float address = 0;
};
ForwardFieldWidths forward_field_widths(float available);

// "127.0.0.1:8080  →  db.local:5432".
std::string forward_row_title(const session_extras::TunnelEntry& entry);
// The state pill of a supporter's row.
StatePill forward_state_pill(session_extras::TunnelStatus::Kind state, bool dark);
// The line under a supporter's row: the waiting text, the traffic, or the
// reason (translated where the catalogue knows it).
std::string forward_detail_line(const session_extras::TunnelEntry& entry);

// The host card's texts: a request's question, a forward's target and its
// traffic line, the open terminal's row.
std::string host_consent_text(const session_extras::PendingTunnelRequest& request);
std::string host_forward_target(const session_extras::TunnelEntry& entry);
std::string host_forward_traffic(const session_extras::TunnelEntry& entry);
std::string host_terminal_text(std::uint8_t shell_choice, std::string_view shell_name = {});
// Whether the host's card is drawn: a feature is on and there is a request,
// a forward or a running terminal to show.
bool host_tools_card_shown(const session_extras::ExtrasState& state);

// The row buttons: "Yönlendirmeyi kaldır" on the supporter's side and
// "Yönlendirmeyi kapat" on the host's both queue the close of the row's
// tunnel id.
void close_forward_row(session_extras::ExtrasShared& extras,
                       const session_extras::TunnelEntry& entry);

}  // namespace ostrel::client_ui::tools
