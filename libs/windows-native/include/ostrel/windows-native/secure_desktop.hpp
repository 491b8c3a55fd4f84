#pragma once

// The secure desktop (the sign-in and lock screen) and how the privileged
// host and the service reach it: a child started on a named desktop, the
// capture helper handed over to the desktop program that asked for it, the
// input desktop followed by a thread, the Secure Attention Sequence and the
// SoftwareSASGeneration policy.
//
// On this platform (platform/secure_desktop.hpp, platform/sas_event.hpp):
// - the secure desktop is the seat record's root-only second display, the
//   input desktop the record's "input_desktop", and a thread's desktop the
//   X connection it holds to one of the two displays;
// - a child starts as root with exactly the given environment plus DISPLAY
//   and XAUTHORITY of its desktop (and the emulation's system root), a
//   session of its own and the parent-death signal, which stands for the job
//   object: the child ends with the thread that started it;
// - the hand-over sends the helper's stdin write end, stdout read end and a
//   pidfd of it to the client as SCM_RIGHTS on the secure-capture reply; the
//   reply's three values are the descriptors' places in that message as
//   handle values (4, 8, 12), which the client's link replaces by the
//   descriptors it received;
// - the SAS event is a root-only datagram socket, and sending the sequence
//   switches the seat to "Winlogon".

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/platform/native_error.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/platform/sas_event.hpp"
#include "ostrel/platform/session_process.hpp"
#include "ostrel/windows-native/host_link_wire.hpp"

namespace ostrel::windows_native {

using platform::NativeError;

inline constexpr std::string_view kSecureDesktopName = "winsta0\\winlogon";
inline constexpr std::string_view kSoftwareSasValue = "SoftwareSASGeneration";
inline constexpr std::string_view kSavedSoftwareSasValue = "SavedSoftwareSASGeneration";
inline constexpr std::uint32_t kSoftwareSasAbsent = 0xFFFFFFFF;

// The capture helper last started on the secure desktop.
class SecureHelper {
 public:
  virtual ~SecureHelper() = default;
  // Ends the helper and lets go of it.
  virtual void terminate() = 0;
};

struct InputDesktop {
  bool switched = false;
  std::string name;  // "Default" for the user's desktop
  // True unless the name is "Default" (ASCII case-insensitive).
  bool is_secure() const;
};

struct SecureSpawnSpec {
  std::optional<std::uint32_t> session;  // none: the caller's own
  std::filesystem::path exe;
  std::vector<std::string> arguments;
  std::string desktop = std::string(kSecureDesktopName);
  std::vector<std::pair<std::string, std::string>> environment;
};

struct SecureChild {
  platform::SessionChild process;
  bool has_pipes = false;
  platform::UniqueFd stdin_write;
  platform::UniqueFd stdout_read;
};

// Api "secure_session", "secure_pipe" or "secure_spawn" (errno values in
// HRESULT form).
expected<SecureChild, NativeError> spawn_on_secure_desktop(const SecureSpawnSpec& spec,
                                                           bool with_pipes);

struct SecureHandover {
  std::unique_ptr<SecureHelper> helper;
  SecureHandleValues client_handles;
  // The descriptors to send with the reply (this platform's duplication
  // into the client); empty where the values are valid in the client as they are.
  std::vector<platform::UniqueFd> descriptors;
};

// Starts the helper on the secure desktop with pipes and readies its pipe
// ends and a pidfd for the client: a spawn error unchanged, Api
// "secure_client" when the client process is gone, "secure_handover" when a
// descriptor cannot be made. After a failure no helper is left running.
expected<SecureHandover, NativeError> hand_over_to_secure_client(
    const std::filesystem::path& exe, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment, pid_t client);

// The reply frame (status and payload) with the hand-over's descriptors
// attached; Api "secure_handover" when it cannot be sent.
expected<void, NativeError> send_secure_reply(PipeConnection& pipe, std::uint8_t status,
                                              std::span<const std::uint8_t> payload,
                                              const std::vector<platform::UniqueFd>& descriptors);

// The client's side: replaces the reply's place values (4, 8, 12) by the
// descriptors that came with it, which leave `received`. Nothing unless
// exactly three came and the values are those places in some order.
std::optional<SecureHandleValues> match_secure_descriptors(
    const SecureHandleValues& wire, std::vector<platform::UniqueFd>& received);

struct SecureHandles {
  platform::UniqueFd stdin_write, stdout_read, process;
};
// Takes ownership of the three values after checking them: Api
// "secure_adopt" with the errno value for a value that is no open
// descriptor (nothing is taken then), with code 0 for a wrong kind (a pipe's
// write end, a pipe's read end, a pidfd of a running process).
expected<SecureHandles, NativeError> adopt_secure_handles(const SecureHandleValues& values);

std::optional<std::string> input_desktop_name();
std::optional<std::string> thread_desktop_name();
// Api "input_desktop" (no seat record or no display for the input desktop),
// Desktop (no name), Api "thread_desktop" (the switch failed).
expected<InputDesktop, NativeError> follow_input_desktop();
// False on an error or when the call had to switch; else is_secure().
bool follow_input_desktop_is_secure();

std::optional<platform::SasEvent> create_sas_event();
bool signal_sas_event();
bool send_sas();

std::optional<std::uint32_t> software_sas_policy_value();
bool software_sas_allowed();
bool set_software_sas_policy();
void restore_software_sas_policy();

}  // namespace ostrel::windows_native
