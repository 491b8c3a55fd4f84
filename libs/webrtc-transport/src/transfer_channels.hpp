#pragma once

// The transfer step of the version-2 transfer channels (see
// transfer_channels.cpp).

#include <optional>

#include "ostrel/webrtc-transport/host_handlers.hpp"
#include "peer_state.hpp"

namespace ostrel::webrtc_transport::detail {

// The data frames' allowance beside the host's video: it grows at the
// transfer rate and holds at most 50 ms of it plus 64 KiB. While the
// allowance held the next frame back at the end of a step, `held_until` is
// the instant it will have grown to that frame's size.
struct TransferPacing {
  double allowance = 0;
  std::optional<base::MonoTime> last_refill;
  std::optional<base::MonoTime> held_until;
};

// Only when connected and both channels are open: received control
// messages and data frames to the session, its outcomes, up to 64 control
// messages and up to 64 data frames out (within the channel's budget and,
// on a host with video while a unit of it waits, the allowance:
// `frames_waiting` tells the host thread's own frame queue).
PeerCode transfer_step(PeerState& p, TransferSession& session, TransferPacing& pacing,
                       bool frames_waiting = false);

}  // namespace ostrel::webrtc_transport::detail
