#pragma once

// The rules of the unattended users page, without drawing: the columns of
// the grant rows, what each row's switch shows and the command it gives,
// and the choice between the table and the stacked layout.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/local_stores/unattended.hpp"

namespace ostrel::client_ui::host {

// One column of rights switched together.
struct GrantColumn {
  std::string_view icon;
  std::string_view label;  // Turkish, also part of the toolkit ids
  std::vector<std::uint8_t> codes;
  bool warning_tint = false;  // the terminal and port forwarding
  friend bool operator==(const GrantColumn&, const GrantColumn&) = default;
};

// The six fixed columns, and "Yeniden başlatma" as the seventh once a row
// holds restart_device (so it can be taken away, never offered to nobody).
std::vector<GrantColumn> grant_columns(const std::vector<local_stores::Grant>& rows);

// One switch of a row and column.
struct GrantSwitch {
  bool on = false;
  bool enabled = false;
  // The rights the row would hold after the switch; none when that would
  // leave no right at all.
  std::optional<local_stores::CapabilityList> next;
  friend bool operator==(const GrantSwitch&, const GrantSwitch&) = default;
};

GrantSwitch grant_switch(const local_stores::Grant& row, const GrantColumn& column,
                         bool grants_save_failed, bool enrolment_pending);

// The command of a switch flipped while enabled; none when disabled.
std::optional<action::UpdateGrant> flip_grant_switch(const local_stores::Grant& row,
                                                     const GrantColumn& column,
                                                     const GrantSwitch& state);

// What a switch's hover text needs of the running host session.
struct GrantSessionFacts {
  bool supporter_controls = false;  // control_input granted and not paused
  bool connected_now = false;       // the row's person is connected and the
                                    // column's rights were never in the session
};
// The hover lines of a switch, translated, in their order: why it is
// disabled, that an off switch cannot be turned on from afar while the
// supporter moves the mouse, and that a change reaches a connected person's
// next connection. Empty when there is nothing to say.
std::vector<std::string_view> grant_switch_hover(const GrantSwitch& state,
                                                 const GrantSessionFacts& facts);

// The table layout fits from 78 per column plus 248 on; narrower is stacked.
bool grant_table_fits(float available_width, std::size_t columns);

}  // namespace ostrel::client_ui::host
