// The whole device road against the local support service over TLS:
// enrolment, authentication, heartbeat, guest registration and codes,
// presence, network report, wake jobs, approval, lease renewal and
// verification, signaling fetch with its tag and 304, the signed answer,
// the ICE configuration, end and end reason; then the refusals each call
// tells apart.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "ostrel/base/base64.hpp"
#include "ostrel/build_settings.hpp"
#include "ostrel/device_client/device_auth.hpp"
#include "ostrel/device_client/device_client.hpp"
#include "ostrel/device_client/guest.hpp"
#include "ostrel/device_client/ice.hpp"
#include "ostrel/device_client/network_report.hpp"
#include "ostrel/device_client/presence.hpp"
#include "ostrel/device_client/server_clock.hpp"
#include "ostrel/device_client/session_calls.hpp"
#include "ostrel/device_client/signaling_calls.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/signaling/devkey_proof.hpp"
#include "ostrel/signaling/lease.hpp"
#include "ostrel/signaling/lease_trust.hpp"
#include "ostrel/testing/support_service.hpp"

namespace ostrel::device_client {
namespace {

using nlohmann::json;
using C = local_stores::Capability;
using K = ApiErrorKind;
namespace http = base::http;
namespace sig = signaling;

const std::string kFingerprint = [] {
  std::string f;
  for (int i = 0; i < 32; ++i)
    f += (i ? ":" : "") + std::string("5E");
  return f;
}();
constexpr std::string_view kSdp =
    "v=0\r\no=- 7 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";

DeviceKey new_key() {
  auto pkcs8 = generate_device_key_pkcs8();
  EXPECT_TRUE(pkcs8);
  EXPECT_EQ(pkcs8->size(), 83u);
  return *load_device_key_pkcs8(pkcs8->view());
}

class DeviceRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new testing::SupportService();
    service_->trust_in_environment();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    set_server_clock_offset_ms(0);
    service_->reset();
    auto c = DeviceClient::create(service_->https_origin(), false);
    ASSERT_TRUE(c) << c.error();
    client_.emplace(std::move(*c));
  }

  json control(std::string_view path, const json& body) {
    return service_->control(http::Method::Post, path, body);
  }
  std::string invitation() {
    return service_->seed(
        {{"invitations", {{{"organization_id", "org-1"}}}}})["invitations"][0]["token"];
  }
  // An enrolled, signed-in device.
  std::pair<local_stores::Binding, DeviceCredential> enrolled(const DeviceKey& key) {
    auto binding = enroll_device(*client_, key, invitation());
    EXPECT_TRUE(binding) << binding.error();
    auto credential = authenticate_device(*client_, key, *binding);
    EXPECT_TRUE(credential) << credential.error();
    return {*binding, *credential};
  }
  std::string new_session(const std::string& device_id) {
    json s = control(
        "device/sessions",
        {{"device_id", device_id},
         {"controller_id", "c-1"},
         {"capabilities", {"view_screen", "control_input", "read_files"}},
         {"caller",
          {{"name", "  Ayşe\tYılmaz "}, {"key", std::string(43, 'K')}, {"account", "acct-1"}}}});
    return s["session_id"];
  }
  std::size_t logged() { return service_->requests().size(); }

  static testing::SupportService* service_;
  std::optional<DeviceClient> client_;
};
testing::SupportService* DeviceRoad::service_ = nullptr;

