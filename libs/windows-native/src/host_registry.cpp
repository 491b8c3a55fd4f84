#include "ostrel/windows-native/host_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "ostrel/base/utf8.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/platform/process.hpp"
#include "ostrel/platform/seat.hpp"
#include "ostrel/platform/system_root.hpp"

namespace ostrel::windows_native {

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorUnsupportedType = 1630;

NativeError registry_error(std::string_view phase, std::uint32_t windows_error) {
  return NativeError::api(phase, platform::hresult_from_error(windows_error));
}

bool hex64(std::string_view s) {
  if (s.size() != 64) {
    return false;
  }
  for (char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !letter) {
      return false;
    }
  }
  return true;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto seq = base::decode_utf8_at(text, at);
    if (seq.length == 0) {
      return false;
    }
    at += seq.length;
  }
  return true;
}

// The number of UTF-16 units of a UTF-8 text.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) {
      units += (c >= 0xF0) ? 2 : 1;
    }
  }
  return units;
}

expected<void, NativeError> write_dword(std::string_view key, std::string_view name,
                                        std::uint32_t value, std::string_view phase) {
  auto store = platform::MachineRegistry::for_writing();
  if (!store) {
    return make_unexpected(registry_error(phase, kErrorAccessDenied));
  }
  if (!store->set(key, name, platform::RegistryValue::of_dword(value))) {
    return make_unexpected(registry_error(phase, kErrorAccessDenied));
  }
  return {};
}

expected<void, NativeError> remove_value(std::string_view key, std::string_view name,
                                         std::string_view phase) {
  auto store = platform::MachineRegistry::for_writing();
  if (!store || !store->remove(key, name)) {
    return make_unexpected(registry_error(phase, kErrorAccessDenied));
  }
  return {};
}

std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view name) {
  auto store = platform::MachineRegistry::for_reading();
  if (!store) {
    return std::nullopt;
  }
  return store->get_dword(key, name);
}

}  // namespace

expected<std::optional<std::string>, NativeError> read_registered_device_id() {
  auto store = platform::MachineRegistry::for_reading();
  if (!store) {
    return make_unexpected(registry_error("device_id_read", kErrorAccessDenied));
  }
  auto value = store->get(kHostKey, "DeviceId");
  if (!value) {
    return std::optional<std::string>();
  }
  if (value->type != platform::RegistryValue::Type::String) {
    return make_unexpected(registry_error("device_id_read", kErrorUnsupportedType));
  }
  std::string text = value->text;
  if (const auto nul = text.find('\0'); nul != std::string::npos) {
    text.resize(nul);
  }
  if (utf16_units(value->text) >= 128) {
    return make_unexpected(registry_error("device_id_read", kErrorMoreData));
  }
  if (text.empty() || !valid_utf8(text)) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(text));
}

std::optional<std::string> registered_device_id() {
  auto id = read_registered_device_id();
  return id ? *id : std::nullopt;
}

expected<void, NativeError> write_device_id_value(std::string_view device_id) {
  auto store = platform::MachineRegistry::for_writing();
  if (!store || !store->set(kHostKey, "DeviceId",
                            platform::RegistryValue::of_string(std::string(device_id)))) {
    return make_unexpected(registry_error("device_id_write", kErrorAccessDenied));
  }
  return {};
}

expected<std::uint32_t, NativeError> read_host_failures() {
  auto store = platform::MachineRegistry::for_reading();
  if (!store) {
    return make_unexpected(registry_error("host_failures_read", kErrorAccessDenied));
  }
  auto value = store->get(kHostKey, "HostFailures");
  if (!value) {
    return make_unexpected(registry_error("host_failures_read", kErrorFileNotFound));
  }
  if (value->type != platform::RegistryValue::Type::Dword) {
    return make_unexpected(registry_error("host_failures_read", kErrorUnsupportedType));
  }
  return value->dword;
}

expected<void, NativeError> write_host_failures(std::uint32_t failures) {
  return write_dword(kHostKey, "HostFailures", failures, "host_failures_write");
}

expected<void, NativeError> request_host_update() {
  return write_dword(kHostKey, "UpdateWanted", 1, "update_wanted_write");
}

