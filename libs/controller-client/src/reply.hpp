#pragma once

// The request-and-reply rounds that several API calls share.

#include <string>
#include <string_view>

#include "ostrel/controller_client/client.hpp"

namespace ostrel::controller_client {

// A no-store GET of `path`, sent; the JSON reply read with `reader`.
template <class T>
expected<T, ApiError> get_json_reply(const ControllerClient& client, std::string_view path,
                                     const base::json::Reader<T>& reader) {
  auto request = api_get_no_store(client, path);
  if (!request) {
    return make_unexpected(request.error());
  }
  auto response = send_request(client, *request);
  if (!response) {
    return make_unexpected(response.error());
  }
  return read_json_reply(*response, reader);
}

// A POST of `body` to `path`, sent; the body of a successful reply (an HTTP
// error for any other status).
expected<std::string, ApiError> post_for_reply_text(const ControllerClient& client,
                                                    std::string_view path,
                                                    const base::json::SortedObject& body);

}  // namespace ostrel::controller_client
