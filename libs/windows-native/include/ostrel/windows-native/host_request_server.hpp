#pragma once

// The privileged host's side of one admitted host-link connection: the hello
// reply with a fresh nonce, lease tokens checked against the built-in trust
// and the registered device, and, only while a lease is valid, input, the
// capture helper on the secure desktop, the attention sequence and power
// actions (frames and statuses: host_link_wire.hpp).
//
//   request           no lease  bad payload or level  done  failed
//   3..8 input        2         3                     0     1 (8 always 0)
//   9 secure capture  2         3 (level < 3, bad)    0+24  1
//   10 attention      2         3 (level < 3)         0     1
//   11 power          2         3 (level < 4, bad)    0     1
//   2 lease           -         -                     0     3 (4: other device)
//
// A granted lease lasts at most 30 s on the host and is renewed by a new
// token bound to the nonce of the last lease reply; a nonce is good for 60 s.
// Malformed requests never end the connection; read and write failures and a
// failed random source do, and so does a client that holds no valid lease for
// the idle limit (5 s from its hello or from the end of its lease), so that
// an idle client never keeps the next one out. The lease mutex is held while one input request
// is injected and while a lease is applied, never while a helper starts.
//
// The privileged steps sit behind HostPrivileges. default_host_privileges()
// follows the seat's input desktop, hands the secure-desktop helper over and
// signals the attention sequence (secure_desktop.hpp), and prepares the boot
// and restarts the computer (safe_mode.hpp, system_restart.hpp: logind).

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/signaling/lease.hpp"
#include "ostrel/windows-native/host_lease_state.hpp"
#include "ostrel/windows-native/host_link_wire.hpp"
#include "ostrel/windows-native/input_injection.hpp"
#include "ostrel/windows-native/secure_desktop.hpp"

namespace ostrel::windows_native {

using SharedHelperSlot = std::shared_ptr<base::Guarded<std::unique_ptr<SecureHelper>>>;
// Terminates and drops the helper in the slot, if any.
void terminate_helper(std::unique_ptr<SecureHelper>& helper);

class HostPrivileges {
 public:
  virtual ~HostPrivileges() = default;
  // Moves the calling thread to the desktop that receives input.
  virtual expected<InputDesktop, NativeError> follow_input_desktop();
  virtual expected<std::filesystem::path, NativeError> windows_directory();
  // Starts the helper on the secure desktop for the client process.
  virtual expected<SecureHandover, NativeError> hand_over_to_secure_client(
      const std::filesystem::path& exe, std::string_view role,
      const std::vector<std::pair<std::string, std::string>>& environment, pid_t client);
  virtual bool software_sas_allowed();
  virtual bool signal_sas_event();
  virtual expected<void, NativeError> prepare_power_mode(std::uint8_t mode);
  virtual expected<void, NativeError> restart_system(std::string_view message);
  virtual void clear_safe_mode_boot();
  virtual expected<void, NativeError> disable_secure_desktop_prompt();
  virtual expected<void, NativeError> restore_secure_desktop_prompt();
};
// This build's: the input desktop, the hand-over and the attention sequence
// of secure_desktop.hpp, the prompt policy in the machine registry, the
// power steps of safe_mode.hpp and system_restart.hpp.
HostPrivileges& default_host_privileges();

inline constexpr std::chrono::seconds kHostClientIdleLimit{5};

struct HostServerContext {
  const signaling::LeaseTrust* trust = nullptr;
  std::string device_id;
  SharedHostLease lease;
  SharedHelperSlot helper;
  // The injection of the host's desktop; only used with the lease mutex held.
  std::function<LocalInjection&()> injection;
  HostPrivileges* privileges = nullptr;
  const base::Clock* clock = nullptr;
  base::Random* random = nullptr;
  // Records an outcome once per process (the host's event log and usage).
  std::function<void(std::string_view)> record_event;
  std::function<void()> flush_events;
  // Unix seconds on the service's clock, nothing when it cannot be formed.
  std::function<std::optional<std::uint64_t>()> server_now;
  // The running executable (the secure helper is started from it).
  std::optional<std::filesystem::path> executable;
  // How long a client is served without a valid lease: from its hello, and
  // from the end of its last lease ("client_idle" when it is dropped). The
  // time is taken on `clock` before each read; the read itself waits that
  // long in real time.
  std::chrono::nanoseconds idle_limit = kHostClientIdleLimit;
};

// Serves the connection until it ends, then closes it. The error (read,
// write, random source) is only informative.
expected<void, NativeError> serve_host_client(PipeConnection& pipe, std::uint8_t level,
                                              HostServerContext& context);

// The same connection in steps, for a caller that reads the frames itself
// (host_clients.hpp): the hello reply, then each request as it comes. An
// error ends the connection; the caller closes the pipe, which must outlive
// the session.
class HostRequestSession {
 public:
  HostRequestSession(PipeConnection& pipe, std::uint8_t level, HostServerContext& context);
  ~HostRequestSession();
  HostRequestSession(const HostRequestSession&) = delete;
  HostRequestSession& operator=(const HostRequestSession&) = delete;

  expected<void, NativeError> start();
  expected<void, NativeError> handle(const PipeMessage& message);
  // When the client is to be dropped for holding no valid lease: the idle
  // limit after its hello or after its last lease ran out (on the
  // context's clock).
  base::MonoTime idle_deadline();
  // A valid lease is in force now.
  bool holds_lease();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct HostLeaseVerdict {
  enum class Reason : std::uint8_t {
    lease_token = 0,
    lease_expired,
    device_mismatch,
    not_permitted
  };
  bool accepted = false;
  std::uint64_t valid_secs = 0;
  bool restart_permit = false;
  bool clock_off = false;
  Reason reason = Reason::lease_token;
};
std::string_view lease_refusal_name(HostLeaseVerdict::Reason r);
inline constexpr std::uint64_t kMaxHostLeaseSecs = 30;

// A lease presented more than 60 s after its nonce was issued is refused
// as lease_expired, with the clocks in step or not; a token refused only for
// its times is checked against its own issue time (clock_off) within that minute.

HostLeaseVerdict verify_presented_lease(std::string_view token, const signaling::LeaseTrust& trust,
                                        std::string_view nonce,
                                        std::chrono::nanoseconds since_nonce,
                                        std::string_view device_id, std::uint64_t server_now);

// Bit 0 from the byte's bit at positions[0], bit 8 from positions[1], bit 16
// from positions[2], bit 24 from positions[3] (each position modulo 8).
std::uint32_t unpack_flag_bits(std::array<std::uint8_t, 4> positions, std::uint8_t byte);

}  // namespace ostrel::windows_native
