#include "ostrel/windows-native/safe_mode.hpp"

#include <mutex>
#include <utility>

#include "ostrel/base/ascii.hpp"
#include "ostrel/platform/machine_registry.hpp"
#include "ostrel/platform/system_root.hpp"
#include "ostrel/windows-native/host_registry.hpp"

namespace ostrel::windows_native {

namespace {

using platform::MachineRegistry;
using platform::RegistryValue;

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::string_view kSafeBootElement = "safeboot";
constexpr std::string_view kDone = "The operation completed successfully.\r\n";

NativeError registry_error(std::string_view phase) {
  return NativeError::api(phase, platform::hresult_from_error(kErrorAccessDenied));
}

NativeError bcdedit_exit(std::int32_t code) {
  return NativeError::api("bcdedit", code);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The whitespace-separated words of one line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) {
      ++at;
    }
    const std::size_t start = at;
    while (at < line.size() && !is_space(line[at])) {
      ++at;
    }
    if (at > start) {
      words.push_back(line.substr(start, at - start));
    }
  }
  return words;
}

// The boot entry's stand-in: the "safeboot" element of BCD\{current} in the
// machine registry. Like bcdedit, it needs an administrator (root) to change
// the entry and answers exit code 1 for what it cannot do.
expected<std::string, NativeError> boot_entry_bcdedit(std::span<const std::string> args) {
  if (!platform::system_root()) {
    return make_unexpected(NativeError::unit(NativeError::Kind::System));
  }
  const bool current = args.size() >= 2 && args[1] == "{current}";
  if (current && args.size() == 4 && base::ascii_iequal(args[0], "/set") &&
      base::ascii_iequal(args[2], kSafeBootElement)) {
    std::string value;
    if (base::ascii_iequal(args[3], "network")) {
      value = "Network";
    } else if (base::ascii_iequal(args[3], "minimal")) {
      value = "Minimal";
    } else if (base::ascii_iequal(args[3], "alternateshell")) {
      value = "AlternateShell";
    } else {
      return make_unexpected(bcdedit_exit(1));
    }
    auto store = MachineRegistry::for_writing();
    if (!store || !store->set(kBootEntryKey, kSafeBootElement, RegistryValue::of_string(value))) {
      return make_unexpected(bcdedit_exit(1));
    }
    return std::string(kDone);
  }
  if (current && args.size() == 3 && base::ascii_iequal(args[0], "/deletevalue") &&
      base::ascii_iequal(args[2], kSafeBootElement)) {
    auto store = MachineRegistry::for_writing();
    if (!store || !store->get(kBootEntryKey, kSafeBootElement) ||
        !store->remove(kBootEntryKey, kSafeBootElement)) {
      return make_unexpected(bcdedit_exit(1));
    }
    return std::string(kDone);
  }
  if (current && args.size() == 2 && base::ascii_iequal(args[0], "/enum")) {
    auto store = MachineRegistry::for_reading();
    if (!store) {
      return make_unexpected(bcdedit_exit(1));
    }
    std::string out =
        "\r\nWindows Boot Loader\r\n-------------------\r\n"
        "identifier              {current}\r\n";
    if (auto value = store->get_string(kBootEntryKey, kSafeBootElement); value) {
      out += "safeboot                " + *value + "\r\n";
    }
    return out;
  }
  return make_unexpected(bcdedit_exit(1));
}

struct RunnerSlot {
  std::mutex mutex;
  BcdeditRunner runner = boot_entry_bcdedit;
};

RunnerSlot& runner_slot() {
  static RunnerSlot slot;
  return slot;
}

expected<std::string, NativeError> run_list(std::initializer_list<std::string> list) {
  const std::vector<std::string> args(list);
  return run_bcdedit(args);
}

expected<std::string, NativeError> turn_on() {
  return run_list({"/set", "{current}", "safeboot", "network"});
}

// Removes the SafeBoot\Network registration: success also when it is not
// there; otherwise the Windows error number of the failed deletion.
expected<void, std::uint32_t> delete_service_key() {
  auto store = MachineRegistry::for_writing();
  if (!store) {
    auto reader = MachineRegistry::for_reading();
    if (reader && !reader->get(kSafeBootServiceKey, "")) {
      return {};  // not found
    }
    return make_unexpected(kErrorAccessDenied);
  }
  if (!store->remove(kSafeBootServiceKey, "")) {
    return make_unexpected(kErrorAccessDenied);
  }
  return {};
}

expected<void, NativeError> write_pending(std::uint32_t value, std::string_view phase) {
  auto store = MachineRegistry::for_writing();
  if (!store || !store->set(kHostKey, kSafeBootPendingValue, RegistryValue::of_dword(value))) {
    return make_unexpected(registry_error(phase));
  }
  return {};
}

