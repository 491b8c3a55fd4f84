#pragma once

// A small file-backed stand-in for the Windows registry values the program
// reads and writes (for example the "Hevc" value under "HKCU\Software\ostrel").
//
// All values of a store live in one JSON document (by default
// $XDG_CONFIG_HOME/ostrel/registry.json, else ~/.config/ostrel/registry.json):
//
//   {"HKCU\\Software\\ostrel":{"Hevc":{"type":"dword","data":1}}}
//
// Value types are "dword" (unsigned 32-bit) and "sz" (text). Key paths and
// value names are matched without regard to ASCII letter case, as the
// registry does, and stored as first written. Every change is a
// read-modify-write under a lock file beside the document, written through a
// temporary file, flushed and renamed, so processes sharing the store see
// either the old or the new document. A damaged document reads as empty and
// is replaced by the next change.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/expected.hpp"

namespace ostrel::platform {

struct RegistryValue {
  enum class Type : std::uint8_t { Dword, String };
  Type type = Type::Dword;
  std::uint32_t dword = 0;
  std::string text;

  static RegistryValue of_dword(std::uint32_t v) { return RegistryValue{Type::Dword, v, {}}; }
  static RegistryValue of_string(std::string s) {
    return RegistryValue{Type::String, 0, std::move(s)};
  }
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

struct RegistryError {
  std::string text;
};

class RegistryStore {
 public:
  explicit RegistryStore(std::filesystem::path file) : file_(std::move(file)) {}
  // The current user's store (empty path when no configuration folder is known).
  static RegistryStore current_user();

  const std::filesystem::path& file() const { return file_; }

  // Nothing when the value (or the store) does not exist.
  std::optional<RegistryValue> get(std::string_view key, std::string_view name) const;
  std::optional<std::uint32_t> get_dword(std::string_view key, std::string_view name) const;
  std::optional<std::string> get_string(std::string_view key, std::string_view name) const;

  expected<void, RegistryError> set(std::string_view key, std::string_view name,
                                    const RegistryValue& value);
  // Removing a value that does not exist is no error.
  expected<void, RegistryError> remove(std::string_view key, std::string_view name);
  // Removes the key with all its values and subkeys; a missing key is no error.
  expected<void, RegistryError> remove_key(std::string_view key);

 private:
  std::filesystem::path file_;
};

}  // namespace ostrel::platform
