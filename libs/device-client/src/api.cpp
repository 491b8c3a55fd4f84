#include "ostrel/device_client/api.hpp"

#include <limits>
#include <ostream>
#include <utility>

#include "ostrel/device_client/server_clock.hpp"

namespace ostrel::device_client {
namespace http = base::http;

namespace {

// Visible ASCII, space and tab.
bool is_visible_text(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7E)))
      return false;
  }
  return true;
}

}  // namespace

ApiError ApiError::http(std::uint16_t status, std::optional<std::chrono::seconds> retry_after) {
  ApiError e{ApiErrorKind::Http};
  e.status = status;
  if (retry_after)
    retry_after = std::min(*retry_after, kMaxRetryAfter);
  e.retry_after = retry_after;
  return e;
}

std::string_view api_error_kind_name(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::InvalidUrl:
      return "InvalidUrl";
    case ApiErrorKind::InvalidResponse:
      return "InvalidResponse";
    case ApiErrorKind::Crypto:
      return "Crypto";
    case ApiErrorKind::Transport:
      return "Transport";
    case ApiErrorKind::OriginMismatch:
      return "OriginMismatch";
    case ApiErrorKind::AutoApprovalSuspended:
      return "AutoApprovalSuspended";
    case ApiErrorKind::Http:
      return "Http";
  }
  return "Unknown";
}

std::string ApiError::text() const {
  switch (kind) {
    case ApiErrorKind::InvalidUrl:
      return "server URL requires HTTPS; explicit local HTTP permits only literal loopback IPs";
    case ApiErrorKind::InvalidResponse:
      return "invalid or mismatched server response";
    case ApiErrorKind::Crypto:
      return "device key operation failed";
    case ApiErrorKind::Transport:
      return "server connection failed";
    case ApiErrorKind::OriginMismatch:
      return "server origin differs from the enrolled device identity";
    case ApiErrorKind::AutoApprovalSuspended:
      return "automatic approval suspended";
    case ApiErrorKind::Http:
      return "server rejected request (HTTP " + std::to_string(status) + ")";
  }
  return "unknown error";
}

std::string ApiError::debug() const {
  std::string out(api_error_kind_name(kind));
  if (kind == ApiErrorKind::Http) {
    out += " { status: " + std::to_string(status) + ", retry_after: ";
    out += retry_after ? "Some(" + std::to_string(retry_after->count()) + ")" : std::string("None");
    out += " }";
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const ApiError& e) {
  return os << e.text();
}
void PrintTo(const ApiError& e, std::ostream* os) {
  *os << e.debug();
}

// --- ApiRequest ---

ApiRequest::ApiRequest(http::Method method, const base::Url& endpoint)
    : request_(method, endpoint.href()) {}

ApiRequest& ApiRequest::with_bearer(std::string_view token) {
  request_.with_bearer(token);
  return *this;
}

ApiRequest& ApiRequest::with_json_body(const base::json::SortedObject& body) {
  auto text = body.write();
  if (!text) {
    body_failed_ = true;
    return *this;
  }
  return with_json_text(std::move(*text));
}

ApiRequest& ApiRequest::with_json_text(std::string json) {
  request_.with_body(std::move(json), "application/json");
  return *this;
}

ApiRequest& ApiRequest::with_header(std::string name, std::string value) {
  request_.with_header(std::move(name), std::move(value));
  return *this;
}

ApiRequest& ApiRequest::with_time_limit(std::chrono::milliseconds limit) {
  request_.with_timeout(limit);
  return *this;
}

// --- calls ---

expected<http::Client, ApiError> make_api_http_client(const base::Clock* clock) {
  http::ClientOptions options;
  options.connect_timeout = kConnectTimeLimit;
  options.request_timeout = kRequestTimeLimit;
  options.clock = clock;
  auto client = http::Client::create(std::move(options));
  if (!client)
    return unexpected(ApiError::transport());
  return std::move(*client);
}

expected<http::Response, ApiError> send_json_request(const http::Client& client,
                                                     const ApiRequest& request,
                                                     const base::Clock& clock) {
  if (request.body_failed())
    return unexpected(ApiError::invalid_response());
  auto response = client.send(request.http());
  if (!response)
    return unexpected(ApiError::transport());
  const int status = response->status();
  if (status >= 200 && status <= 299) {
    std::optional<std::string_view> date;
    if (response->date() && is_visible_text(*response->date()))
      date = *response->date();
    observe_server_date(date, response->sent_at(), clock);
  }
  return std::move(*response);
}

expected<std::string, ApiError> read_reply_body(http::Response& response, std::size_t limit) {
  auto body = response.read_body(limit);
  if (!body) {
    return unexpected(body.error().kind == http::BodyError::Kind::OverLimit
                          ? ApiError::invalid_response()
                          : ApiError::transport());
  }
  return std::move(*body);
}

std::optional<std::chrono::seconds> retry_after_delay(std::optional<std::string_view> value) {
  if (!value || value->empty() || !is_visible_text(*value))
    return std::nullopt;
  std::string_view digits = *value;
  if (digits == "+" || digits == "-")
    return std::nullopt;
  if (digits.front() == '+')
    digits.remove_prefix(1);
  if (digits.empty())
    return std::nullopt;
  std::uint64_t n = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - d) / 10)
      return std::nullopt;
    n = n * 10 + d;
  }
  const auto cap = static_cast<std::uint64_t>(kMaxRetryAfter.count());
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(n, cap)));
}

ApiError http_status_error(const http::Response& response) {
  const int status = response.status();
  const auto code = static_cast<std::uint16_t>(status < 0 ? 0 : (status > 65535 ? 65535 : status));
  std::optional<std::string_view> value;
  if (response.retry_after())
    value = *response.retry_after();
  return ApiError::http(code, retry_after_delay(value));
}

}  // namespace ostrel::device_client