void delete_pending() {
  if (auto store = MachineRegistry::for_writing(); store) {
    (void)store->remove(kHostKey, kSafeBootPendingValue);
  }
}

}  // namespace

expected<std::string, NativeError> run_bcdedit(std::span<const std::string> arguments) {
  BcdeditRunner runner;
  {
    std::lock_guard lock(runner_slot().mutex);
    runner = runner_slot().runner;
  }
  return runner ? runner(arguments) : boot_entry_bcdedit(arguments);
}

BcdeditRunner replace_bcdedit_runner(BcdeditRunner runner) {
  std::lock_guard lock(runner_slot().mutex);
  auto previous = std::exchange(runner_slot().runner, std::move(runner));
  if (!runner_slot().runner) {
    runner_slot().runner = boot_entry_bcdedit;
  }
  return previous;
}

bool bcd_has_safeboot_line(std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const auto words = words_of(text.substr(at, end - at));
    if (words.size() >= 2 && base::ascii_iequal(words[0], kSafeBootElement)) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

std::optional<bool> bcd_safeboot_set() {
  auto out = run_list({"/enum", "{current}"});
  if (!out) {
    return std::nullopt;
  }
  return bcd_has_safeboot_line(*out);
}

expected<void, NativeError> set_safeboot_network(bool on) {
  if (on) {
    auto r = turn_on();
    if (!r) {
      return make_unexpected(r.error());
    }
    return {};
  }
  auto off = run_list({"/deletevalue", "{current}", "safeboot"});
  if (off) {
    return {};
  }
  auto read = run_list({"/enum", "{current}"});
  if (read && !bcd_has_safeboot_line(*read)) {
    return {};  // already gone
  }
  return make_unexpected(off.error());
}

bool in_safe_mode_now() {
  auto store = MachineRegistry::for_reading();
  return store && store->get_dword(kSafeBootOptionKey, "OptionValue").has_value();
}

expected<void, NativeError> register_safe_boot_service(bool register_service) {
  if (register_service) {
    auto store = MachineRegistry::for_writing();
    if (!store || !store->set(kSafeBootServiceKey, "", RegistryValue::of_string("Service"))) {
      return make_unexpected(registry_error("safe_register"));
    }
    return {};
  }
  if (auto r = delete_service_key(); !r) {
    return make_unexpected(
        NativeError::api("safe_unregister", static_cast<std::int32_t>(r.error())));
  }
  return {};
}

bool safe_mode_service_registered() {
  auto store = MachineRegistry::for_reading();
  return store && store->get_string(kSafeBootServiceKey, "").has_value();
}

std::optional<std::uint32_t> read_safe_boot_pending() {
  auto store = MachineRegistry::for_reading();
  if (!store) {
    return std::nullopt;
  }
  return store->get_dword(kHostKey, kSafeBootPendingValue);
}

expected<void, NativeError> clear_safe_mode_boot() {
  auto boot = set_safeboot_network(false);
  auto key = delete_service_key();
  delete_pending();
  if (!boot) {
    return make_unexpected(boot.error());
  }
  if (!key) {
    return make_unexpected(
        NativeError::api("safe_unregister", static_cast<std::int32_t>(key.error())));
  }
  return {};
}

expected<void, NativeError> prepare_power_mode(PowerMode mode) {
  switch (mode) {
    case PowerMode::restart:
      return {};
    case PowerMode::normal:
      return clear_safe_mode_boot();
    case PowerMode::safe_mode:
      break;
  }
  if (auto r = register_safe_boot_service(true); !r) {
    return r;
  }
  if (auto r = write_pending(1, "power_marker"); !r) {
    return r;  // the registration stays until the next normal restart, settle or uninstall
  }
  if (auto r = turn_on(); !r) {
    (void)set_safeboot_network(false);
    (void)delete_service_key();
    delete_pending();
    return make_unexpected(r.error());
  }
  return {};
}

std::optional<std::string_view> settle_safe_mode() {
  const auto pending = read_safe_boot_pending();
  if (!pending) {
    return std::nullopt;
  }
  if (in_safe_mode_now()) {
    // The next boot is normal again; the registration stays so that the
    // service keeps running for the rest of this safe-mode session.
    const bool off = set_safeboot_network(false).has_value();
    const bool marked = write_pending(2, "power_marker").has_value();
    return off && marked ? kSafeModeEntered : kSafeModeSettleFailed;
  }
  const bool off = set_safeboot_network(false).has_value();
  const bool key = delete_service_key().has_value();
  delete_pending();
  if (!off || !key) {
    return kSafeModeSettleFailed;
  }
  return *pending == 2 ? kSafeModeLeft : kSafeModeSkipped;
}

}  // namespace ostrel::windows_native