bool take_update_wanted() {
  if (!read_dword(kHostKey, "UpdateWanted")) {
    return false;
  }
  (void)remove_value(kHostKey, "UpdateWanted", "update_wanted_delete");
  return true;
}

std::vector<std::string> read_previous_hashes() {
  std::vector<std::string> out;
  auto store = platform::MachineRegistry::for_reading();
  if (!store) {
    return out;
  }
  auto text = store->get_string(kHostKey, "PreviousSha256");
  if (!text || utf16_units(*text) >= 512) {
    return out;
  }
  std::string_view rest(*text);
  if (const auto nul = rest.find('\0'); nul != std::string_view::npos) {
    rest = rest.substr(0, nul);
  }
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (hex64(piece)) {
      out.emplace_back(piece);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  return out;
}

bool write_previous_hashes(const std::vector<std::string>& hashes) {
  if (hashes.empty()) {
    return remove_value(kHostKey, "PreviousSha256", "previous_hashes_delete").has_value();
  }
  std::string joined;
  for (const auto& h : hashes) {
    if (!hex64(h)) {
      return false;
    }
    if (!joined.empty()) {
      joined += ',';
    }
    joined += h;
  }
  auto store = platform::MachineRegistry::for_writing();
  return store && store->set(kHostKey, "PreviousSha256", platform::RegistryValue::of_string(joined))
                      .has_value();
}

expected<void, NativeError> disable_secure_desktop_prompt() {
  if (!read_dword(kHostKey, "SavedPromptOnSecureDesktop")) {
    const std::uint32_t current = read_dword(kPolicyKey, "PromptOnSecureDesktop").value_or(1);
    if (auto saved =
            write_dword(kHostKey, "SavedPromptOnSecureDesktop", current, "prompt_policy_save");
        !saved) {
      return saved;
    }
  }
  return write_dword(kPolicyKey, "PromptOnSecureDesktop", 0, "prompt_policy_write");
}

expected<void, NativeError> restore_secure_desktop_prompt() {
  auto saved = read_dword(kHostKey, "SavedPromptOnSecureDesktop");
  if (!saved) {
    return {};
  }
  if (auto put = write_dword(kPolicyKey, "PromptOnSecureDesktop", *saved, "prompt_policy_write");
      !put) {
    return put;
  }
  return remove_value(kHostKey, "SavedPromptOnSecureDesktop", "prompt_policy_delete");
}

std::filesystem::path installed_host_path() {
  return platform::system_path(kInstalledHostPath).value_or(std::filesystem::path());
}

std::string host_event_line(std::uint64_t unix_seconds, std::uint32_t pid, std::uint32_t session,
                            std::string_view message) {
  std::string line = std::to_string(unix_seconds) + " pid=" + std::to_string(pid) +
                     " session=" + std::to_string(session) +
                     (session == 0 ? " service " : " host ");
  line += message;
  line += '\n';
  return line;
}

void log_host_event(std::string_view message) {
  if (!is_local_system()) {
    return;
  }
  const auto exe = installed_host_path();
  if (exe.empty()) {
    return;
  }
  const auto folder = exe.parent_path();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return;
  }
  const auto log = folder / kHostEventLogName;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  struct stat lst {};
  if (::lstat(log.c_str(), &lst) == 0 &&
      static_cast<std::uint64_t>(lst.st_size) > kHostEventLogLimit) {
    flags |= O_TRUNC;
  } else {
    flags |= O_APPEND;
  }
  platform::UniqueFd fd(::open(log.c_str(), flags, 0644));
  if (!fd) {
    return;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = now.count() < 0
                        ? 0
                        : static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const std::string line =
      host_event_line(secs, static_cast<std::uint32_t>(::getpid()), current_session_id(), message);
  [[maybe_unused]] const ssize_t w = ::write(fd.get(), line.data(), line.size());
}

bool is_local_system() {
  return platform::is_local_system_account();
}

std::optional<std::uint32_t> active_console_session() {
  auto seat = platform::read_seat_record();
  if (!seat) {
    return std::nullopt;
  }
  return seat->session;
}

std::uint32_t current_session_id() {
  return platform::own_session_id();
}

}  // namespace ostrel::windows_native
