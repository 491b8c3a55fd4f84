#pragma once

// The transfer panel: the one view through which the user follows and
// steers the file transfers of a session, drawn in the session's transfer
// window and in the main window's transfer pane. From top to bottom: the
// status card of the current batch, a notice while the peer is away, the
// queue, the drop zone, the finished section and (viewer side) the peer's
// share folder. The panel never talks to the engine: every request is
// appended to the caller's list and forwarded after the frame.

#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/client_ui/session_key.hpp"
#include "ostrel/file-transfer/transfer_texts.hpp"
#include "ostrel/ui/context.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::transfer {

// The drop zone was clicked: pick files to send.
struct ChooseFiles {
  friend bool operator==(const ChooseFiles&, const ChooseFiles&) = default;
};
// A file of the peer's share folder is to be fetched and printed on this
// computer's printer.
struct PrintRemoteFile {
  std::string name;
  friend bool operator==(const PrintRemoteFile&, const PrintRemoteFile&) = default;
};
using TransferAction = std::variant<ChooseFiles, PrintRemoteFile, file_transfer::TransferCommand>;
using TransferActions = std::vector<TransferAction>;

// The batch key of the hosted session (a viewer session uses its number).
inline constexpr std::uint64_t kHostBatchKey = std::numeric_limits<std::uint64_t>::max();

struct TransferPanelInput {
  const file_transfer::TransfersView& snapshot;
  std::uint64_t batch_key = 0;
  // The peer's share folder at the bottom (viewer side).
  bool show_remote_folder = false;
};

// The peer takes files from this side / lets this side fetch from its share
// folder.
bool peer_accepts_files(const file_transfer::TransfersView& view);
bool peer_browsable(const file_transfer::TransfersView& view);

// Draws the panel (roomy in the window and the pane); true when the user
// asked to open the local share folder.
bool draw_transfer_panel(ui::Ui& ui, const TransferPanelInput& input, TransferActions& actions,
                         bool roomy);

// The session's own transfer window: the header strip (the folder tile,
// "Dosya aktarımı", the peer and whether the transfer is connected, the
// compact "Gelen dosyalar"), the panel in a scroll area under it, and the
// drop overlay over the window while files hover. True when the user asked
// to open the local share folder.
bool draw_transfer_window_body(ui::Context& ctx, const TransferPanelInput& input,
                               std::string_view peer, TransferActions& actions);

// The buttons of one row: cancel, then pause or resume (unfinished rows),
// or "Klasörde göster" (a received file), which sets `open_folder`.
void draw_transfer_row_actions(ui::Ui& ui, const file_transfer::TransferRowView& row,
                               bool connected, TransferActions& actions, bool& open_folder);
// Cancel all, resume all (while connected), pause all: each only when a row
// needs it.
void draw_transfer_bulk_actions(ui::Ui& ui, const file_transfer::TransfersView& view,
                                TransferActions& actions);
// The compact progress strip of a batch ("{done} / {n} dosya · {size}",
// the percentage and a thin bar), as the popped-out card shows it; nothing
// without rows or when every row is cancelled.
void draw_transfer_strip(ui::Ui& ui, const file_transfer::TransfersView& view,
                         std::uint64_t batch_key);
// The full-area overlay while files hover over the window (the window glue
// reports the hovering files; see the client-ui README for when it can).
void draw_transfer_drop_overlay(ui::Ui& ui, ui::Rect rect, bool connected, bool accepts_files);
// The file-type tile of a name: the kind's colour, its short label.
void draw_file_tile(ui::Ui& ui, std::string_view name, bool folder, float side);

// The location line of the peer's share folder: "ostrel Paylaşım" with the
// path's parts joined by " / ".
std::string remote_location_label(std::string_view path);

// Hands the panel's requests on in order: a viewer session's as its
// transfer commands (a click on the drop zone opens the file picker for
// it), the hosted session's as host transfer actions.
void forward_transfer_actions(SessionKey session, TransferActions actions, AppActions& app_actions,
                              ViewerCommands& commands);

}  // namespace ostrel::client_ui::transfer
