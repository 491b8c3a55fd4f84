#pragma once

// The device API client: the validated server URL, whose serialised text is
// the server origin, and one blocking HTTP client shared by every call.
// Immutable after construction; one client may serve calls on several
// threads at once.
//
//   auto client = DeviceClient::create("https://support.example/", /*allow_local_http=*/false);
//   auto url = client->endpoint("api/v1/devices/self/offers?after=");
//   auto token = client->check_origin(credential);            // OriginMismatch, nothing sent
//   ApiRequest req(http::Method::Get, *url);
//   req.with_bearer(*token);
//   auto page = client->call_for_document(req, kOffersReader);

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/device_client/api.hpp"

namespace ostrel::device_client {

// The device's bearer credential, obtained by authenticating the device.
// Printing it never shows the token.
struct DeviceCredential {
  std::string access_token;
  // The origin text of the client through which it was obtained.
  std::string server_origin;
  // When it must be renewed (monotonic).
  base::MonoTime refresh_at{};
  // The token's expiry, Unix seconds on the server's clock.
  std::uint64_t expires_at = 0;
};
std::ostream& operator<<(std::ostream& os, const DeviceCredential& c);

// True when the host is a literal loopback address: an IPv4 address whose
// first octet is 127, or exactly ::1. Host names (localhost too) and
// IPv4-mapped IPv6 addresses are not.
bool is_literal_loopback(const base::Url& url);

// The server URL rules, in order: absolute URL; scheme https, or http when
// allow_local_http is set and the host is a literal loopback address; no user
// name, password, query (an empty "?" too) or fragment (an empty "#" too);
// path exactly "/"; a host. A port is allowed. InvalidUrl otherwise.
expected<base::Url, ApiError> check_server_url(std::string_view text, bool allow_local_http);

class DeviceClient {
 public:
  // Validates the server URL and builds the HTTP client; InvalidUrl when a
  // URL rule fails, Transport when the HTTP client cannot be built.
  // allow_local_http is the caller's explicit permission for plain HTTP to a
  // literal loopback address. The clock (default: the system clock) must
  // outlive the client.
  static expected<DeviceClient, ApiError> create(std::string_view server_url, bool allow_local_http,
                                                 const base::Clock* clock = nullptr);

  const base::Url& base_url() const { return base_url_; }
  // The server origin text: scheme "://" host [":" port] "/".
  const std::string& server_origin() const { return base_url_.href(); }
  const base::http::Client& http_client() const { return http_; }
  const base::Clock& clock() const { return *clock_; }

  // Resolves a relative API path ("api/v1/guest/device", a query may be part
  // of it) against the base URL; InvalidUrl when that fails.
  expected<base::Url, ApiError> endpoint(std::string_view api_path) const;
  // The credential's access token when its server origin equals this
  // client's origin text byte for byte, else OriginMismatch.
  expected<std::string, ApiError> check_origin(const DeviceCredential& credential) const;
  expected<std::string, ApiError> check_origin(std::string_view access_token,
                                               std::string_view origin) const;

  // send_json_request with this client's HTTP client and clock.
  expected<base::http::Response, ApiError> send(const ApiRequest& request) const {
    return send_json_request(http_, request, *clock_);
  }
  // call_for_document with this client's HTTP client and clock.
  template <class T>
  expected<T, ApiError> call_for_document(const ApiRequest& request,
                                          const base::json::Reader<T>& reader) const {
    return device_client::call_for_document(http_, request, *clock_, reader);
  }

 private:
  DeviceClient(base::Url base_url, base::http::Client http, const base::Clock* clock)
      : base_url_(std::move(base_url)), http_(std::move(http)), clock_(clock) {}
  base::Url base_url_;
  base::http::Client http_;
  const base::Clock* clock_;
};

}  // namespace ostrel::device_client
