#pragma once

// The ICE configuration of a session's signaling exchange as the
// supporter's side fetches it. The document (shared with the host side) is
// read strictly, an unlisted member anywhere makes it invalid; its values
// are judged later, by the relay set-up, with IceConfiguration::validate
// against the exchange's context.

#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/controller_client/client.hpp"
#include "ostrel/device_client/ice.hpp"

namespace ostrel::controller_client {

using device_client::IceConfiguration;
using device_client::IceServer;
using device_client::kIceHeader;
using device_client::kIceHeaderValue;

// GET of the session's ICE configuration with "X-ostrel-ICE: direct-relay-v1".
expected<IceConfiguration, ApiError> get_session_ice(const ControllerClient& client,
                                                     std::string_view session_id);

}  // namespace ostrel::controller_client
