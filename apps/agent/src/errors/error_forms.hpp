#pragma once

// How the error values of the libraries the agent uses are formatted when
// they travel as AnyError: the display text each library gives its values and
// the debug form (the variant's name; fields in parentheses or braces).

#include <optional>
#include <string>

#include "errors/any_error.hpp"
#include "ostrel/device_client/api.hpp"
#include "ostrel/device_client/offer.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/operator_config.hpp"
#include "ostrel/ice/relay_selection.hpp"
#include "ostrel/local_stores/store_error.hpp"
#include "ostrel/platform/native_error.hpp"
#include "ostrel/signaling/description.hpp"
#include "ostrel/signaling/lease.hpp"
#include "ostrel/webrtc-transport/peer_code.hpp"

namespace ostrel::agent {

// ApiError: "server connection failed", ... / Transport, Http { status: 503, retry_after: None }.
template <>
struct ErrorForms<device_client::ApiError> {
  static std::string display(const device_client::ApiError& e) { return e.text(); }
  static std::string debug(const device_client::ApiError& e) { return e.debug(); }
};

// NativeError: the library's user text / Desktop, PrivateCheck("phase"), Api { phase: .., code: ..
// }.
template <>
struct ErrorForms<platform::NativeError> {
  static std::string display(const platform::NativeError& e) { return e.display(); }
  static std::string debug(const platform::NativeError& e) { return e.debug(); }
};

// OfferError: "invalid session offer JSON", ... / InvalidJson(<reader error>), Expired.
// Only InvalidJson has a cause: the JSON reader's error.
template <>
struct ErrorForms<device_client::OfferError> {
  static std::string display(const device_client::OfferError& e) { return std::string(e.text()); }
  static std::string debug(const device_client::OfferError& e);
  static std::optional<std::string> cause(const device_client::OfferError& e);
};

// LeaseError: "session lease rejected: Expired" / Expired.
template <>
struct ErrorForms<signaling::LeaseError> {
  static std::string display(signaling::LeaseError e) { return signaling::lease_error_text(e); }
  static std::string debug(signaling::LeaseError e) {
    return std::string(signaling::lease_error_name(e));
  }
};

// SignalError: "signaling rejected: Signature" / Signature.
template <>
struct ErrorForms<signaling::SignalError> {
  static std::string display(signaling::SignalError e) { return signaling::signal_error_text(e); }
  static std::string debug(signaling::SignalError e) {
    return std::string(signaling::signal_error_name(e));
  }
};

// StoreError: the stores' text / FileSystem(2), Native(<debug>), Json("..."), Crypto, Text("...").
template <>
struct ErrorForms<local_stores::StoreError> {
  static std::string display(const local_stores::StoreError& e) { return e.text(); }
  static std::string debug(const local_stores::StoreError& e);
};

// PeerCode: "WebRTC transport stopped: Liveness" / Liveness. A boxed error
// can be asked for it with AnyError::get<webrtc_transport::PeerCode>().
template <>
struct ErrorForms<webrtc_transport::PeerCode> {
  static std::string display(webrtc_transport::PeerCode c) {
    return webrtc_transport::peer_code_text(c);
  }
  static std::string debug(webrtc_transport::PeerCode c) {
    return std::string(webrtc_transport::peer_code_name(c));
  }
};

// IceCode: "ICE network stopped: TlsClock" / TlsClock.
template <>
struct ErrorForms<ice::IceCode> {
  static std::string display(ice::IceCode c) { return ice::ice_code_text(c); }
  static std::string debug(ice::IceCode c) { return std::string(ice::ice_code_name(c)); }
};

// PolicyError: "invalid or disallowed network profile" / PolicyError.
template <>
struct ErrorForms<ice::PolicyError> {
  static std::string display(const ice::PolicyError& e) { return std::string(e.text()); }
  static std::string debug(const ice::PolicyError& e) { return std::string(e.debug()); }
};

// The operator file's error: "operator configuration must be a regular file",
// ..., or the system's text / NotRegularFile, InvalidHandle, TooLarge, Io(2).
template <>
struct ErrorForms<ice::OperatorConfigError> {
  static std::string display(const ice::OperatorConfigError& e) { return e.text(); }
  static std::string debug(const ice::OperatorConfigError& e) { return e.debug(); }
};

// The relay selection's fixed texts: the text / the text quoted.
template <>
struct ErrorForms<ice::RelayTextError> {
  static std::string display(const ice::RelayTextError& e) { return e.text; }
  static std::string debug(const ice::RelayTextError& e) { return debug_quoted(e.text); }
};

// A relayed peer's opening failure, boxed as the value it holds (so that
// AnyError::get<webrtc_transport::PeerCode>() answers for the peer's codes).
template <class PeerError>
AnyError box_relay_error(const ice::RelayError<PeerError>& e) {
  return std::visit([](const auto& v) { return AnyError(v); }, e);
}

}  // namespace ostrel::agent
