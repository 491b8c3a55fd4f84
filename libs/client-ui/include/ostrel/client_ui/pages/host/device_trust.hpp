#pragma once

// The "Cihazlar" settings tab: the devices known with their security keys
// ("Tanınan cihazlar", with "Unut" and "Bu Cihazı Engelle") and the blocked
// devices ("Engellenen cihazlar", with "Engeli kaldır"), each in a table
// whose columns follow the width; and the block control of a request card.

#include <string>
#include <vector>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

// The known devices' fixed columns for the width (the flexible "Cihaz"
// column keeps at least 170): 5 columns ("Yön", "Güvenlik anahtarı",
// "Son bağlantı", actions), 4 (no "Yön") or 3 (only "Son bağlantı").
std::size_t known_table_columns(float width);
// The blocked devices': 4 ("Engel türü", "Engellendi", actions) or 3.
std::size_t blocked_table_columns(float width);

// A relative age ("az önce", "{n} dk önce", ...), "—" for an unknown time.
std::string age_text(std::uint64_t at, std::uint64_t now);

void device_trust_tab(ui::Ui& ui, const AppView& app, AppActions& actions);

// "Bu Cihazı Engelle" under a request card: enabled when the request
// carries the requester's device identity (and no enrolment runs).
void request_block_control(ui::Ui& ui, const AppView& app, const std::string& request_id,
                           AppActions& actions);

}  // namespace ostrel::client_ui::host
