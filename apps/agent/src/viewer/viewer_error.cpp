#include "viewer/viewer_error.hpp"

#include "errors/error_forms.hpp"
#include "messages/user_messages.hpp"

namespace ostrel::agent {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string ViewerSessionError::text() const {
  return std::visit(
      Overloaded{
          [](const controller_client::ApiError& e) { return e.text(); },
          [](webrtc_transport::PeerCode c) { return webrtc_transport::peer_code_text(c); },
          [](signaling::SignalError e) {
            return "signaling rejected: " + std::string(signaling::signal_error_name(e));
          },
          [](local_stores::PinRefusal r) {
            return std::string(peer_key_error_text(r == local_stores::PinRefusal::Changed
                                                       ? PeerKeyError::Changed
                                                       : PeerKeyError::Unreadable));
          },
          [](const ViewerIoError& e) { return e.message; },
          [](const ViewerTextError& e) { return e.text; },
      },
      value);
}

std::string ViewerSessionError::debug() const {
  return std::visit(
      Overloaded{
          [](const controller_client::ApiError& e) { return "Api(" + e.debug() + ")"; },
          [](webrtc_transport::PeerCode c) {
            return "Peer(" + std::string(webrtc_transport::peer_code_name(c)) + ")";
          },
          [](signaling::SignalError e) {
            return "Signal(" + std::string(signaling::signal_error_name(e)) + ")";
          },
          [](local_stores::PinRefusal r) {
            return std::string(r == local_stores::PinRefusal::Changed ? "Pin(Changed)"
                                                                      : "Pin(Unreadable)");
          },
          [](const ViewerIoError& e) { return "Io(" + e.message + ")"; },
          [](const ViewerTextError& e) { return "Text(" + e.text + ")"; },
      },
      value);
}

}  // namespace ostrel::agent