TEST_F(DeviceRoad, WholeRoad) {
  const DeviceKey key = new_key();
  auto [binding, credential] = enrolled(key);
  EXPECT_EQ(binding.organization_id, "org-1");
  EXPECT_EQ(binding.server_origin, service_->https_origin());
  EXPECT_FALSE(*device_token_needs_refresh(credential));
  ASSERT_TRUE(send_heartbeat(*client_, credential));

  // A guest computer: registration, sign-in, heartbeat and two codes.
  const DeviceKey guest_key = new_key();
  auto guest = register_guest_device(*client_, guest_key);
  ASSERT_TRUE(guest) << guest.error();
  EXPECT_EQ(guest->organization_id, "desktop_guests");
  auto guest_credential = authenticate_device(*client_, guest_key, *guest);
  ASSERT_TRUE(guest_credential) << guest_credential.error();
  auto code = request_guest_code_default(*client_, *guest_credential, "0.1.0");
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->code.size(), 9u);
  auto replaced = request_guest_code(*client_, *guest_credential, "0.1.0", code->code);
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(send_heartbeat(*client_, *guest_credential));

  // Presence of the guest by its code, asked for by the enrolled device.
  const std::string codes[] = {replaced->code, "12345678", code->code, "abc"};
  auto presence = fetch_presence(*client_, credential, codes);
  ASSERT_TRUE(presence) << presence.error();
  ASSERT_EQ(presence->size(), 1u);
  EXPECT_EQ((*presence)[0].id, replaced->code);
  EXPECT_EQ((*presence)[0].state, "online");
  EXPECT_EQ((*presence)[0].wake_device, guest->device_id);

  // Network reports, and a wake job for the guest at the enrolled device.
  NetworkReport report{{"wake"}, {{"0a:1b:2c:3d:4e:5f", "192.168.7.20/24", false}}};
  EXPECT_EQ(*report_device_network(*client_, *guest_credential, report), true);
  report.interfaces = {{"0a:1b:2c:3d:4e:60", "192.168.7.21/24", true}};
  EXPECT_EQ(*report_device_network(*client_, credential, report), true);
  control("device/wake", {{"device_id", guest->device_id}, {"relay_device_id", binding.device_id}});
  auto jobs = fetch_wake_jobs(*client_, credential);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].macs, std::vector<std::string>{"0a:1b:2c:3d:4e:5f"});
  EXPECT_TRUE(fetch_wake_jobs(*client_, credential)->empty());

  // A viewer asks for a session; the host learns who calls and approves.
  const std::string sid = new_session(binding.device_id);
  auto caller = get_guest_caller(*client_, credential, sid);
  ASSERT_TRUE(caller) << caller.error();
  EXPECT_EQ(caller->name, "Ayşe Yılmaz");
  EXPECT_EQ(caller->key, std::string(43, 'K'));
  EXPECT_EQ(caller->account, "acct-1");
  const C granted[] = {C::ViewScreen, C::ControlInput};
  auto version = approve_session(*client_, credential, sid, granted);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, 2u);

  // Lease renewal, verified against the build's lease key.
  const std::string origin = service_->https_origin();
  const auto trust = *sig::parse_signing_key_document(
      sig::make_signing_key_document(origin, build::lease_trust_public_key), origin);
  const std::string nonce = *base::random_b64url_32();
  auto token = renew_session_lease(*client_, credential, sid, nonce);
  ASSERT_TRUE(token) << token.error();
  auto lease = sig::parse_lease_token(*token, trust, nonce, *server_clock_now());
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_EQ(lease->claims.exp - lease->claims.iat, 15u);
  EXPECT_EQ(lease->capabilities.to_list(),
            (local_stores::CapabilityList{C::ViewScreen, C::ControlInput}));
  EXPECT_EQ(lease->claims.session_version, 2u);
  EXPECT_EQ(
      sig::parse_lease_token(*token, trust, *base::random_b64url_32(), *server_clock_now()).error(),
      sig::LeaseError::Context);

  // Signaling: nothing yet; then the viewer opens the exchange and posts its
  // offer (signed here with a fresh controller key and a device-key proof).
  EXPECT_TRUE(
      std::holds_alternative<SignalingAbsent>(*get_device_signaling(*client_, credential, sid)));
  EXPECT_FALSE(*poll_device_signaling(*client_, credential, sid));
  const auto controller = *sig::generate_controller_key();
  json ex = control("device/sessions/" + sid + "/exchange",
                    {{"controller_key", sig::controller_key_public_b64(controller)}});
  const Context ctx = *parse_context(ex["context"].dump());
  const DeviceKey viewer_device_key = new_key();
  const std::string proof = *sig::sign_devkey_session_proof(
      viewer_device_key, ctx, sig::Role::Controller, kFingerprint, "viewer-pc");
  const std::string offer = *sig::sign_offer_description(
      controller, ctx, {"v=0\r\n" + proof + "m=application 9 x\r\n", kFingerprint}, ctx.origin,
      *server_clock_now());
  control("device/sessions/" + sid + "/offer", {{"envelope", offer}});

  auto fetched = get_device_signaling(*client_, credential, sid);
  ASSERT_TRUE(fetched) << fetched.error();
  auto* f = std::get_if<SignalingFetched>(&*fetched);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->tag);
  EXPECT_EQ(f->exchange.offer, offer);
  EXPECT_TRUE(f->exchange.answer.empty());
  auto unchanged = get_device_signaling(*client_, credential, sid, *f->tag);
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_TRUE(std::holds_alternative<SignalingUnchanged>(*unchanged));
  const auto log = service_->requests();
  EXPECT_EQ(log.back().header("If-None-Match"), *f->tag);
  EXPECT_EQ(log.back().header("Cache-Control"), "no-store");

  // The host checks the offer and its proof and answers; the service checks
  // the answer's signature before it keeps it.
  const std::uint64_t now = *server_clock_now();
  auto checked =
      sig::verify_signal_envelope(f->exchange.offer, f->exchange.context, sig::Role::Controller, "",
                                  f->exchange.context.origin, now);
  ASSERT_TRUE(checked) << checked.error();
  auto proven = sig::verify_devkey_proof(*checked);
  ASSERT_TRUE(proven && *proven);
  EXPECT_EQ((*proven)->public_key, device_public_key_b64(viewer_device_key));
  const std::string answer = *sig::sign_answer_description(key, f->exchange.context, *checked,
                                                           {std::string(kSdp), kFingerprint},
                                                           f->exchange.context.origin, now);
  auto posted = post_signaling_answer(*client_, credential, sid, answer);
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->answer, answer);
  auto refetched = get_device_signaling(*client_, credential, sid, *f->tag);
  ASSERT_TRUE(std::holds_alternative<SignalingFetched>(*refetched));

  // ICE configuration with TURN REST credentials.
  auto ice = get_device_session_ice(*client_, credential, ctx);
  ASSERT_TRUE(ice) << ice.error();
  auto turn = ice->turn_servers(ctx, "udp");
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(format_socket_address(turn->relay), "127.0.0.1:3478");
  EXPECT_TRUE(std::string_view(turn->username).starts_with(std::to_string(ice->expires_at) + ":"));
  EXPECT_EQ(service_->requests().back().header("X-ostrel-ICE"), "direct-relay-v1");

  // End with a relay reason, and read it back.
  ASSERT_TRUE(end_session_device(*client_, credential, sid, RelayEndReason::RelayClock));
  auto reason = get_session_end_reason(*client_, credential, sid);
  ASSERT_TRUE(reason) << reason.error();
  EXPECT_EQ(*reason, RelayEndReason::RelayClock);
  EXPECT_EQ(renew_session_lease(*client_, credential, sid, nonce).error().status, 409);
}

