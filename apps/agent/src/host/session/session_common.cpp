#include "host/session/session_common.hpp"

namespace ostrel::agent {

bool is_text_error(const AnyError& error, std::string_view text) {
  const auto* t = error.get<TextError>();
  return t && t->text == text;
}

bool is_http_status(const AnyError& error, std::initializer_list<std::uint16_t> statuses) {
  const auto* api = error.get<device_client::ApiError>();
  if (!api || api->kind != device_client::ApiErrorKind::Http) {
    return false;
  }
  for (const auto s : statuses) {
    if (api->status == s) {
      return true;
    }
  }
  return false;
}

bool is_service_ended(const AnyError& error) {
  return is_http_status(error, {401, 403, 404, 409, 410});
}

bool is_transient_api_error(const device_client::ApiError& e) {
  if (e.kind == device_client::ApiErrorKind::Transport) {
    return true;
  }
  return e.kind == device_client::ApiErrorKind::Http &&
         (e.status == 408 || e.status == 425 || e.status == 429 ||
          (e.status >= 500 && e.status <= 599));
}

}  // namespace ostrel::agent
