#pragma once

// The shared state lives in core/app_shared.hpp; this name stays for the
// files that still include it.
#include "core/app_shared.hpp"
