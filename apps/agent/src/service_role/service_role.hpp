#pragma once

// `--service`: the program as the service ostrelHost, started by the
// service manager (service_dispatch.hpp) with the supervising body
// (host_service.hpp).

#include "errors/any_error.hpp"

namespace ostrel::agent {

Result<> run_service_role();

}  // namespace ostrel::agent
