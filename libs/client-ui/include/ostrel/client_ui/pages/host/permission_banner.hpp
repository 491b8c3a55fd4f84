#pragma once

// The row above the settings and connect pages while this computer lacks
// something a connection needs (an operating-system permission, or what
// this desktop itself can lack: screen capture, input injection, the sound
// server): the warning icon, "Bazı izinler eksik; bağlantılar
// çalışmayabilir." and "İzinleri düzenle", which opens the permissions page.

#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

// Draws the row; true when "İzinleri düzenle" was clicked.
bool permission_banner(ui::Ui& ui);

}  // namespace ostrel::client_ui::host
