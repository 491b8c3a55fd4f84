#pragma once

// The privileged host (`--system-host`): runs only as LocalSystem, serves
// the desktop program of its session over the host pipe one client at a
// time (admission: windows-native host_admission.hpp; requests:
// host_request_server.hpp), and watches its lease on the thread
// "host-lease": every 50 ms an expired lease has its held keys and buttons
// released (and the secure helper ended, the prompt policy restored), and
// every 5 s the session's logon is compared with the one at start; a new
// sign-in ends the host with exit code 0.
//
// The lease-trust anchor is the built-in signing-key document only: nothing
// a user can change (no file, no variable) decides which key signs leases
// the host obeys.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/any_error.hpp"
#include "ostrel/windows-native/host_lease_state.hpp"
#include "ostrel/windows-native/host_request_server.hpp"
#include "ostrel/windows-native/input_injection.hpp"

namespace ostrel::agent {

// The host's injection into its display, opened when first needed (and
// again after a failure, at most once a second). Only used with the lease
// mutex held.
class HostInjectionSource {
 public:
  // The injection of the calling thread's desktop: the secure display's
  // while the thread follows the input desktop onto it (nothing reaches the
  // user's display then), else the process's display.
  windows_native::LocalInjection& get();
  // Puts back keycodes remapped for characters (after each client).
  void restore_keymap();

 private:
  std::unique_ptr<windows_native::X11LocalInjection> x11_;
  std::unique_ptr<windows_native::X11LocalInjection> secure_;
  std::string secure_display_;
  windows_native::UnavailableInjection unavailable_;
  std::optional<base::MonoTime> last_attempt_;
  std::optional<base::MonoTime> last_secure_attempt_;
};

// Key-ups for every held key and button-ups for every held button, after
// following the input desktop.
void release_held_input(const windows_native::ReleasedInput& held, HostInjectionSource& source,
                        windows_native::HostPrivileges& privileges);

struct HostWatch {
  std::optional<std::string> logon_sid;
  windows_native::SharedHostLease lease;
  windows_native::SharedHelperSlot helper;
  std::uint32_t session = 0;
  HostInjectionSource* injection = nullptr;
  windows_native::HostPrivileges* privileges = nullptr;
  const base::Clock* clock = nullptr;
};
// One pass of the lease watch: true when the lease had expired and was ended.
bool end_expired_lease_once(const HostWatch& watch);
// The thread body: when the logon changed, ends the lease and the process
// (exit code 0).
[[noreturn]] void watch_host_logon(const HostWatch& watch);

Result<> run_system_host();

}  // namespace ostrel::agent
