#pragma once

// Enrolment under an invitation token and authentication by challenge and
// response: the device signs the challenge statement with its device key,
// enrolment yields the Binding, authentication a short-lived DeviceCredential.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"
#include "ostrel/base/json_read.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/device_key.hpp"
#include "ostrel/local_stores/binding.hpp"

namespace ostrel::device_client {

inline constexpr std::string_view kEnrollmentChallengePath = "api/v1/devices/enrollment/challenge";
inline constexpr std::string_view kEnrollmentCompletePath = "api/v1/devices/enrollment/complete";
inline constexpr std::string_view kAuthChallengePath = "api/v1/devices/auth/challenge";
inline constexpr std::string_view kAuthCompletePath = "api/v1/devices/auth/complete";
inline constexpr std::uint64_t kMaxChallengeLifetime = 120;
inline constexpr std::uint64_t kMaxCredentialLifetime = 900;
inline constexpr std::uint64_t kCredentialRenewalMargin = 60;

// The reply of both challenge calls; every member required, nothing else.
struct Challenge {
  std::uint16_t protocol_version = 0;
  std::string purpose;
  std::string challenge_id;
  std::string organization_id;
  std::string device_id;
  std::string nonce;
  std::uint64_t expires_at = 0;
};

// The reply of both completion calls; every member required, nothing else.
struct Access {
  std::string organization_id;
  std::string device_id;
  std::string access_token;
  std::uint64_t expires_at = 0;
};

const base::json::Reader<Challenge>& challenge_reader();
const base::json::Reader<Access>& access_reader();

// Checks the challenge (version, purpose, lifetime at now, identifiers, the
// expected ones when given, a 32-byte nonce) and gives the seven-line
// statement the device signs; InvalidResponse otherwise.
expected<std::string, ApiError> build_challenge_statement(
    const Challenge& challenge, std::string_view expected_purpose,
    std::optional<std::pair<std::string_view, std::string_view>> expected_ids, std::uint64_t now);

// The identifiers, the token's form (device-token prefix and 43 base64url
// characters) and an expiry after now on the server clock.
expected<void, ApiError> check_device_access(const Access& access,
                                             std::string_view expected_organization,
                                             std::string_view expected_device,
                                             const base::Clock& clock = base::system_clock());

// POST a JSON body and read the reply as a Challenge or an Access.
expected<Challenge, ApiError> post_json_for_challenge(const DeviceClient& client,
                                                      std::string_view path,
                                                      const base::json::SortedObject& body);
expected<Access, ApiError> post_json_for_access(const DeviceClient& client, std::string_view path,
                                                const base::json::SortedObject& body);

// Enrols the device under the invitation token; the new Binding.
expected<local_stores::Binding, ApiError> enroll_device(const DeviceClient& client,
                                                        const DeviceKey& key,
                                                        std::string_view invitation_token);

// Signs in the enrolled device; a credential renewed at the latest 60 s
// before its expiry and 840 s after the start.
expected<DeviceCredential, ApiError> authenticate_device(const DeviceClient& client,
                                                         const DeviceKey& key,
                                                         const local_stores::Binding& binding);

// Whether the credential must be renewed now.
expected<bool, ApiError> device_token_needs_refresh(
    const DeviceCredential& credential, const base::Clock& clock = base::system_clock());

}  // namespace ostrel::device_client
