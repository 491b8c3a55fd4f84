#include "ostrel/device_client/device_auth.hpp"

#include <limits>

#include "ostrel/base/base64.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/device_client/server_clock.hpp"

namespace ostrel::device_client {

namespace json = base::json;
namespace http = base::http;

const json::Reader<Challenge>& challenge_reader() {
  static const json::Reader<Challenge> reader = json::object<Challenge>(
      json::UnknownMembers::Refuse, json::member("protocol_version", &Challenge::protocol_version),
      json::member("purpose", &Challenge::purpose),
      json::member("challenge_id", &Challenge::challenge_id),
      json::member("organization_id", &Challenge::organization_id),
      json::member("device_id", &Challenge::device_id), json::member("nonce", &Challenge::nonce),
      json::member("expires_at", &Challenge::expires_at));
  return reader;
}

const json::Reader<Access>& access_reader() {
  static const json::Reader<Access> reader = json::object<Access>(
      json::UnknownMembers::Refuse, json::member("organization_id", &Access::organization_id),
      json::member("device_id", &Access::device_id),
      json::member("access_token", &Access::access_token),
      json::member("expires_at", &Access::expires_at));
  return reader;
}

expected<std::string, ApiError> build_challenge_statement(
    const Challenge& c, std::string_view expected_purpose,
    std::optional<std::pair<std::string_view, std::string_view>> expected_ids, std::uint64_t now) {
  const auto refuse = unexpected(ApiError::invalid_response());
  if (c.protocol_version != 1 || c.purpose != expected_purpose) {
    return refuse;
  }
  if (!(now < c.expires_at) || c.expires_at - now > kMaxChallengeLifetime) {
    return refuse;
  }
  if (!is_valid_id(c.challenge_id) || !is_valid_id(c.organization_id) ||
      !is_valid_id(c.device_id)) {
    return refuse;
  }
  if (expected_ids &&
      (c.organization_id != expected_ids->first || c.device_id != expected_ids->second)) {
    return refuse;
  }
  const auto nonce = base::decode_b64url_strict(c.nonce);
  if (!nonce || nonce->size() != 32) {
    return refuse;
  }
  std::string out = "ostrel/device-proof/v1\n";
  out += c.purpose;
  out += '\n';
  out += c.challenge_id;
  out += '\n';
  out += c.organization_id;
  out += '\n';
  out += c.device_id;
  out += '\n';
  out += c.nonce;
  out += '\n';
  out += std::to_string(c.expires_at);
  return out;
}

namespace {

bool is_b64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

expected<void, ApiError> check_device_access(const Access& access,
                                             std::string_view expected_organization,
                                             std::string_view expected_device,
                                             const base::Clock& clock) {
  const auto refuse = unexpected(ApiError::invalid_response());
  if (access.organization_id != expected_organization || access.device_id != expected_device) {
    return refuse;
  }
  const std::string_view prefix = build::device_token_prefix;
  const std::string_view token = access.access_token;
  if (!token.starts_with(prefix) || token.size() != prefix.size() + 43) {
    return refuse;
  }
  for (const char c : token.substr(prefix.size())) {
    if (!is_b64url_char(c)) {
      return refuse;
    }
  }
  const auto now = server_clock_now(clock);
  if (!now || access.expires_at <= *now) {
    return refuse;
  }
  return {};
}

namespace {

template <class T>
expected<T, ApiError> post_for(const DeviceClient& client, std::string_view path,
                               const json::SortedObject& body, const json::Reader<T>& reader) {
  auto url = client.endpoint(path);
  if (!url) {
    return unexpected(url.error());
  }
  ApiRequest request(http::Method::Post, *url);
  request.with_json_body(body);
  return client.call_for_document(request, reader);
}

}  // namespace

expected<Challenge, ApiError> post_json_for_challenge(const DeviceClient& client,
                                                      std::string_view path,
                                                      const json::SortedObject& body) {
  return post_for(client, path, body, challenge_reader());
}

expected<Access, ApiError> post_json_for_access(const DeviceClient& client, std::string_view path,
                                                const json::SortedObject& body) {
  return post_for(client, path, body, access_reader());
}

expected<local_stores::Binding, ApiError> enroll_device(const DeviceClient& client,
                                                        const DeviceKey& key,
                                                        std::string_view invitation_token) {
  json::SortedObject body;
  body.add("invitation_token", invitation_token);
  body.add("public_key", device_public_key_b64(key));
  auto challenge = post_json_for_challenge(client, kEnrollmentChallengePath, body);
  if (!challenge) {
    return unexpected(challenge.error());
  }
  const auto now = server_clock_now(client.clock());
  if (!now) {
    return unexpected(ApiError::invalid_response());
  }
  auto statement = build_challenge_statement(*challenge, "enroll", std::nullopt, *now);
  if (!statement) {
    return unexpected(statement.error());
  }
  json::SortedObject complete;
  complete.add("challenge_id", challenge->challenge_id);
  complete.add("signature", device_sign_b64url(key, *statement));
  auto access = post_json_for_access(client, kEnrollmentCompletePath, complete);
  if (!access) {
    return unexpected(access.error());
  }
  if (auto ok = check_device_access(*access, challenge->organization_id, challenge->device_id,
                                    client.clock());
      !ok) {
    return unexpected(ok.error());
  }
  return local_stores::Binding{challenge->organization_id, challenge->device_id,
                               client.server_origin()};
}

expected<DeviceCredential, ApiError> authenticate_device(const DeviceClient& client,
                                                         const DeviceKey& key,
                                                         const local_stores::Binding& binding) {
  const base::MonoTime start = client.clock().mono_now();
  const auto started_at = server_clock_now(client.clock());
  if (!started_at) {
    return unexpected(ApiError::invalid_response());
  }
  if (client.server_origin() != binding.server_origin) {
    return unexpected(ApiError::origin_mismatch());
  }
  if (!is_valid_id(binding.organization_id) || !is_valid_id(binding.device_id)) {
    return unexpected(ApiError::invalid_response());
  }
  json::SortedObject body;
  body.add("device_id", binding.device_id);
  body.add("organization_id", binding.organization_id);
  auto challenge = post_json_for_challenge(client, kAuthChallengePath, body);
  if (!challenge) {
    return unexpected(challenge.error());
  }
  const auto now = server_clock_now(client.clock());
  if (!now) {
    return unexpected(ApiError::invalid_response());
  }
  auto statement =
      build_challenge_statement(*challenge, "authenticate",
                                std::make_pair(std::string_view(binding.organization_id),
                                               std::string_view(binding.device_id)),
                                *now);
  if (!statement) {
    return unexpected(statement.error());
  }
  json::SortedObject complete;
  complete.add("challenge_id", challenge->challenge_id);
  complete.add("signature", device_sign_b64url(key, *statement));
  auto access = post_json_for_access(client, kAuthCompletePath, complete);
  if (!access) {
    return unexpected(access.error());
  }
  if (auto ok =
          check_device_access(*access, binding.organization_id, binding.device_id, client.clock());
      !ok) {
    return unexpected(ok.error());
  }
  std::uint64_t lifetime = access->expires_at > *started_at ? access->expires_at - *started_at : 0;
  lifetime = std::min(lifetime, kMaxCredentialLifetime);
  const std::uint64_t delay =
      lifetime > kCredentialRenewalMargin ? lifetime - kCredentialRenewalMargin : 0;
  const auto max_delay =
      std::chrono::duration_cast<std::chrono::seconds>(base::MonoTime::max() - start);
  if (static_cast<std::uint64_t>(max_delay.count()) < delay) {
    return unexpected(ApiError::invalid_response());
  }
  DeviceCredential credential;
  credential.access_token = access->access_token;
  credential.server_origin = client.server_origin();
  credential.refresh_at = start + std::chrono::seconds(delay);
  credential.expires_at = access->expires_at;
  return credential;
}

expected<bool, ApiError> device_token_needs_refresh(const DeviceCredential& credential,
                                                    const base::Clock& clock) {
  if (clock.mono_now() >= credential.refresh_at) {
    return true;
  }
  const auto now = server_clock_now(clock);
  if (!now) {
    return unexpected(ApiError::invalid_response());
  }
  const std::uint64_t margin = *now > std::numeric_limits<std::uint64_t>::max() - 60
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : *now + 60;
  return margin >= credential.expires_at;
}

}  // namespace ostrel::device_client
