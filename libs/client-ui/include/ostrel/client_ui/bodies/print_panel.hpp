#pragma once

// The list of the share folder's files that the person at this computer may
// send to the supporter's printer, shown in the hosted session's banner
// while the session may read files: its header ("Yerel yazıcıya gönder" and
// how a file gets there), one row per printable file (the first 12) with
// its "Destekçinin yazıcısına gönder", and the last print step's line.

#include <optional>
#include <string>
#include <vector>

#include "ostrel/client_ui/app_action.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui {

struct PrintPanelData {
  // The share folder's listing may be offered in this session (the
  // supporter may read files and offers its printer); the panel shows only
  // then.
  bool available = false;
  const std::vector<std::string>& files;
  const std::optional<std::string>& status;
};

inline constexpr std::size_t kPrintPanelRows = 12;

// The printer icon, "Yerel yazıcıya gönder" and the hint under it.
void print_panel_header(ui::Ui& ui);
// Nothing unless `data.available`; else the header, the rows and the line.
void printable_files_list(ui::Ui& ui, const PrintPanelData& data, AppActions& actions);

}  // namespace ostrel::client_ui
