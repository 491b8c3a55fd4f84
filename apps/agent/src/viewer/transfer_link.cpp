/*
 * Passes the peer's transfer step through to the file-transfer session, turning a message or frame
 * the session refuses into a Binding error.
 */
#include "viewer/transfer_link.hpp"

namespace ostrel::agent {

using webrtc_transport::PeerCode;

PeerCode TransferLink::deliver_control(webrtc_transport::Bytes message) {
  return session_.handle_control_message(message) ? PeerCode::Ok : PeerCode::Binding;
}

PeerCode TransferLink::deliver_data(webrtc_transport::Bytes frame) {
  return session_.handle_data_frame(std::move(frame)) ? PeerCode::Ok : PeerCode::Binding;
}

std::optional<webrtc_transport::Bytes> TransferLink::next_control() {
  return session_.take_control_frame();
}

void TransferLink::put_back_control(webrtc_transport::Bytes message) {
  session_.return_control_frame(std::move(message));
}

// The span views the session's own frame without copying or removing it. The frame is reported as
// gone through data_frame_sent(), so one that could not be sent can be offered again.
std::optional<std::span<const std::uint8_t>> TransferLink::next_data_frame() {
  const auto* frame = session_.peek_data_frame();
  if (frame == nullptr) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(*frame);
}

void TransferLink::data_frame_sent() {
  session_.data_frame_sent();
}

PeerCode TransferLink::drain_outcomes() {
  session_.poll();
  return PeerCode::Ok;
}

bool TransferLink::has_pending_work() {
  return session_.has_pending_output();
}

}  // namespace ostrel::agent
