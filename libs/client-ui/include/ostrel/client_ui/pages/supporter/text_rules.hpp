#pragma once

// Small text and rights rules the supporter's pages share with the other
// pages: codes cut into runs, the rights lists a request or a grant may
// carry, the capitalised first letter and the device link of the web panel.
// Pure functions; none of them fails ("none" is an ordinary result).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::client_ui::supporter {

// The text with leading and trailing white space (Unicode) removed.
std::string_view trim_white_space(std::string_view text);
// Whether the text holds a white-space character (Unicode).
bool has_white_space(std::string_view text);

// Runs of three bytes (the last may be shorter) joined by single spaces;
// a run that cuts a character shows the replacement character for the cut
// part. An empty text stays empty.
std::string group_in_threes(std::string_view text);

// False only for the guest workspace "desktop_guests" (also true for an
// empty kind).
bool is_account_workspace(std::string_view workspace_kind);

// Capability codes 0 to 8 (0 view_screen, 1 control_input, ..., 6
// remote_terminal, 7 tcp_tunnel, 8 restart_device).
// Not empty, no code twice, and code 0 whenever code 1 (controlling needs
// seeing).
bool capabilities_valid(const std::vector<std::uint8_t>& codes);
// The current codes with `codes` switched on or off (switching control on
// brings seeing along; switching seeing off takes control away), sorted and
// without repeats; none when the result is not a valid list.
std::optional<std::vector<std::uint8_t>> toggle_capabilities(
    const std::vector<std::uint8_t>& current, const std::vector<std::uint8_t>& codes, bool on);
// The codes without the remote terminal (6) and the tunnel (7), order kept.
std::vector<std::uint8_t> without_session_tools(const std::vector<std::uint8_t>& codes);

// The first character in its capital form: Turkish and Azerbaijani turn "i"
// into "İ" and "ı" into "I"; the rest of the text is unchanged.
std::string capitalize_first_in(i18n::Language lang, std::string_view text);
// The same in the effective interface language.
std::string capitalize_first(std::string_view text);

// The web panel's page of one device ("cihaz=" and the id); none when the
// origin is blank.
std::optional<std::string> web_panel_device_link(std::string_view server_origin,
                                                 std::string_view device_id);

}  // namespace ostrel::client_ui::supporter
