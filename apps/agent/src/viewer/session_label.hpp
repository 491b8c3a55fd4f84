#pragma once

// How the journal names the peer of a viewer session: a connection by code
// by the code's display label (with the host's name) or the code itself,
// any other connection by the peer name the worker gave.

#include <optional>
#include <string>

#include "journal/journal.hpp"
#include "viewer/viewer_session.hpp"

namespace ostrel::agent {

SessionLabel session_peer_label(const ViewerSessionParams& params,
                                const std::optional<std::string>& guest_host_name);

}  // namespace ostrel::agent
