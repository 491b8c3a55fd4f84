#pragma once

// What the host session's steps share: the device's own signed-in state
// (client, credential, key and binding), the boxing of component errors and
// the fixed texts, and the service answers that mean something to a running
// session.

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/any_error.hpp"
#include "errors/error_forms.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/local_stores/binding.hpp"

namespace ostrel::agent {

struct DeviceSignIn {
  device_client::DeviceClient client;
  device_client::DeviceCredential credential;
  device_client::DeviceKey key;
  local_stores::Binding binding;
};

template <class T, class E>
Result<T> boxed_result(expected<T, E> v) {
  if (!v) {
    return make_unexpected(AnyError(std::move(v.error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*v);
  }
}

inline AnyError text_error(std::string text) {
  return AnyError(TextError{std::move(text)});
}
inline auto fail_text(std::string text) {
  return make_unexpected(text_error(std::move(text)));
}

// The error is this fixed text.
bool is_text_error(const AnyError& error, std::string_view text);
// An ApiError of kind Http with this status.
bool is_http_status(const AnyError& error, std::initializer_list<std::uint16_t> statuses);
// 401, 403, 404, 409 or 410 after a working lease: the service ended the session.
bool is_service_ended(const AnyError& error);
// Transport, and HTTP 408, 425, 429 and 500 to 599.
bool is_transient_api_error(const device_client::ApiError& error);

}  // namespace ostrel::agent
