/*
 * Carries out the device's side of a session's life over the HTTP API: approving or rejecting it,
 * renewing its lease, ending it and asking why it ended. The calls share one course: check the
 * arguments, build an authenticated request, send it, then accept the reply only if it has the
 * expected JSON shape and values. Arguments that fail their check give invalid_response before a
 * request is built, the same error as a reply with unexpected values. The functions keep no
 * session state between calls.
 */
#include "ostrel/device_client/session_calls.hpp"

#include <ostream>

#include "call_steps.hpp"
#include "ostrel/base/base64.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/device_client/signaling_context.hpp"

namespace ostrel::device_client {

namespace json = base::json;
namespace http = base::http;

// Every value other than RelayClock is written as relay_certificate, so a new enumerator needs its
// own branch here and in relay_end_reason_from_str.
std::string_view relay_end_reason_name(RelayEndReason r) {
  return r == RelayEndReason::RelayClock ? "relay_clock" : "relay_certificate";
}

std::ostream& operator<<(std::ostream& os, RelayEndReason r) {
  return os << relay_end_reason_name(r);
}

std::optional<RelayEndReason> relay_end_reason_from_str(std::string_view text) {
  if (text == "relay_certificate") {
    return RelayEndReason::RelayCertificate;
  }
  if (text == "relay_clock") {
    return RelayEndReason::RelayClock;
  }
  return std::nullopt;
}

// True only when the whole text parses as a JSON object whose error member is exactly that string.
// A body cut short by the caller's read limit does not parse and so counts as not suspended.
bool is_auto_approval_suspended(std::string_view error_body) {
  auto value = json::parse(error_body);
  if (!value || !value->is_object()) {
    return false;
  }
  const json::Value* error = value->find("error");
  const std::string* text = error ? error->as_string() : nullptr;
  return text && *text == "automatic_approval_suspended";
}

namespace {

struct StateReply {
  std::string state;
  std::uint64_t version = 0;
};

// Built once, on first use, and shared by later calls. Refusing unknown members means that a reply
// with an extra field fails as a whole.
const json::Reader<StateReply>& state_reader() {
  static const json::Reader<StateReply> reader = json::object<StateReply>(
      json::UnknownMembers::Refuse, json::member("state", &StateReply::state),
      json::member("version", &StateReply::version));
  return reader;
}

struct LeaseReply {
  std::string lease;
};

struct EndReasonReply {
  std::string end_reason;
};

// Both parts are joined as they are, with no escaping, so callers check the id with is_valid_id
// first.
std::string session_path(std::string_view id, std::string_view tail) {
  std::string path = "api/v1/sessions/";
  path += id;
  path += tail;
  return path;
}

// Sends and reads a session-state reply whose state must be the given one.
expected<std::uint64_t, ApiError> state_call(const DeviceClient& client, const ApiRequest& request,
                                             std::string_view state) {
  auto reply = client.call_for_document(request, state_reader());
  if (!reply) {
    return unexpected(reply.error());
  }
  // A version below 2 is refused even with the right state; Context::is_valid_at sets the same
  // lower bound on session_version.
  if (reply->state != state || reply->version < 2) {
    return unexpected(ApiError::invalid_response());
  }
  return reply->version;
}

}  // namespace

// Returns the version from the reply. It sends and reads in separate steps instead of through
// state_call because the 403 branch needs the response's status and body.
expected<std::uint64_t, ApiError> approve_session(const DeviceClient& client,
                                                  const DeviceCredential& credential,
                                                  std::string_view session_id,
                                                  std::span<const local_stores::Capability> granted,
                                                  bool automatic) {
  if (!is_valid_id(session_id)) {
    return unexpected(ApiError::invalid_response());
  }
  auto request = detail::authenticated_request(client, credential, http::Method::Post,
                                               session_path(session_id, "/approve"));
  if (!request) {
    return unexpected(request.error());
  }
  json::SortedObject body;
  // An empty granted list is still written, as an empty array.
  body.add_with("granted_capabilities", [&](json::Writer& w) {
    w.begin_array();
    for (const auto c : granted) {
      w.value(local_stores::format_capability(c));
    }
    w.end_array();
  });
  // The member is left out for a manual approval, never sent as false. SortedObject orders the
  // names, so an automatic approval with no capabilities sends
  // {"automatic":true,"granted_capabilities":[]}.
  if (automatic) {
    body.add("automatic", true);
  }
  request->with_json_body(body);
  auto response = client.send(*request);
  if (!response) {
    return unexpected(response.error());
  }
  const int status = response->status();
  if (!detail::is_success(status)) {
    // Only an automatic approval can be reported as suspended; for a manual one a 403 is an
    // ordinary HTTP error and its body is not looked at here.
    if (automatic && status == 403) {
      // Judged on the first 4,096 bytes of the body only, however long it
      // is; a read that breaks off leaves the bytes that came before.
      const auto head = response->read_body_prefix(kApprovalErrorBodyLimit);
      if (is_auto_approval_suspended(head.bytes)) {
        return unexpected(ApiError::auto_approval_suspended());
      }
    }
    return unexpected(http_status_error(*response));
  }
  auto body_text = read_reply_body(*response, kReplyBodyLimit);
  if (!body_text) {
    return unexpected(body_text.error());
  }
  auto reply = read_reply_document(*body_text, state_reader());
  if (!reply) {
    return unexpected(reply.error());
  }
  // Besides the checks state_call makes, the version may not exceed kMaxSafeInteger.
  if (reply->state != "active" || reply->version < 2 || reply->version > kMaxSafeInteger) {
    return unexpected(ApiError::invalid_response());
  }
  return reply->version;
}

expected<void, ApiError> reject_session_offer(const DeviceClient& client,
                                              const DeviceCredential& credential,
                                              std::string_view session_id,
                                              std::optional<std::string_view> decline_reason) {
  // The reason is optional, but kDeclineUnavailable is the one value accepted; it travels as a
  // header and no body is set.
  if (!is_valid_id(session_id) || (decline_reason && *decline_reason != kDeclineUnavailable)) {
    return unexpected(ApiError::invalid_response());
  }
  auto request = detail::authenticated_request(client, credential, http::Method::Post,
                                               session_path(session_id, "/reject"));
  if (!request) {
    return unexpected(request.error());
  }
  if (decline_reason) {
    request->with_header("X-ostrel-Decline", std::string(kDeclineUnavailable));
  }
  auto version = state_call(client, *request, "rejected");
  if (!version) {
    return unexpected(version.error());
  }
  return {};
}

expected<void, ApiError> reject_session_offer_plain(const DeviceClient& client,
                                                    const DeviceCredential& credential,
                                                    std::string_view session_id) {
  return reject_session_offer(client, credential, session_id, std::nullopt);
}

expected<std::string, ApiError> renew_session_lease(const DeviceClient& client,
                                                    const DeviceCredential& credential,
                                                    std::string_view session_id,
                                                    std::string_view request_nonce) {
  // The nonce must decode strictly to 32 bytes, yet the original text is what goes into the body,
  // so the server sees the caller's exact encoding.
  const auto nonce = base::decode_b64url_strict(request_nonce);
  if (!is_valid_id(session_id) || !nonce || nonce->size() != 32) {
    return unexpected(ApiError::invalid_response());
  }
  auto request = detail::authenticated_request(client, credential, http::Method::Post,
                                               session_path(session_id, "/lease"));
  if (!request) {
    return unexpected(request.error());
  }
  json::SortedObject body;
  body.add("request_nonce", request_nonce);
  request->with_json_body(body).with_time_limit(kShortRequestTimeLimit);
  static const json::Reader<LeaseReply> reader = json::object<LeaseReply>(
      json::UnknownMembers::Refuse, json::member("lease", &LeaseReply::lease));
  auto reply = client.call_for_document(*request, reader);
  if (!reply) {
    return unexpected(reply.error());
  }
  // Only the length is judged here; the lease goes to the caller as opaque text.
  if (reply->lease.size() > kMaxLeaseTokenBytes) {
    return unexpected(ApiError::invalid_response());
  }
  // The lease is a member of reply, not a local, so without the move it would be copied.
  return std::move(reply->lease);
}

expected<void, ApiError> end_session_device(const DeviceClient& client,
                                            const DeviceCredential& credential,
                                            std::string_view session_id,
                                            std::optional<RelayEndReason> reason) {
  if (!is_valid_id(session_id)) {
    return unexpected(ApiError::invalid_response());
  }
  auto request = detail::authenticated_request(client, credential, http::Method::Post,
                                               session_path(session_id, "/end"));
  if (!request) {
    return unexpected(request.error());
  }
  // Without a reason no body is set at all, not even an empty object.
  if (reason) {
    json::SortedObject body;
    body.add("reason", relay_end_reason_name(*reason));
    request->with_json_body(body);
  }
  request->with_time_limit(kShortRequestTimeLimit);
  auto version = state_call(client, *request, "ended");
  if (!version) {
    return unexpected(version.error());
  }
  return {};
}

expected<void, ApiError> end_session_device_plain(const DeviceClient& client,
                                                  const DeviceCredential& credential,
                                                  std::string_view session_id) {
  return end_session_device(client, credential, session_id, std::nullopt);
}

expected<std::optional<RelayEndReason>, ApiError> get_session_end_reason(
    const DeviceClient& client, const DeviceCredential& credential, std::string_view session_id) {
  if (!is_valid_id(session_id)) {
    return unexpected(ApiError::invalid_response());
  }
  std::string path = "api/v1/devices/self/sessions/";
  path += session_id;
  path += "/end-reason";
  auto request = detail::authenticated_request(client, credential, http::Method::Get, path);
  if (!request) {
    return unexpected(request.error());
  }
  request->with_time_limit(kShortRequestTimeLimit);
  // Unlike the other replies here, this one may carry extra members, which are skipped.
  static const json::Reader<EndReasonReply> reader = json::object<EndReasonReply>(
      json::UnknownMembers::Skip, json::member("end_reason", &EndReasonReply::end_reason));
  auto reply = client.call_for_document(*request, reader);
  if (!reply) {
    return unexpected(reply.error());
  }
  // An unfamiliar reason is a success with an empty optional: "user_closed" would give no value,
  // not an error.
  return relay_end_reason_from_str(reply->end_reason);
}

}  // namespace ostrel::device_client