TEST_F(DeviceRoad, RejectAndPlainEnd) {
  const DeviceKey key = new_key();
  auto [binding, credential] = enrolled(key);
  const std::string sid = new_session(binding.device_id);
  ASSERT_TRUE(reject_session_offer(*client_, credential, sid, "unavailable"));
  EXPECT_EQ(service_->requests().back().header("X-ostrel-Decline"), "unavailable");
  EXPECT_EQ(reject_session_offer_plain(*client_, credential, sid).error().status, 409);
  const std::string other = new_session(binding.device_id);
  ASSERT_TRUE(end_session_device_plain(*client_, credential, other));
  const auto last = service_->requests().back();
  EXPECT_TRUE(last.body.empty());
  EXPECT_FALSE(last.header("Content-Type"));
  EXPECT_EQ(*get_session_end_reason(*client_, credential, other), std::nullopt);
}

TEST_F(DeviceRoad, Refusals) {
  const DeviceKey key = new_key();
  auto [binding, credential] = enrolled(key);
  const std::string sid = new_session(binding.device_id);
  const C view[] = {C::ViewScreen};

  // Wrong origin: nothing is sent.
  DeviceCredential foreign = credential;
  foreign.server_origin = "https://127.0.0.1:1/";
  std::size_t before = logged();
  EXPECT_EQ(send_heartbeat(*client_, foreign).error().kind, K::OriginMismatch);
  EXPECT_EQ(approve_session(*client_, foreign, sid, view).error().kind, K::OriginMismatch);
  local_stores::Binding moved = binding;
  moved.server_origin = service_->http_origin();
  EXPECT_EQ(authenticate_device(*client_, key, moved).error().kind, K::OriginMismatch);
  // Wrong identifiers, malformed tags, nonces and tickets: nothing is sent.
  EXPECT_EQ(get_device_signaling(*client_, credential, "s 1").error().kind, K::InvalidResponse);
  EXPECT_EQ(get_device_signaling(*client_, credential, sid, std::string(66, 'a')).error().kind,
            K::InvalidResponse);
  EXPECT_EQ(renew_session_lease(*client_, credential, sid, std::string(42, 'A') + "B").error().kind,
            K::InvalidResponse);
  EXPECT_EQ(reject_session_offer(*client_, credential, sid, "Unavailable").error().kind,
            K::InvalidResponse);
  EXPECT_EQ(claim_guest_code(*client_, credential, "GST_" + std::string(64, 'a')).error().kind,
            K::InvalidResponse);
  EXPECT_EQ(post_signaling_answer(*client_, credential, sid, std::string(16'385, 'a')).error().kind,
            K::InvalidResponse);
  EXPECT_EQ(logged(), before);

  // 401 for an unknown token, 403 for another device's session, 404 for an
  // unknown one, 409 for a session in the wrong state.
  DeviceCredential stale = credential;
  stale.access_token = "dvt_" + std::string(43, 'Z');
  EXPECT_EQ(send_heartbeat(*client_, stale).error().status, 401);
  auto [other_binding, other_credential] = enrolled(new_key());
  EXPECT_EQ(approve_session(*client_, other_credential, sid, view).error().status, 403);
  EXPECT_EQ(approve_session(*client_, credential, "s-unknown", view).error().status, 404);
  EXPECT_EQ(
      renew_session_lease(*client_, credential, sid, *base::random_b64url_32()).error().status,
      409);
  EXPECT_EQ(post_signaling_answer(*client_, credential, sid, "a.b.c").error().status, 409);

  // Automatic approval while it is suspended; the same 403 to a manual one.
  service_->seed({{"settings", {{"auto_approval_suspended", true}}}});
  EXPECT_EQ(approve_session(*client_, credential, sid, view, true).error().kind,
            K::AutoApprovalSuspended);
  service_->script({{"path", "/api/v1/sessions/" + sid + "/approve"},
                    {"status", 403},
                    {"body_json", {{"error", "automatic_approval_suspended"}}}});
  EXPECT_EQ(approve_session(*client_, credential, sid, view).error(),
            ApiError::http(403, std::nullopt));
  service_->seed({{"settings", {{"auto_approval_suspended", false}}}});

  // 429 and 503 with their Retry-After delays.
  service_->script(
      {{"path", "/api/v1/devices/self/heartbeat"}, {"status", 429}, {"retry_after", "7"}});
  EXPECT_EQ(send_heartbeat(*client_, credential).error(),
            ApiError::http(429, std::chrono::seconds(7)));
  service_->script(
      {{"path", "/api/v1/devices/self/wake-jobs"}, {"status", 503}, {"retry_after", "100000"}});
  EXPECT_EQ(fetch_wake_jobs(*client_, credential).error(),
            ApiError::http(503, std::chrono::seconds(300)));
  service_->script({{"path", "/api/v1/devices/self/network"}, {"status", 405}});
  EXPECT_EQ(*report_device_network(*client_, credential, {}), false);

  // Oversized documents.
  service_->script({{"path", "/api/v1/devices/presence"}, {"body_size", 262'145}});
  EXPECT_EQ(fetch_presence(*client_, credential, {}).error().kind, K::InvalidResponse);
  ASSERT_TRUE(approve_session(*client_, credential, sid, view));
  service_->script({{"path", "/api/v1/sessions/" + sid + "/lease"},
                    {"body_json", {{"lease", std::string(8'193, 'a')}}}});
  EXPECT_EQ(renew_session_lease(*client_, credential, sid, *base::random_b64url_32()).error().kind,
            K::InvalidResponse);
  service_->script({{"path", "/api/v1/sessions/" + sid + "/lease"},
                    {"body_json", {{"lease", std::string(8'192, 'a')}}}});
  EXPECT_EQ(renew_session_lease(*client_, credential, sid, *base::random_b64url_32())->size(),
            8'192u);

  // A tampered lease is refused for its signature; one made for another
  // nonce for its context.
  const std::string origin = service_->https_origin();
  const auto trust = *signaling::parse_signing_key_document(
      signaling::make_signing_key_document(origin, build::lease_trust_public_key), origin);
  const std::string nonce = *base::random_b64url_32();
  std::string token = *renew_session_lease(*client_, credential, sid, nonce);
  std::string bent = token;
  bent[bent.size() - 3] = bent[bent.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(signaling::parse_lease_token(bent, trust, nonce, *server_clock_now()).error(),
            signaling::LeaseError::Signature);

  // Signaling: an exchange whose context has expired by the service's clock,
  // a 304 with a tag that was not asked for, and a badly signed answer.
  const auto controller = *signaling::generate_controller_key();
  control("device/sessions/" + sid + "/exchange",
          {{"controller_key", signaling::controller_key_public_b64(controller)}});
  auto fetched = get_device_signaling(*client_, credential, sid);
  ASSERT_TRUE(fetched) << fetched.error();
  const auto tag = *std::get<SignalingFetched>(*fetched).tag;
  std::string other_tag = tag;
  other_tag[1] = other_tag[1] == 'a' ? 'b' : 'a';
  service_->script({{"path", "/api/v1/devices/self/sessions/" + sid + "/signaling"},
                    {"status", 304},
                    {"headers", {{"ETag", other_tag}}}});
  EXPECT_EQ(get_device_signaling(*client_, credential, sid, tag).error().kind, K::InvalidResponse);
  service_->script(
      {{"path", "/api/v1/devices/self/sessions/" + sid + "/signaling"}, {"status", 410}});
  EXPECT_EQ(get_device_signaling(*client_, credential, sid).error().status, 410);
  const Context ctx = std::get<SignalingFetched>(*fetched).exchange.context;
  const std::string offer = *signaling::sign_offer_description(
      controller, ctx, {std::string(kSdp), kFingerprint}, ctx.origin, *server_clock_now());
  control("device/sessions/" + sid + "/offer", {{"envelope", offer}});
  auto checked = *signaling::verify_signal_envelope(offer, ctx, signaling::Role::Controller, "",
                                                    ctx.origin, *server_clock_now());
  std::string answer = *signaling::sign_answer_description(
      key, ctx, checked, {std::string(kSdp), kFingerprint}, ctx.origin, *server_clock_now());
  answer[answer.size() - 3] = answer[answer.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(post_signaling_answer(*client_, credential, sid, answer).error().status, 400);
  // The service's clock moves 130 s on; the client's server clock is set to
  // it as well, so the result does not hang on a Date header being learned
  // (that needs a round trip under 0.5 s).
  service_->set_clock_skew(130);
  set_server_clock_offset_ms(130'000);
  EXPECT_EQ(get_device_signaling(*client_, credential, sid).error().kind, K::InvalidResponse);
  EXPECT_EQ(get_device_session_ice(*client_, credential, ctx).error().kind, K::InvalidResponse);
  service_->set_clock_skew(0);
  set_server_clock_offset_ms(0);
}

TEST_F(DeviceRoad, CredentialRenewalPoint) {
  // The lifetime counts from the start of the authentication, capped at
  // 900 s, and renewal falls due 60 s before its end.
  const DeviceKey key = new_key();
  auto [binding, first] = enrolled(key);
  const std::string token = std::string(build::device_token_prefix) + std::string(43, 'T');
  for (const std::uint64_t lifetime : {std::uint64_t{30}, std::uint64_t{7'200}}) {
    SCOPED_TRACE(lifetime);
    service_->script({{"path", "/api/v1/devices/auth/complete"},
                      {"body_json",
                       {{"organization_id", binding.organization_id},
                        {"device_id", binding.device_id},
                        {"access_token", token},
                        {"expires_at", *server_clock_now() + lifetime}}}});
    const base::MonoTime before = client_->clock().mono_now();
    auto credential = authenticate_device(*client_, key, binding);
    const base::MonoTime after = client_->clock().mono_now();
    ASSERT_TRUE(credential) << credential.error();
    if (lifetime == 30) {
      EXPECT_LE(credential->refresh_at, after);
      EXPECT_TRUE(*device_token_needs_refresh(*credential, client_->clock()));
    } else {
      EXPECT_GE(credential->refresh_at, before + std::chrono::seconds(840));
      EXPECT_LE(credential->refresh_at, after + std::chrono::seconds(840));
      EXPECT_FALSE(*device_token_needs_refresh(*credential, client_->clock()));
    }
  }
}

TEST_F(DeviceRoad, EnrolmentAndChallengeRefusals) {
  const DeviceKey key = new_key();
  auto bad = enroll_device(*client_, key, "inv_unknown");
  EXPECT_EQ(bad.error().status, 403);
  // A challenge of the wrong purpose, and one that lives too long.
  service_->script({{"path", "/api/v1/devices/enrollment/challenge"},
                    {"body_json",
                     {{"protocol_version", 1},
                      {"purpose", "authenticate"},
                      {"challenge_id", "ch-1"},
                      {"organization_id", "org-1"},
                      {"device_id", "d-1"},
                      {"nonce", std::string(43, 'A')},
                      {"expires_at", *server_clock_now() + 60}}}});
  EXPECT_EQ(enroll_device(*client_, key, invitation()).error().kind, K::InvalidResponse);
  service_->script({{"path", "/api/v1/devices/enrollment/challenge"},
                    {"body_json",
                     {{"protocol_version", 1},
                      {"purpose", "enroll"},
                      {"challenge_id", "ch-1"},
                      {"organization_id", "org-1"},
                      {"device_id", "d-1"},
                      {"nonce", std::string(43, 'A')},
                      {"expires_at", *server_clock_now() + 300},
                      {"extra", 1}}}});
  EXPECT_EQ(enroll_device(*client_, key, invitation()).error().kind, K::InvalidResponse);
  // The service refuses a completion signed with another key.
  auto [binding, credential] = enrolled(key);
  const DeviceKey stranger = new_key();
  EXPECT_EQ(authenticate_device(*client_, stranger, binding).error().status, 401);
  // An access token of the wrong form.
  service_->script({{"path", "/api/v1/devices/auth/complete"},
                    {"body_json",
                     {{"organization_id", binding.organization_id},
                      {"device_id", binding.device_id},
                      {"access_token", "dvt_short"},
                      {"expires_at", *server_clock_now() + 3600}}}});
  EXPECT_EQ(authenticate_device(*client_, key, binding).error().kind, K::InvalidResponse);
}

}  // namespace
}  // namespace ostrel::device_client
