#pragma once

// The transfer panel's sections below the status card: the queue of
// unfinished rows, the finished section (its header and table) and the
// peer's share folder list.

#include <string>
#include <vector>

#include "ostrel/client_ui/windows/transfer/transfer_panel.hpp"

namespace ostrel::client_ui::transfer {

// One card per unfinished row (newest first), with the bulk buttons above.
void draw_transfer_queue(ui::Ui& ui, const std::vector<const file_transfer::TransferRowView*>& rows,
                         const file_transfer::TransfersView& view, TransferActions& actions,
                         bool& open_folder);

// "Tamamlananlar ({done})" with "Listeyi temizle", then the table (inside a
// scroll area of its own unless roomy).
void draw_finished_section(ui::Ui& ui,
                           const std::vector<const file_transfer::TransferRowView*>& rows,
                           TransferActions& actions, bool& open_folder, std::uint64_t batch_key,
                           bool roomy);

// The peer's share folder: the header with the location, "Üst klasör" and
// "Yenile", then one row per entry (a folder opens with List, a file is
// fetched with Get); the buttons work only while `browsable`.
void draw_remote_folder_list(ui::Ui& ui, const std::string& location, float height, bool browsable,
                             const file_transfer::TransfersView& view, TransferActions& actions);

}  // namespace ostrel::client_ui::transfer
