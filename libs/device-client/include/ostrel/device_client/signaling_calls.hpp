#pragma once

// The device's signaling calls: reading the session's exchange (with an
// optional entity tag), polling it, and posting the signed answer.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/signaling_context.hpp"

namespace ostrel::device_client {

// A double quote, 64 lower-case hexadecimal digits and a double quote.
bool is_exchange_tag(std::string_view text);

struct SignalingAbsent {
  friend bool operator==(const SignalingAbsent&, const SignalingAbsent&) = default;
};
struct SignalingUnchanged {
  friend bool operator==(const SignalingUnchanged&, const SignalingUnchanged&) = default;
};
struct SignalingFetched {
  Exchange exchange;
  std::optional<std::string> tag;  // when the service sent a well-formed one
  friend bool operator==(const SignalingFetched&, const SignalingFetched&) = default;
};
// Absent (404), Unchanged (304 with the expected tag) or Fetched.
using SignalingFetch = std::variant<SignalingAbsent, SignalingUnchanged, SignalingFetched>;

expected<SignalingFetch, ApiError> get_device_signaling(
    const DeviceClient& client, const DeviceCredential& credential, std::string_view session_id,
    std::optional<std::string_view> expected_tag = std::nullopt);

// The exchange, or none while the service has none.
expected<std::optional<Exchange>, ApiError> poll_device_signaling(
    const DeviceClient& client, const DeviceCredential& credential, std::string_view session_id);

// Posts the answer envelope; the exchange as returned, which must carry it.
expected<Exchange, ApiError> post_signaling_answer(const DeviceClient& client,
                                                   const DeviceCredential& credential,
                                                   std::string_view session_id,
                                                   std::string_view answer_envelope);

}  // namespace ostrel::device_client
