#include "ostrel/device_client/ice.hpp"

#include "call_steps.hpp"
#include "ostrel/base/base64.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/device_client/server_clock.hpp"

namespace ostrel::device_client {

namespace json = base::json;
namespace http = base::http;

const json::Reader<IceConfiguration>& ice_configuration_reader() {
  static const json::Reader<IceServer> server =
      json::object<IceServer>(json::UnknownMembers::Refuse, json::member("urls", &IceServer::urls),
                              json::member("username", &IceServer::username),
                              json::member("credential", &IceServer::credential));
  static const json::Reader<IceConfiguration> reader = json::object<IceConfiguration>(
      json::UnknownMembers::Refuse,
      json::member_or("network_scope", &IceConfiguration::network_scope,
                      NetworkScope::default_scope(), scope_wire_reader()),
      json::member("session_id", &IceConfiguration::session_id),
      json::member("exchange_id", &IceConfiguration::exchange_id),
      json::member("expires_at", &IceConfiguration::expires_at),
      json::member("ice_transport_policy", &IceConfiguration::ice_transport_policy),
      json::member("ice_servers", &IceConfiguration::ice_servers, json::array_of(server)));
  return reader;
}

namespace {

bool server_credentials_ok(const IceServer& s, std::uint64_t expires_at) {
  const std::string prefix = std::to_string(expires_at) + ":";
  if (!std::string_view(s.username).starts_with(prefix)) {
    return false;
  }
  const std::string_view suffix = std::string_view(s.username).substr(prefix.size());
  const auto name = base::decode_b64url_strict(suffix);
  const auto password = base::decode_base64_strict(s.credential);
  if (!name || !password) {
    return false;
  }
  if (name->size() != 32 || base::encode_b64url(*name) != suffix) {
    return false;
  }
  return password->size() == 20 && base::encode_base64(*password) == s.credential;
}

}  // namespace

expected<void, ApiError> IceConfiguration::validate(const Context& context,
                                                    std::uint64_t now) const {
  const auto refuse = unexpected(ApiError::invalid_response());
  if (session_id != context.session_id || exchange_id != context.exchange_id) {
    return refuse;
  }
  if (!(now < expires_at) || expires_at - now > kMaxIceLifetime) {
    return refuse;
  }
  const bool policy_ok = (ice_transport_policy == "relay" && ice_servers.size() == 1) ||
                         (ice_transport_policy == "all" && ice_servers.size() <= 1);
  if (!policy_ok) {
    return refuse;
  }
  for (const IceServer& s : ice_servers) {
    if (!server_credentials_ok(s, expires_at)) {
      return refuse;
    }
    if (s.urls.empty() || s.urls.size() > 3) {
      return refuse;
    }
    std::vector<std::string> transports;
    for (const std::string& url : s.urls) {
      auto parsed = parse_server_url(url);
      if (!parsed) {
        return refuse;
      }
      for (const auto& t : transports) {
        if (t == parsed->transport) {
          return refuse;
        }
      }
      transports.push_back(parsed->transport);
    }
  }
  return {};
}

std::optional<SocketAddress> ice_server_url(const IceConfiguration& c, std::string_view url,
                                            std::string_view transport) {
  if (url.size() > kMaxTurnUrlBytes || transport.size() != 3) {
    return std::nullopt;
  }
  std::string_view scheme;
  std::string_view query;
  if (transport == "udp") {
    scheme = "turn:";
    query = "udp";
  } else if (transport == "tcp") {
    scheme = "turn:";
    query = "tcp";
  } else if (transport == "tls") {
    scheme = "turns:";
    query = "tcp";
  } else {
    return std::nullopt;
  }
  if (!url.starts_with(scheme)) {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(scheme.size());
  constexpr std::string_view kTransport = "?transport=";
  const std::size_t at = rest.find(kTransport);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const auto address = parse_socket_address(rest.substr(0, at));
  if (!address || address->is_ipv6 || address->port == 0) {
    return std::nullopt;
  }
  if (rest.substr(at + kTransport.size()) != query) {
    return std::nullopt;
  }
  if (!c.network_scope.allows_relay(*address)) {
    return std::nullopt;
  }
  std::string canonical(scheme);
  canonical += format_socket_address(*address);
  canonical += kTransport;
  canonical += query;
  if (canonical != url) {
    return std::nullopt;
  }
  return address;
}

expected<TurnUrl, ApiError> IceConfiguration::parse_server_url(std::string_view url) const {
  constexpr std::string_view kTransport = "?transport=";
  const std::size_t at = url.find(kTransport);
  if (at == std::string_view::npos) {
    return unexpected(ApiError::invalid_response());
  }
  std::string transport(url.substr(at + kTransport.size()));
  if (url.size() >= 6 && url.starts_with("turns:")) {
    transport = "tls";
  }
  auto relay = ice_server_url(*this, url, transport);
  if (!relay) {
    return unexpected(ApiError::invalid_response());
  }
  return TurnUrl{*relay, std::move(transport)};
}

bool IceConfiguration::has_turn_transport(std::string_view transport) const {
  for (const IceServer& s : ice_servers) {
    for (const std::string& url : s.urls) {
      auto parsed = parse_server_url(url);
      if (parsed && parsed->transport == transport) {
        return true;
      }
    }
  }
  return false;
}

expected<TurnSelection, ApiError> IceConfiguration::turn_servers(const Context& context,
                                                                 std::string_view transport,
                                                                 const base::Clock& clock) const {
  const auto now = server_clock_now(clock);
  if (!now) {
    return unexpected(ApiError::invalid_response());
  }
  if (auto ok = validate(context, *now); !ok) {
    return unexpected(ok.error());
  }
  if (ice_servers.empty() || ice_servers.front().urls.empty()) {
    return unexpected(ApiError::invalid_response());
  }
  const IceServer& server = ice_servers.front();
  std::optional<SocketAddress> asked;
  std::optional<SocketAddress> udp;
  for (const std::string& url : server.urls) {
    auto parsed = parse_server_url(url);
    if (!parsed) {
      return unexpected(parsed.error());
    }
    if (parsed->transport == transport) {
      asked = parsed->relay;
    }
    if (parsed->transport == "udp") {
      udp = parsed->relay;
    }
  }
  if (!asked) {
    return unexpected(ApiError::invalid_response());
  }
  return TurnSelection{server.username, server.credential, *asked, udp,
                       expires_at,      is_relay_only()};
}

expected<IceConfiguration, ApiError> get_device_session_ice(const DeviceClient& client,
                                                            const DeviceCredential& credential,
                                                            const Context& context) {
  const auto now = server_clock_now(client.clock());
  if (!now || !context.is_valid_at(client.server_origin(), *now)) {
    return unexpected(ApiError::invalid_response());
  }
  std::string path = "api/v1/devices/self/sessions/";
  path += context.session_id;
  path += "/ice";
  auto request = detail::authenticated_request(client, credential, http::Method::Get, path);
  if (!request) {
    return unexpected(request.error());
  }
  request->with_header(std::string(kIceHeader), std::string(kIceHeaderValue))
      .with_time_limit(kShortRequestTimeLimit);
  auto configuration = client.call_for_document(*request, ice_configuration_reader());
  if (!configuration) {
    return unexpected(configuration.error());
  }
  const auto later = server_clock_now(client.clock());
  if (!later) {
    return unexpected(ApiError::invalid_response());
  }
  if (auto ok = configuration->validate(context, *later); !ok) {
    return unexpected(ok.error());
  }
  return std::move(*configuration);
}

}  // namespace ostrel::device_client
