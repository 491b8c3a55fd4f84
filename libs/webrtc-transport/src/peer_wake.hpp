#pragma once

// The host peer thread's wake-up (the public PeerWake under its former name).

#include "ostrel/webrtc-transport/peer_wake.hpp"

namespace ostrel::webrtc_transport::detail {

using PeerWake = webrtc_transport::PeerWake;

}  // namespace ostrel::webrtc_transport::detail
