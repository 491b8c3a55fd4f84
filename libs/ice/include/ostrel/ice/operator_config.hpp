#pragma once

// What an operator configures for the peer transport: the network profile
// file (the scope every session's addresses must lie in) and the extra
// trust roots of TURN over TLS (OSTREL_TURN_CA_FILE). Both files are read
// with read_operator_config, which takes only a regular file, never a link.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/expected.hpp"
#include "ostrel/device_client/network_scope.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/tls_trust.hpp"

namespace ostrel::ice {

inline constexpr std::string_view kTurnCaVariable = "OSTREL_TURN_CA_FILE";

// The failure of read_operator_config.
struct OperatorConfigError {
  enum class Kind : std::uint8_t {
    Io,              // a system call failed (`code` holds errno)
    NotRegularFile,  // "operator configuration must be a regular file"
    InvalidHandle,   // "invalid operator configuration"
    TooLarge,        // "operator configuration exceeds size limit"
  };
  Kind kind = Kind::Io;
  int code = 0;

  // The fixed texts above; for Io the system's text and its number
  // ("No such file or directory (os error 2)").
  std::string text() const;
  // NotRegularFile, InvalidHandle, TooLarge, Io(2).
  std::string debug() const;
  friend bool operator==(const OperatorConfigError&, const OperatorConfigError&) = default;
};
std::ostream& operator<<(std::ostream& os, const OperatorConfigError& e);

// A network profile that does not parse or is not allowed.
struct PolicyError {
  static constexpr std::string_view kText = "invalid or disallowed network profile";
  std::string_view text() const { return kText; }
  std::string_view debug() const { return "PolicyError"; }
  friend bool operator==(const PolicyError&, const PolicyError&) = default;
};
std::ostream& operator<<(std::ostream& os, const PolicyError& e);

// The whole content of a regular file of at most `limit` bytes. The path
// itself must not be a link (its metadata is read without following it,
// and the file is opened with O_NOFOLLOW); the opened handle must be a
// regular file too.
expected<std::vector<std::uint8_t>, OperatorConfigError> read_operator_config(
    const std::filesystem::path& path, std::size_t limit);

// The network profile of a file of at most 8,192 bytes.
using ProfileError = std::variant<OperatorConfigError, PolicyError>;
expected<device_client::NetworkScope, ProfileError> load_network_profile_file(
    const std::filesystem::path& path);

// The TLS settings of TURN over TLS: the system's roots, or, when
// OSTREL_TURN_CA_FILE is set, the PEM bundle of that file (at most
// 131,072 bytes).
using TrustError = std::variant<IceCode, OperatorConfigError>;
expected<TlsConfigPtr, TrustError> load_turn_ca();

}  // namespace ostrel::ice
