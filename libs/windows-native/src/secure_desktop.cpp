#include "ostrel/windows-native/secure_desktop.hpp"

#include <cerrno>
#include <chrono>
#include <climits>

#include "ostrel/base/ascii.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/secure_desktop.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::windows_native {

namespace {

// The helper as a child of this process: ended and reaped when dropped.
class ChildHelper final : public SecureHelper {
 public:
  explicit ChildHelper(platform::SessionChild child) : child_(std::move(child)) {}
  ~ChildHelper() override { end(); }
  void terminate() override { end(); }

 private:
  void end() {
    if (!child_.valid() || ended_) {
      return;
    }
    ended_ = true;
    child_.terminate(1);
    (void)child_.wait_for(std::chrono::seconds(5));
  }
  platform::SessionChild child_;
  bool ended_ = false;
};

std::optional<std::uint32_t> read_policy(std::string_view key, std::string_view name) {
  auto store = platform::MachineRegistry::for_reading();
  if (!store) {
    return std::nullopt;
  }
  return store->get_dword(key, name);
}

bool write_policy(std::string_view key, std::string_view name, std::uint32_t value) {
  auto store = platform::MachineRegistry::for_writing();
  return store && store->set(key, name, platform::RegistryValue::of_dword(value)).has_value();
}

bool remove_policy(std::string_view key, std::string_view name) {
  auto store = platform::MachineRegistry::for_writing();
  return store && store->remove(key, name).has_value();
}

}  // namespace

bool InputDesktop::is_secure() const {
  return !base::ascii_iequal(name, "Default");
}

expected<SecureChild, NativeError> spawn_on_secure_desktop(const SecureSpawnSpec& spec,
                                                           bool with_pipes) {
  platform::DesktopLaunch launch;
  launch.program = spec.exe;
  launch.args = spec.arguments;
  launch.desktop = spec.desktop;
  launch.session = spec.session;
  launch.environment = spec.environment;
  launch.with_pipes = with_pipes;
  auto child = platform::spawn_on_desktop(launch);
  if (!child) {
    return make_unexpected(child.error());
  }
  SecureChild out;
  out.process = std::move(child->process);
  out.has_pipes = with_pipes;
  out.stdin_write = std::move(child->stdin_write);
  out.stdout_read = std::move(child->stdout_read);
  return out;
}

expected<SecureHandover, NativeError> hand_over_to_secure_client(
    const std::filesystem::path& exe, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment, pid_t client) {
  SecureSpawnSpec spec;
  spec.exe = exe;
  spec.arguments = arguments;
  spec.environment = environment;
  auto child = spawn_on_secure_desktop(spec, true);
  if (!child) {
    return make_unexpected(child.error());
  }
  const pid_t helper_pid = child->process.pid();
  auto helper = std::make_unique<ChildHelper>(std::move(child->process));
  // The client must still be there; the descriptors then go to it over its
  // own connection (send_secure_reply).
  if (auto alive = platform::open_process_descriptor(client); !alive) {
    helper->terminate();
    return make_unexpected(NativeError::api_errno("secure_client", alive.error()));
  }
  auto process = platform::open_process_descriptor(helper_pid);
  if (!process) {
    helper->terminate();
    return make_unexpected(NativeError::api_errno("secure_handover", process.error()));
  }
  SecureHandover handover;
  handover.helper = std::move(helper);
  handover.client_handles = SecureHandleValues{4, 8, 12};
  handover.descriptors.push_back(std::move(child->stdin_write));
  handover.descriptors.push_back(std::move(child->stdout_read));
  handover.descriptors.push_back(std::move(*process));
  return handover;
}

expected<void, NativeError> send_secure_reply(PipeConnection& pipe, std::uint8_t status,
                                              std::span<const std::uint8_t> payload,
                                              const std::vector<platform::UniqueFd>& descriptors) {
  if (payload.size() > kMaxPipePayload) {
    return make_unexpected(NativeError::bound("pipe_message", payload.size()));
  }
  std::vector<std::uint8_t> frame(3 + payload.size());
  frame[0] = status;
  frame[1] = static_cast<std::uint8_t>(payload.size() & 0xFF);
  frame[2] = static_cast<std::uint8_t>(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), frame.begin() + 3);
  std::vector<int> raw;
  for (const auto& d : descriptors) {
    raw.push_back(d.get());
  }
  if (auto sent = platform::send_with_descriptors(pipe.fd(), frame, raw); !sent) {
    return make_unexpected(NativeError::api_errno("secure_handover", sent.error()));
  }
  return {};
}

