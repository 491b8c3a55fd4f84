#pragma once

// The error value of the controller client: the one error type that both
// service clients share, and the few questions the controller side asks of
// it (its kind, its status, its text).

#include <cstdint>
#include <optional>
#include <string>

#include "ostrel/device_client/api.hpp"

namespace ostrel::controller_client {

using ApiError = device_client::ApiError;
using ApiErrorKind = device_client::ApiErrorKind;

inline ApiErrorKind api_error_kind(const ApiError& e) {
  return e.kind;
}
// The status of an Http error; none for every other kind.
inline std::optional<std::uint16_t> api_error_status(const ApiError& e) {
  if (e.kind != ApiErrorKind::Http) {
    return std::nullopt;
  }
  return e.status;
}
// The error's display text ("server connection failed", ...).
inline std::string api_error_text(const ApiError& e) {
  return e.text();
}

// The errors the controller client makes. Http never carries a retry delay.
inline ApiError invalid_url_error() {
  return ApiError::invalid_url();
}
inline ApiError invalid_response_error() {
  return ApiError::invalid_response();
}
inline ApiError transport_error() {
  return ApiError::transport();
}
inline ApiError http_error(std::uint16_t status) {
  return ApiError::http(status, std::nullopt);
}

}  // namespace ostrel::controller_client
