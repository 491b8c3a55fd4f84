#pragma once

// The "İzinler" page: whether this computer is ready to be supported (the
// operating-system permissions, the device registration and the service
// connection), with a ring of the rows met and one row per requirement.

#include "ostrel/client_ui/app_backend.hpp"
#include "ostrel/client_ui/pages/host/readiness_rules.hpp"
#include "ostrel/ui/ui.hpp"

namespace ostrel::client_ui::host {

// What the page reads of the frame's copy. On this platform the agent
// needs no operating-system permission (both are reported not required);
// the service connection works while the device is online.
ReadinessInputs readiness_inputs(const AppView& app);

void permissions_page(ui::Ui& ui, const AppView& app, AppActions& actions);

}  // namespace ostrel::client_ui::host
