// Every error value the agent handles prints its variant name (debug form)
// and its display text, also when it travels boxed as AnyError.
#include "errors/error_forms.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "entry/command_errors.hpp"
#include "host/host_errors.hpp"
#include "host/poll_schedule.hpp"
#include "messages/user_messages.hpp"

namespace ostrel::agent {
namespace {

using device_client::ApiError;
using device_client::OfferError;
using device_client::OfferErrorKind;
using platform::NativeError;

struct Form {
  AnyError error;
  std::string debug;
  std::string display;
};

void check(const std::vector<Form>& forms) {
  for (const auto& f : forms) {
    EXPECT_EQ(f.error.debug(), f.debug);
    EXPECT_EQ(f.error.display(), f.display) << f.debug;
    std::ostringstream shown;
    shown << f.error;
    EXPECT_EQ(shown.str(), f.display);
  }
}

TEST(ErrorForms, ApiError) {
  check({
      {ApiError::invalid_url(), "InvalidUrl",
       "server URL requires HTTPS; explicit local HTTP permits only literal loopback IPs"},
      {ApiError::invalid_response(), "InvalidResponse", "invalid or mismatched server response"},
      {ApiError::crypto(), "Crypto", "device key operation failed"},
      {ApiError::transport(), "Transport", "server connection failed"},
      {ApiError::origin_mismatch(), "OriginMismatch",
       "server origin differs from the enrolled device identity"},
      {ApiError::auto_approval_suspended(), "AutoApprovalSuspended",
       "automatic approval suspended"},
      // status before retry_after
      {ApiError::http(503, std::chrono::seconds(7)), "Http { status: 503, retry_after: Some(7) }",
       "server rejected request (HTTP 503)"},
      {ApiError::http(409, std::nullopt), "Http { status: 409, retry_after: None }",
       "server rejected request (HTTP 409)"},
  });
}

TEST(ErrorForms, NativeError) {
  using K = NativeError::Kind;
  check({
      {NativeError::unit(K::Desktop), "Desktop", "system operation failed: Desktop"},
      {NativeError::unit(K::Format), "Format", "system operation failed: Format"},
      {NativeError::unit(K::Encoding), "Encoding", "system operation failed: Encoding"},
      {NativeError::unit(K::System), "System", "system operation failed: System"},
      {NativeError::private_check("owner"), "PrivateCheck(\"owner\")",
       "Cihaz kimliğinin güvenlik denetimi tamamlanamadı (owner)"},
      {NativeError::private_io("open", 2), "PrivateIo { phase: \"open\", code: 2 }",
       "Sistem işlemi tamamlanamadı (open, 0x00000002)"},
      {NativeError::api("chmod", -2147024891), "Api { phase: \"chmod\", code: -2147024891 }",
       "Sistem işlemi tamamlanamadı (chmod, 0x80070005)"},
      {NativeError::bound("size", 4097), "Bound { phase: \"size\", value: 4097 }",
       "system operation failed: Bound { phase: \"size\", value: 4097 }"},
  });
}

TEST(ErrorForms, OfferErrorAndItsOneCause) {
  base::json::Error json;
  json.path = "$.session_id";
  json.message = "expected a string";
  check({
      {OfferError(OfferErrorKind::TooLarge), "TooLarge", "message exceeds size limit"},
      {OfferError::invalid_json(json), "InvalidJson(\"$.session_id: expected a string\")",
       "invalid session offer JSON"},
      {OfferError(OfferErrorKind::UnsupportedVersion), "UnsupportedVersion",
       "unsupported protocol version"},
      {OfferError(OfferErrorKind::InvalidIdentifier), "InvalidIdentifier", "invalid identifier"},
      {OfferError(OfferErrorKind::InvalidPermissions), "InvalidPermissions",
       "invalid requested permissions"},
      {OfferError(OfferErrorKind::WrongOrganization), "WrongOrganization", "organization mismatch"},
      {OfferError(OfferErrorKind::WrongDevice), "WrongDevice", "device mismatch"},
      {OfferError(OfferErrorKind::Expired), "Expired", "offer expired or timestamp invalid"},
  });
  EXPECT_EQ(AnyError(OfferError::invalid_json(json)).cause(), "$.session_id: expected a string");
  for (const auto k :
       {OfferErrorKind::TooLarge, OfferErrorKind::UnsupportedVersion,
        OfferErrorKind::InvalidIdentifier, OfferErrorKind::InvalidPermissions,
        OfferErrorKind::WrongOrganization, OfferErrorKind::WrongDevice, OfferErrorKind::Expired}) {
    EXPECT_EQ(AnyError(OfferError(k)).cause(), std::nullopt);
  }
  EXPECT_EQ(AnyError(ApiError::transport()).cause(), std::nullopt);
}

TEST(ErrorForms, OneByteKindsWithAPrefixAndTheName) {
  using signaling::LeaseError;
  using signaling::SignalError;
  std::vector<Form> forms;
  for (const auto& [e, name] :
       std::vector<std::pair<LeaseError, std::string>>{{LeaseError::InvalidTrust, "InvalidTrust"},
                                                       {LeaseError::InvalidToken, "InvalidToken"},
                                                       {LeaseError::Signature, "Signature"},
                                                       {LeaseError::Context, "Context"},
                                                       {LeaseError::NotYetValid, "NotYetValid"},
                                                       {LeaseError::Expired, "Expired"}}) {
    forms.push_back({e, name, "session lease rejected: " + name});
  }
  for (const auto& [e, name] : std::vector<std::pair<SignalError, std::string>>{
           {SignalError::Invalid, "Invalid"}, {SignalError::Signature, "Signature"}}) {
    forms.push_back({e, name, "signaling rejected: " + name});
  }
  const std::vector<std::string> capture{"Io",      "Protocol",     "PermissionDenied",
                                         "Stopped", "Backpressure", "Clock"};
  for (std::size_t i = 0; i < capture.size(); ++i) {
    forms.push_back(
        {static_cast<CaptureLinkError>(i), capture[i], "local capture failed: " + capture[i]});
  }
  const std::vector<std::string> schedule{"InvalidPolicy", "StaleCycle", "Stopped", "ClockRollback",
                                          "Exhausted"};
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    forms.push_back(
        {static_cast<PollScheduleError>(i), schedule[i], "agent polling schedule: " + schedule[i]});
  }
  check(forms);
}

TEST(ErrorForms, PeerAndIceCodesInTheirNumberOrder) {
  const std::vector<std::string> peer{
      "Description", "Binding",          "Handshake", "Network",      "Permission",
      "Closed",      "Timeout",          "Liveness",  "MediaStalled", "SourceStopped",
      "Resources",   "RelayCertificate", "RelayClock"};
  std::vector<Form> forms;
  for (std::size_t i = 0; i < peer.size(); ++i) {
    forms.push_back({static_cast<webrtc_transport::PeerCode>(i), peer[i],
                     "WebRTC transport stopped: " + peer[i]});
  }
  const std::vector<std::string> ice{"Policy",   "Permission",     "Expired", "Io",
                                     "Protocol", "Resources",      "Timeout", "Closed",
                                     "Tls",      "TlsCertificate", "TlsClock"};
  for (std::size_t i = 0; i < ice.size(); ++i) {
    forms.push_back({static_cast<ice::IceCode>(i), ice[i], "ICE network stopped: " + ice[i]});
  }
  check(forms);
  // A boxed error can be asked whether it is a peer code, and which.
  const AnyError boxed = webrtc_transport::PeerCode::Network;
  ASSERT_NE(boxed.get<webrtc_transport::PeerCode>(), nullptr);
  EXPECT_EQ(*boxed.get<webrtc_transport::PeerCode>(), webrtc_transport::PeerCode::Network);
  EXPECT_EQ(boxed.get<ice::IceCode>(), nullptr);
  EXPECT_FALSE(AnyError(ice::IceCode::Closed).is<webrtc_transport::PeerCode>());
}

TEST(ErrorForms, TheAgentsOwnValues) {
  using controller_client::RelayEndReason;
  check({
      {ViewerEnded{RelayEndReason::RelayCertificate}, "ViewerEnded(RelayCertificate)",
       "session closed by the viewer: relay_certificate"},
      {ViewerEnded{RelayEndReason::RelayClock}, "ViewerEnded(RelayClock)",
       "session closed by the viewer: relay_clock"},
      {Explained{kDeviceStoppedSentence, "the \"peer\" thread\nfailed"},
       "Explained { text: \"" + std::string(kDeviceStoppedSentence) +
           "\", cause: \"the \\\"peer\\\" thread\\nfailed\" }",
       std::string(kDeviceStoppedSentence)},
      {PeerKeyError::Changed, "Changed", std::string(peer_key_error_text(PeerKeyError::Changed))},
      {PeerKeyError::Unreadable, "Unreadable",
       "Cihaz kimlik kayıtları okunamadı; güvenlik için bağlantı kurulmadı."},
      {TextError{"ICE transport must be udp, tcp or tls"},
       "\"ICE transport must be udp, tcp or tls\"", "ICE transport must be udp, tcp or tls"},
      {UsageError{}, "UsageError", std::string(usage_text())},
      {RoleUnavailable{"--service", "the Windows service"}, "RoleUnavailable(\"--service\")",
       "the Windows service (--service) is not available in this build yet"},
      {local_stores::StoreError::file_system(2), "FileSystem(2)",
       local_stores::StoreError::file_system(2).text()},
      {local_stores::StoreError::crypto(), "Crypto", "device key operation failed"},
  });
  EXPECT_EQ(AnyError(Explained{kDeviceStoppedSentence, "x"}).cause(), std::nullopt);
}

}  // namespace
}  // namespace ostrel::agent
