#pragma once

// Steps 2 and 3 of an authenticated device call: the endpoint and the
// origin check (nothing is sent on OriginMismatch).

#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"

namespace ostrel::device_client::detail {

inline expected<ApiRequest, ApiError> authenticated_request(const DeviceClient& client,
                                                            const DeviceCredential& credential,
                                                            base::http::Method method,
                                                            std::string_view path) {
  auto url = client.endpoint(path);
  if (!url) {
    return unexpected(url.error());
  }
  auto token = client.check_origin(credential);
  if (!token) {
    return unexpected(token.error());
  }
  ApiRequest request(method, *url);
  request.with_bearer(*token);
  return request;
}

inline bool is_success(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace ostrel::device_client::detail
