#include "ostrel/device_client/device_client.hpp"

#include <ostream>

namespace ostrel::device_client {

std::ostream& operator<<(std::ostream& os, const DeviceCredential& c) {
  return os << "DeviceCredential{access_token=<redacted>, server_origin=" << c.server_origin
            << ", expires_at=" << c.expires_at << "}";
}

bool is_literal_loopback(const base::Url& url) {
  if (auto v4 = url.ipv4_address())
    return (*v4)[0] == 127;
  if (auto v6 = url.ipv6_address()) {
    for (std::size_t i = 0; i < 15; ++i) {
      if ((*v6)[i] != 0)
        return false;
    }
    return (*v6)[15] == 1;
  }
  return false;
}

expected<base::Url, ApiError> check_server_url(std::string_view text, bool allow_local_http) {
  auto url = base::Url::parse(text);
  if (!url)
    return unexpected(ApiError::invalid_url());
  const bool loopback = is_literal_loopback(*url);
  const bool scheme_ok =
      url->scheme() == "https" || (url->scheme() == "http" && allow_local_http && loopback);
  if (!scheme_ok)
    return unexpected(ApiError::invalid_url());
  if (!url->username().empty() || !url->password().empty() || url->query() || url->fragment()) {
    return unexpected(ApiError::invalid_url());
  }
  if (url->path() != "/")
    return unexpected(ApiError::invalid_url());
  if (url->host().empty())
    return unexpected(ApiError::invalid_url());
  return std::move(*url);
}

expected<DeviceClient, ApiError> DeviceClient::create(std::string_view server_url,
                                                      bool allow_local_http,
                                                      const base::Clock* clock) {
  auto url = check_server_url(server_url, allow_local_http);
  if (!url)
    return unexpected(url.error());
  const base::Clock* c = clock != nullptr ? clock : &base::system_clock();
  auto http = make_api_http_client(c);
  if (!http)
    return unexpected(http.error());
  return DeviceClient(std::move(*url), std::move(*http), c);
}

expected<base::Url, ApiError> DeviceClient::endpoint(std::string_view api_path) const {
  auto url = base_url_.resolve(api_path);
  if (!url)
    return unexpected(ApiError::invalid_url());
  return std::move(*url);
}

expected<std::string, ApiError> DeviceClient::check_origin(
    const DeviceCredential& credential) const {
  return check_origin(credential.access_token, credential.server_origin);
}

expected<std::string, ApiError> DeviceClient::check_origin(std::string_view access_token,
                                                           std::string_view origin) const {
  if (origin != server_origin())
    return unexpected(ApiError::origin_mismatch());
  return std::string(access_token);
}

}  // namespace ostrel::device_client
