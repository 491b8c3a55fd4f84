#pragma once

// The unattended users page (the "Otomatik İzinler" tab): everybody who may
// connect without being asked, each right group as a switch in its column
// (six, and "Yeniden başlatma" as the seventh once a row holds it), a trash
// button per person, the save-failure notice with its retry, and the note
// while the supporter moves this computer's mouse.

#include <vector>

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/local_stores/unattended.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

// The rows as the rules take them.
std::vector<local_stores::Grant> grants_of(const std::vector<local_stores::GrantRow>& rows);

void unattended_users_page(ui::Ui& ui, const AppView& app, AppActions& actions);

}  // namespace ostrel::client_ui::host
