#pragma once

// Peer labels: the display label of a peer from the account's published
// device labels (alias and company), the dialog that edits one of them, and
// the order of labelled device rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/controller_client/peer_labels.hpp"

namespace ostrel::ui {
class Context;
}

namespace ostrel::client_ui {

using controller_client::PeerLabels;

// With neither alias nor company: none (the caller shows the own name as it
// is). Else the alias (or the own name trimmed, or "Misafir"), followed by
// " (company)" when there is one.
std::optional<std::string> peer_label_text(const PeerLabels& labels, std::string_view code,
                                           std::string_view own_name);
// The same on the published labels.
std::optional<std::string> peer_display_label(std::string_view code, std::string_view own_name);
// The command that saves a peer's alias (company false) or company.
ViewerCommand peer_label_action(bool company, std::string code, std::string text);

// Consumes a command that opens the dialog (EditPeerLabel with a code):
// the dialog opens with the current alias or company; true. Any other
// command: false, nothing changes.
bool open_peer_label_dialog(ui::Context& ctx, const ViewerCommand& command);
// Shows the dialog while it is open (signed out, only its explanation);
// its save or removal appends the command. Done, Escape or a click outside
// closes it.
void peer_label_dialog(ui::Context& ctx, ViewerCommands& commands, bool signed_in);

struct LabelRow {
  std::string first;
  std::string second;
  std::uint8_t flag = 0;
  std::uint8_t rank = 0;
  friend bool operator==(const LabelRow&, const LabelRow&) = default;
};
// A sorted copy: rank ascending, then flag 1 first, then the second text
// lower-cased, byte for byte (stable).
std::vector<LabelRow> sorted_label_rows(std::vector<LabelRow> rows);

}  // namespace ostrel::client_ui
