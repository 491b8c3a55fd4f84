#include "ostrel/platform/machine_registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ostrel/platform/system_root.hpp"

namespace ostrel::platform {

namespace {

bool root_only(const char* path, bool must_exist, bool folder) {
  struct stat st {};
  if (::lstat(path, &st) != 0) {
    return !must_exist && errno == ENOENT;
  }
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return false;
  }
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool store_checks(const std::filesystem::path& file) {
  auto lock = file;
  lock += ".lock";
  return root_only(file.parent_path().c_str(), true, true) &&
         root_only(file.c_str(), false, false) && root_only(lock.c_str(), false, false);
}

}  // namespace

std::optional<MachineRegistry> MachineRegistry::for_reading() {
  auto file = system_path(kMachineRegistryPath);
  if (!file) {
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(file->parent_path().c_str(), &st) != 0 && errno == ENOENT) {
    return MachineRegistry(RegistryStore(*file));
  }
  if (!store_checks(*file)) {
    return std::nullopt;
  }
  return MachineRegistry(RegistryStore(*file));
}

std::optional<MachineRegistry> MachineRegistry::for_writing() {
  if (::geteuid() != 0) {
    return std::nullopt;
  }
  auto file = system_path(kMachineRegistryPath);
  if (!file || !ensure_root_folder(file->parent_path()) || !store_checks(*file)) {
    return std::nullopt;
  }
  return MachineRegistry(RegistryStore(*file));
}

std::optional<RegistryValue> MachineRegistry::get(std::string_view key,
                                                  std::string_view name) const {
  return store_.get(key, name);
}

std::optional<std::uint32_t> MachineRegistry::get_dword(std::string_view key,
                                                        std::string_view name) const {
  return store_.get_dword(key, name);
}

std::optional<std::string> MachineRegistry::get_string(std::string_view key,
                                                       std::string_view name) const {
  return store_.get_string(key, name);
}

expected<void, RegistryError> MachineRegistry::set(std::string_view key, std::string_view name,
                                                   const RegistryValue& value) {
  auto r = store_.set(key, name, value);
  if (r) {
    (void)::chmod(store_.file().c_str(), 0644);
  }
  return r;
}

expected<void, RegistryError> MachineRegistry::remove(std::string_view key, std::string_view name) {
  auto r = store_.remove(key, name);
  if (r) {
    (void)::chmod(store_.file().c_str(), 0644);
  }
  return r;
}

expected<void, RegistryError> MachineRegistry::remove_key(std::string_view key) {
  auto r = store_.remove_key(key);
  if (r) {
    (void)::chmod(store_.file().c_str(), 0644);
  }
  return r;
}

}  // namespace ostrel::platform
