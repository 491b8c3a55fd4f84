#pragma once

// The signaling exchange of a session as the supporter's side drives it:
// open it, post the signed offer, read it again while waiting for the
// host's answer. Every reply is checked against the client's origin, its
// account and the server clock before a caller sees it.

#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/controller_client/client.hpp"
#include "ostrel/device_client/signaling_context.hpp"

namespace ostrel::controller_client {

using device_client::Context;
using device_client::Exchange;

// expected_exchange_id: the exchange the same connect attempt used before,
// or empty.
expected<Exchange, ApiError> open_signaling_exchange(const ControllerClient& client,
                                                     std::string_view session_id,
                                                     std::string_view controller_key,
                                                     std::string_view expected_exchange_id);
expected<Exchange, ApiError> get_signaling_exchange(const ControllerClient& client,
                                                    std::string_view session_id);
// The reply must carry the posted envelope as its offer.
expected<Exchange, ApiError> post_signaling_offer(const ControllerClient& client,
                                                  std::string_view session_id,
                                                  std::string_view envelope);

// The checks of every exchange reply, given the session asked about and
// the time on the server's clock.
expected<Exchange, ApiError> check_exchange(const ControllerClient& client, Exchange exchange,
                                            std::string_view session_id, std::uint64_t now);
expected<Exchange, ApiError> read_exchange_reply(const ControllerClient& client,
                                                 base::http::Response& response,
                                                 std::string_view session_id);

}  // namespace ostrel::controller_client
