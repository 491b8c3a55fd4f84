// The errors a relayed peer's opening and the operator's files give, boxed.
#include <gtest/gtest.h>

#include <cerrno>

#include "errors/error_forms.hpp"
#include "ostrel/i18n/i18n.hpp"

namespace ostrel::agent {
namespace {

using ice::OperatorConfigError;

// Each error is boxed as an AnyError and checked in both forms: debug names the kind, display is
// the sentence to show.
TEST(RelayErrors, FormsOfEachKind) {
  struct Form {
    AnyError error;
    std::string debug;
    std::string display;
  };
  // Io carries an errno: ENOENT is 2, which appears as Io(2) and again after the system's message.
  // A RelayTextError is its own text, so debug only adds quotes around it.
  const Form forms[] = {
      {ice::PolicyError{}, "PolicyError", "invalid or disallowed network profile"},
      {OperatorConfigError{OperatorConfigError::Kind::NotRegularFile}, "NotRegularFile",
       "operator configuration must be a regular file"},
      {OperatorConfigError{OperatorConfigError::Kind::InvalidHandle}, "InvalidHandle",
       "invalid operator configuration"},
      {OperatorConfigError{OperatorConfigError::Kind::TooLarge}, "TooLarge",
       "operator configuration exceeds size limit"},
      {OperatorConfigError{OperatorConfigError::Kind::Io, ENOENT}, "Io(2)",
       "No such file or directory (os error 2)"},
      {ice::RelayTextError{std::string(ice::kNoTurnTransportText)},
       "\"Sunucu uygun TURN taşıması sunmadı\"", "Sunucu uygun TURN taşıması sunmadı"},
  };
  for (const Form& f : forms) {
    EXPECT_EQ(f.error.debug(), f.debug);
    EXPECT_EQ(f.error.display(), f.display);
  }
  // The fixed texts are catalogue texts.
  EXPECT_EQ(i18n::lookup_translation(i18n::Language::English, ice::kNoTurnTransportText),
            "The server offered no suitable TURN transport");
  // The text itself is the lookup key, so rewording the constant without the catalogue breaks this
  // check.
  EXPECT_EQ(i18n::lookup_translation(i18n::Language::English, ice::kConnectionClosedText),
            "The connection was closed");
}

// Boxing keeps the inner error's type, so a caller can still ask for the peer code instead of
// reading the text.
TEST(RelayErrors, APeerCodeStaysAskable) {
  using Error = ice::RelayError<webrtc_transport::PeerCode>;
  const AnyError peer = box_relay_error(Error(webrtc_transport::PeerCode::RelayClock));
  // An assert, because the next line dereferences the result.
  ASSERT_TRUE(peer.get<webrtc_transport::PeerCode>());
  EXPECT_EQ(*peer.get<webrtc_transport::PeerCode>(), webrtc_transport::PeerCode::RelayClock);
  EXPECT_EQ(peer.display(), "WebRTC transport stopped: RelayClock");
  // An ICE code gets its own wording, and asking it for a peer code gives nothing. The variable
  // does not hide the namespace before `::`, where lookup skips variables.
  const AnyError ice = box_relay_error(Error(ice::IceCode::Tls));
  EXPECT_EQ(ice.display(), "ICE network stopped: Tls");
  EXPECT_FALSE(ice.get<webrtc_transport::PeerCode>());
  const AnyError api = box_relay_error(Error(device_client::ApiError::invalid_response()));
  EXPECT_TRUE(api.is<device_client::ApiError>());
}

}  // namespace
}  // namespace ostrel::agent
