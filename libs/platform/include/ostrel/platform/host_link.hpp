#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace ostrel::platform {

// The link to the privileged host process that injects input on the secure
// desktop and sends the Secure Attention Sequence. The link itself belongs to
// the service host; this is the interface the input code talks to.
class HostLink {
 public:
  virtual ~HostLink() = default;

  // Results of send_request.
  static constexpr std::uint8_t kRefused = 0;
  static constexpr std::uint8_t kDone = 1;
  static constexpr std::uint8_t kNoAnswer = 2;

  // Sends one request and waits for the host's answer: kDone, kRefused, or
  // kNoAnswer when nothing was sent or no answer came.
  virtual std::uint8_t send_request(std::uint8_t type, std::span<const std::uint8_t> payload) = 0;
  // Sends the Secure Attention Sequence; true when the host did it.
  virtual bool send_sas() = 0;
};

// The process-wide host link when one is established, else null.
std::shared_ptr<HostLink> current_host_link();
// Installs (or with null removes) the process-wide host link.
void set_current_host_link(std::shared_ptr<HostLink> link);

}  // namespace ostrel::platform
