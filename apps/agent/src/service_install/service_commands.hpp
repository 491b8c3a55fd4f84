#pragma once

// The elevated commands that install and remove the host service:
// `--install-service <device id>` copies the running executable into the
// installation folder, records the device and starts the service;
// `--uninstall-service` removes a prepared safe-mode restart, then the
// service with its files and registry key. Neither shows a window: the
// outcome is the exit code (0 done, 20 to 25 the failed phase, 1 anything
// else with its text on standard error).

#include <string>

#include "errors/any_error.hpp"

namespace ostrel::agent {

Result<> run_install_service_command(const std::string& device_id);
Result<> run_uninstall_service_command();

}  // namespace ostrel::agent
