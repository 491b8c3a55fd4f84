#pragma once

// The host session's link over the privileged host's own link
// (windows-native host_link.hpp): the service counts as installed when the
// installed host executable is there, a new link is the process-wide
// HostLink (so that InputInjector sends through it while it is connected),
// and closing it empties that slot again. Where no privileged host runs,
// connecting fails with the pipe's reason and input stays in this process.

#include <memory>

#include "host/link/host_service.hpp"
#include "ostrel/windows-native/host_link.hpp"

namespace ostrel::agent {

// The session's view of one windows-native link.
std::shared_ptr<HostServiceLink> wrap_native_host_link(
    std::shared_ptr<windows_native::HostLink> link);

// The privileged host of this computer: installed when the installed host
// executable is a regular file under the system root; its links made with
// the options (the real pipe unless given).
HostService native_host_service(windows_native::HostLink::Options options = {});

}  // namespace ostrel::agent
