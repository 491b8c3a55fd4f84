#pragma once

// The GUI's actions and commands as the agent's own: an AppAction as the
// runtime command the agent runtime serves, a ViewerCommand as the command
// the viewer worker serves, a host transfer as the shared state's transfer
// action. Each mapping visits the records by type; what the backend carries
// out itself maps to none.

#include <optional>

#include "core/app_shared.hpp"
#include "core/runtime_command.hpp"
#include "ostrel/client_ui/app_action.hpp"
#include "supporter/supporter_commands.hpp"

namespace ostrel::agent::desktop {

std::optional<RuntimeCommand> runtime_command_of(const client_ui::AppAction& action);
std::optional<supporter::SupporterCommand> supporter_command_of(
    const client_ui::ViewerCommand& command);
TransferAction transfer_action_of(const file_transfer::TransferCommand& command);

}  // namespace ostrel::agent::desktop
