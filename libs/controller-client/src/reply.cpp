#include "reply.hpp"

namespace ostrel::controller_client {

expected<std::string, ApiError> post_for_reply_text(const ControllerClient& client,
                                                    std::string_view path,
                                                    const base::json::SortedObject& body) {
  auto text = sorted_body(body);
  if (!text) {
    return make_unexpected(text.error());
  }
  auto response = api_post_json(client, path, *text);
  if (!response) {
    return make_unexpected(response.error());
  }
  if (response->status() < 200 || response->status() > 299) {
    return make_unexpected(http_error(static_cast<std::uint16_t>(response->status())));
  }
  return read_reply_text(*response);
}

}  // namespace ostrel::controller_client
