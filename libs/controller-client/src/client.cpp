#include "ostrel/controller_client/client.hpp"

#include <array>

#include "link.hpp"

namespace ostrel::controller_client {

namespace http = base::http;

expected<base::Url, ApiError> check_server_url(std::string_view text) {
  auto url = base::Url::parse(text);
  if (!url) {
    return make_unexpected(invalid_url_error());
  }
  if (url->scheme() == "http") {
    bool loopback = false;
    if (auto v4 = url->ipv4_address()) {
      loopback = (*v4)[0] == 127;
    } else if (auto v6 = url->ipv6_address()) {
      std::array<std::uint8_t, 16> one{};
      one[15] = 1;
      loopback = *v6 == one;
    }
    if (!loopback) {
      return make_unexpected(invalid_url_error());
    }
  } else if (url->scheme() != "https") {
    return make_unexpected(invalid_url_error());
  }
  if (!url->username().empty() || !url->password().empty() || url->query() || url->fragment() ||
      url->path() != "/" || url->host().empty()) {
    return make_unexpected(invalid_url_error());
  }
  return std::move(*url);
}

expected<ControllerClient, ApiError> ControllerClient::create(std::string_view server_url) {
  auto url = check_server_url(server_url);
  if (!url) {
    return make_unexpected(url.error());
  }
  auto http_client = build_api_http_client();
  if (!http_client) {
    return make_unexpected(http_client.error());
  }
  return ControllerClient(std::move(*url), std::move(*http_client));
}

expected<base::Url, ApiError> join_path(const ControllerClient& client, std::string_view path) {
  auto url = client.origin().resolve(path);
  if (!url) {
    return make_unexpected(invalid_url_error());
  }
  return std::move(*url);
}

expected<ApiRequest, ApiError> api_get_no_store(const ControllerClient& client,
                                                std::string_view path) {
  auto url = join_path(client, path);
  if (!url) {
    return make_unexpected(url.error());
  }
  ApiRequest request(http::Method::Get, *url);
  request.with_bearer(client.token());
  request.with_header("Cache-Control", "no-store");
  return request;
}

expected<http::Response, ApiError> api_post_json(const ControllerClient& client,
                                                 std::string_view path, std::string json_body) {
  auto url = join_path(client, path);
  if (!url) {
    return make_unexpected(url.error());
  }
  ApiRequest request(http::Method::Post, *url);
  request.with_bearer(client.token());
  request.with_json_text(std::move(json_body));
  return send_request(client, request);
}

expected<http::Response, ApiError> send_request(const ControllerClient& client,
                                                const ApiRequest& request) {
  return send_on(client.http(), request);
}

expected<http::Response, ApiError> send_on(const http::Client& http_client,
                                           const ApiRequest& request) {
  // Transport when no response arrived (a refused header value included).
  return device_client::send_json_request(http_client, request);
}

expected<std::string, ApiError> read_reply_text(http::Response& response) {
  return device_client::read_reply_body(response, kReplyLimit);
}

expected<http::Client, ApiError> build_api_http_client() {
  return device_client::make_api_http_client();
}

expected<std::string, ApiError> checked_id(std::string_view id) {
  if (!link::is_valid_id(id)) {
    return make_unexpected(invalid_response_error());
  }
  return std::string(id);
}

expected<std::string, ApiError> sorted_body(const base::json::SortedObject& object) {
  auto text = object.write();
  if (!text) {
    return make_unexpected(invalid_response_error());
  }
  return std::move(*text);
}

}  // namespace ostrel::controller_client