std::optional<SecureHandleValues> match_secure_descriptors(
    const SecureHandleValues& wire, std::vector<platform::UniqueFd>& received) {
  if (received.size() != 3) {
    return std::nullopt;
  }
  const std::uint64_t values[3] = {wire.stdin_write, wire.stdout_read, wire.process};
  bool seen[3] = {false, false, false};
  for (const std::uint64_t v : values) {
    if (v != 4 && v != 8 && v != 12) {
      return std::nullopt;
    }
    if (seen[v / 4 - 1]) {
      return std::nullopt;
    }
    seen[v / 4 - 1] = true;
  }
  for (const auto& d : received) {
    if (!d) {
      return std::nullopt;
    }
  }
  auto take = [&](std::uint64_t v) {
    return static_cast<std::uint64_t>(received[v / 4 - 1].release());
  };
  SecureHandleValues out{take(wire.stdin_write), take(wire.stdout_read), take(wire.process)};
  received.clear();
  return out;
}

expected<SecureHandles, NativeError> adopt_secure_handles(const SecureHandleValues& values) {
  auto fd_of = [](std::uint64_t v) { return v > INT_MAX ? -1 : static_cast<int>(v); };
  const int in = fd_of(values.stdin_write), out = fd_of(values.stdout_read),
            process = fd_of(values.process);
  if (in == out || in == process || out == process) {
    return make_unexpected(NativeError::api("secure_adopt", 0));
  }
  if (auto checked = platform::check_adopted_descriptors(in, out, process); !checked) {
    return make_unexpected(checked.error());
  }
  SecureHandles h;
  h.stdin_write = platform::UniqueFd(in);
  h.stdout_read = platform::UniqueFd(out);
  h.process = platform::UniqueFd(process);
  return h;
}

std::optional<std::string> input_desktop_name() {
  return platform::seat_input_desktop();
}

std::optional<std::string> thread_desktop_name() {
  return platform::thread_desktop_name();
}

expected<InputDesktop, NativeError> follow_input_desktop() {
  auto seat = platform::read_seat_record();
  if (!seat) {
    return make_unexpected(NativeError::api_errno("input_desktop", ENOENT));
  }
  auto desktop = platform::desktop_display(*seat, seat->input_desktop);
  if (!desktop) {
    return make_unexpected(NativeError::api_errno("input_desktop", ENOENT));
  }
  if (desktop->name.empty()) {
    return make_unexpected(NativeError::unit(NativeError::Kind::Desktop));
  }
  const auto current = platform::thread_desktop_name();
  if (current && base::ascii_iequal(*current, desktop->name)) {
    return InputDesktop{false, desktop->name};
  }
  if (auto switched = platform::switch_thread_desktop(*desktop); !switched) {
    return make_unexpected(switched.error());
  }
  return InputDesktop{true, desktop->name};
}

bool follow_input_desktop_is_secure() {
  auto d = follow_input_desktop();
  return d && !d->switched && d->is_secure();
}

std::optional<platform::SasEvent> create_sas_event() {
  return platform::SasEvent::create();
}

bool signal_sas_event() {
  return platform::signal_sas();
}

bool send_sas() {
  return platform::send_seat_sas();
}

std::optional<std::uint32_t> software_sas_policy_value() {
  return read_policy(kPolicyKey, kSoftwareSasValue);
}

bool software_sas_allowed() {
  const auto v = software_sas_policy_value();
  return v && (*v == 1 || *v == 3);
}

bool set_software_sas_policy() {
  const auto old = software_sas_policy_value();
  if (old && (*old == 1 || *old == 3)) {
    return true;
  }
  const std::uint32_t wanted = old && *old == 2 ? 3 : 1;
  if (!read_policy(kHostKey, kSavedSoftwareSasValue) &&
      !write_policy(kHostKey, kSavedSoftwareSasValue, old.value_or(kSoftwareSasAbsent))) {
    return false;
  }
  return write_policy(kPolicyKey, kSoftwareSasValue, wanted);
}

void restore_software_sas_policy() {
  const auto saved = read_policy(kHostKey, kSavedSoftwareSasValue);
  if (!saved) {
    return;
  }
  if (*saved != kSoftwareSasAbsent) {
    if (!write_policy(kPolicyKey, kSoftwareSasValue, *saved)) {
      return;
    }
  } else if (!remove_policy(kPolicyKey, kSoftwareSasValue) && software_sas_policy_value()) {
    return;
  }
  (void)remove_policy(kHostKey, kSavedSoftwareSasValue);
}

}  // namespace ostrel::windows_native
