#pragma once

// The version 2 transfer session of a viewer connection as the peer's
// transfer step drives it: control messages and data frames in, what the
// session wants to send out, its periodic step.

#include <memory>

#include "ostrel/file-transfer/session.hpp"
#include "ostrel/webrtc-transport/host_handlers.hpp"

namespace ostrel::agent {

class TransferLink final : public webrtc_transport::TransferSession {
 public:
  explicit TransferLink(file_transfer::TransferSession& session) : session_(session) {}

  webrtc_transport::PeerCode deliver_control(webrtc_transport::Bytes message) override;
  webrtc_transport::PeerCode deliver_data(webrtc_transport::Bytes frame) override;
  std::optional<webrtc_transport::Bytes> next_control() override;
  void put_back_control(webrtc_transport::Bytes message) override;
  std::optional<std::span<const std::uint8_t>> next_data_frame() override;
  void data_frame_sent() override;
  webrtc_transport::PeerCode drain_outcomes() override;
  bool has_pending_work() override;

 private:
  file_transfer::TransferSession& session_;
};

}  // namespace ostrel::agent
