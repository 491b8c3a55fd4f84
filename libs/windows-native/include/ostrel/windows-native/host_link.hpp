#pragma once

// The desktop program's side of the host link (frames: host_link_wire.hpp):
// connecting to the privileged host of its own session, checking that the
// pipe belongs to the system, the hello handshake, the lease nonce, one
// operation per request type, and the reasons why the link could not be
// used (fallbacks), so that the session can inject locally and report the
// reason once.
//
// One HostLink at a time lives in the process-wide slot (install_host_link);
// while it is installed it is also the host link of the input path
// (platform/host_link.hpp), so InputInjector and the host's injector send
// through it. The link never reconnects by itself: callers call
// connect_host_link. Requests of several threads take turns on the pipe and
// never interleave; the state lock is held only to look at and update the
// state, never while the host is asked, so a silent host does not block the
// link's other readers. The handshake has a deadline (5 s), every request
// one of its own (10 s unless given): a request that waits longer for its
// turn gets no answer, one whose reply does not come in time drops the pipe
// as lost. A failed attempt blocks attempts for 2 s,
// a refusal by the host for 30 s; a failed exchange drops the pipe and
// allows a new attempt at once. A lock left poisoned by a failed thread makes
// the link behave as disconnected for good.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/guarded.hpp"
#include "ostrel/windows-native/host_link_wire.hpp"

namespace ostrel::windows_native {

enum class FallbackReason : std::uint8_t {
  HostAbsent = 0,
  LinkLost = 1,
  NoLease = 2,
  Untrusted = 3
};
// "HostAbsent", "LinkLost", "NoLease", "Untrusted".
std::string_view fallback_reason_name(FallbackReason r);

enum class LeaseOutcome : std::uint8_t { Accepted, Refused, DeviceMismatch, NoLink };
std::string_view lease_outcome_name(LeaseOutcome o);
enum class PowerOutcome : std::uint8_t { Started, NoLease, Refused, NoLink };
std::string_view power_outcome_name(PowerOutcome o);

// Failure classes of opening the pipe (the error slot's texts).
inline constexpr std::string_view kPipeMissing = "pipe_missing";
inline constexpr std::string_view kPipeBusy = "pipe_busy";
inline constexpr std::string_view kAccessDenied = "access_denied";
inline constexpr std::string_view kNotSystem = "not_system";
inline constexpr std::string_view kPipeOther = "pipe_other";
inline constexpr std::string_view kHandshakeTimeout = "timeout";

// Opens the host pipe of this process's session and checks its server.
expected<PipeConnection, std::string_view> open_host_pipe();

struct HostHandshake {
  PipeConnection pipe;
  std::string host_version;  // the reply's tag
  std::string nonce;         // the reply's text
  std::uint8_t level = 1;
};
enum class HandshakeFailure : std::uint8_t { Refused, Failed, Busy };
// Hello with level 4, the reply within 5 s; the pipe is closed on failure.
expected<HostHandshake, HandshakeFailure> host_link_handshake(PipeConnection pipe);

struct HostConnected {
  std::string host_version;
  bool reconnection = false;
  std::uint8_t level = 1;
};

class HostLink {
 public:
  struct Options {
    // How the pipe is opened (open_host_pipe unless given).
    std::function<expected<PipeConnection, std::string_view>()> open_pipe;
    const base::Clock* clock = nullptr;  // the system clock unless given
    // How long a request waits for the host's reply.
    std::chrono::milliseconds exchange_limit = std::chrono::seconds(10);
    // How long a request waits for its turn while another one is on the
    // pipe: then it is not carried (the caller goes on without the host),
    // so that no caller waits out a request of another thread.
    std::chrono::milliseconds turn_limit = std::chrono::milliseconds(250);
  };
  HostLink();
  explicit HostLink(Options options);
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  bool is_connected();
  bool supports_secure_desktop();
  bool supports_power();
  std::uint8_t host_level();
  std::optional<std::string> current_nonce();
  std::optional<std::string> last_error();
  std::vector<FallbackReason> take_fallbacks();

  LeaseOutcome present_lease(std::string_view token, std::string_view nonce);
  // true applied, false failed on the host, nothing when the link did not carry it.
  std::optional<bool> send_request(std::uint8_t type, std::span<const std::uint8_t> payload);
  std::optional<SecureHandleValues> open_secure_capture(const SecureCaptureRequest& request);
  bool send_sas();
  PowerOutcome request_power(std::uint8_t mode);

 private:
  friend std::optional<HostConnected> connect_host_link(HostLink& link);

  struct LinkState {
    std::optional<std::string> nonce;
    std::optional<base::MonoTime> retry_after;
    // Shared with the request under way, which uses it without the lock.
    std::shared_ptr<PipeConnection> pipe;
    bool ever_connected = false;
    bool device_mismatch = false;
    std::uint8_t host_level = 1;
    std::uint8_t raised = 0;
    std::uint8_t reported = 0;
  };

  // One request and its reply, sent when the link is connected and ready()
  // (called under the state lock) agrees; nothing on failure, and the pipe
  // dropped when it carried no reply in time. descriptors: the ones the
  // host sent with its reply.
  std::optional<PipeMessage> exchange(std::uint8_t type, std::span<const std::uint8_t> payload,
                                      const std::function<bool(LinkState&)>& ready,
                                      std::vector<platform::UniqueFd>* descriptors = nullptr);

  Options options_;
  std::timed_mutex turn_;  // one request on the pipe at a time
  base::Guarded<LinkState> state_;
  base::Guarded<std::optional<std::string>> error_;
};

std::optional<HostConnected> connect_host_link(HostLink& link);

// The process-wide slot.
std::shared_ptr<HostLink> install_host_link();
std::shared_ptr<HostLink> install_host_link(HostLink::Options options);
std::shared_ptr<HostLink> current_host_link();
void clear_host_link();

}  // namespace ostrel::windows_native
