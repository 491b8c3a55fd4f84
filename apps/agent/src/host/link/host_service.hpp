#pragma once

// The link to the privileged host of the installed service, as the host
// session uses it: whether the service is installed, the process-wide link
// slot, connecting, the service's version and protocol level, the lease
// handed to it, its fallback codes, and the nudge that makes the service
// update itself. This platform installs no such service (the session then
// uses the local display only); the interface lets the rules that depend
// on it run against a scripted host in the tests. The default is the
// privileged host's own link (native_host_link.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::agent {

class HostServiceLink {
 public:
  virtual ~HostServiceLink() = default;
  struct Connected {
    bool reconnection = false;
    std::string service_version;  // "0.2.21"
    std::uint32_t protocol = 0;
  };
  // A new connection when this call made one.
  virtual std::optional<Connected> connect() = 0;
  virtual bool is_connected() = 0;
  virtual std::uint32_t protocol_level() = 0;
  // Connected, protocol level 4 or more, no fallback.
  virtual bool supports_power() = 0;
  // "timeout", "pipe_missing", ...; empty when none.
  virtual std::string last_error() = 0;
  // The host's nonce for the next lease renewal, when it has one.
  virtual std::optional<std::string> current_nonce() = 0;
  // The token renewed for the nonce: "ok", "refused", "device_mismatch" or
  // another answer.
  virtual std::string present_lease(const std::string& token, const std::string& nonce) = 0;
  // 0 host absent, 1 link lost, 3 untrusted, other: no lease.
  virtual std::vector<std::uint8_t> take_fallbacks() = 0;
  virtual void nudge_update() = 0;
  // Asks the host to prepare the boot for the mode (0 restart, 1 safe mode,
  // 2 normal) and restart the computer; true when it started the restart.
  virtual bool request_power(std::uint8_t /*mode*/) { return false; }
  // Gives up the link (clear_host_service_link); nothing by default.
  virtual void close() {}
};

struct HostService {
  std::function<bool()> is_installed;
  // Makes a new link (not yet connected).
  std::function<std::shared_ptr<HostServiceLink>()> make_link;
};

// The installed service (the privileged host of this computer); replaceable
// by tests.
HostService& host_service();

// The process-wide link slot.
std::shared_ptr<HostServiceLink> current_host_service_link();
std::shared_ptr<HostServiceLink> install_host_service_link();
void clear_host_service_link();

// Whether this computer can offer restarts through the host now: the
// service is installed and its link (the installed one when it is
// connected, else a short-lived one) speaks protocol level 4 or more.
bool host_link_supports_v4();

// Whether the host can send the Secure Attention Sequence: the sequence goes
// through the privileged host (its link at protocol level 3 or more, the
// installed one when it is connected, else a short-lived one) to the seat
// layer, which needs the console seat's record. Without either it is not
// offered to the supporter.
bool host_sends_secure_attention();

}  // namespace ostrel::agent
