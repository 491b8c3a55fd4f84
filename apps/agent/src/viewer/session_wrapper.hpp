#pragma once

// The body of a viewer session thread ("remote-session"): the connect flow;
// when the session ended because the supporter restarted the remote
// computer or signed its user out, a wait of up to 15 minutes for the host
// to come back and a new connect flow; at the end the service is told, the
// usage event and the journal entry recorded and the final status shown.

#include "viewer/viewer_session.hpp"

namespace ostrel::agent {

inline constexpr std::string_view kStatusEnded = "Bağlantı sonlandı";
inline constexpr auto kPowerWaitLimit = std::chrono::seconds(900);

void run_power_reconnect(ViewerSessionParams& params);

}  // namespace ostrel::agent
