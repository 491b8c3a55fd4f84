#pragma once

// The machine-wide registry values (the Windows program's HKEY_LOCAL_MACHINE):
// the file-backed store of registry_store.hpp at
// "var/lib/ostrel/registry.json" under the system root (system_root.hpp).
//
// Only root writes it: the folder is made root-owned with mode 0755 and the
// document is left readable by all (mode 0644), as any user may read those
// values on Windows. A store whose folder or document belongs to someone
// else, or that others may write, is not used at all (reads find nothing,
// writes fail), so no ordinary user can plant values that the privileged
// host then trusts.

#include <optional>
#include <string_view>

#include "ostrel/platform/registry_store.hpp"

namespace ostrel::platform {

inline constexpr std::string_view kMachineRegistryPath = "var/lib/ostrel/registry.json";

class MachineRegistry {
 public:
  // For reading: nothing without a usable root or when the checks above fail
  // (a store never written is fine: it reads as empty).
  static std::optional<MachineRegistry> for_reading();
  // For writing (root only): the folder is made when missing.
  static std::optional<MachineRegistry> for_writing();

  std::optional<std::uint32_t> get_dword(std::string_view key, std::string_view name) const;
  std::optional<std::string> get_string(std::string_view key, std::string_view name) const;
  std::optional<RegistryValue> get(std::string_view key, std::string_view name) const;
  expected<void, RegistryError> set(std::string_view key, std::string_view name,
                                    const RegistryValue& value);
  expected<void, RegistryError> remove(std::string_view key, std::string_view name);
  expected<void, RegistryError> remove_key(std::string_view key);

  const std::filesystem::path& file() const { return store_.file(); }

 private:
  explicit MachineRegistry(RegistryStore store) : store_(std::move(store)) {}
  RegistryStore store_;
};

}  // namespace ostrel::platform
