#pragma once

// The trust of TURN over TLS: the shared TLS client settings a relay socket
// connects with (TLS 1.3 and 1.2, the TLS library's default cipher suites
// and groups, no client certificate) and the two sources of its root
// certificates: the system's store, and a PEM bundle the operator names.

#include <cstddef>
#include <memory>
#include <span>

#include "ostrel/base/expected.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/turn_relay.hpp"

namespace ostrel::ice {

inline constexpr std::size_t kMaxTrustFileBytes = 131'072;
inline constexpr std::size_t kMaxTrustCertificates = 64;

using TlsConfigPtr = std::shared_ptr<const TlsClientConfig>;

// The system's trusted roots. With SSL_CERT_FILE and/or SSL_CERT_DIR set,
// exactly the certificates of that file and of the files in that folder;
// otherwise the TLS library's default bundle (its default folder when the
// bundle is missing). Tls when a named file cannot be read, a certificate
// cannot be decoded or added, or no certificate was found.
expected<TlsConfigPtr, IceCode> load_system_roots();

// The certificates of a PEM bundle: 1 to 131,072 bytes (else Resources), at
// most 64 sections (a 65th gives Resources); a section that is not a
// certificate, a certificate that cannot be decoded, or no certificate at
// all gives Tls.
expected<TlsConfigPtr, IceCode> load_pem_roots(std::span<const std::uint8_t> pem);

// How many root certificates the settings trust (for tests and diagnostics).
std::size_t trusted_root_count(const TlsClientConfig& config);

}  // namespace ostrel::ice
