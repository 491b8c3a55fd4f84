// The operator's PEM trust bundle (OSTREL_TURN_CA_FILE): whatever the file
// holds gives TLS settings or a failure code, within the limits.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/ice/tls_trust.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = ostrel::ice::load_pem_roots(std::span<const std::uint8_t>(data, size));
  if (config) {
    const std::size_t roots = ostrel::ice::trusted_root_count(**config);
    if (roots == 0 || roots > ostrel::ice::kMaxTrustCertificates) {
      __builtin_trap();
    }
  } else if (config.error() != ostrel::ice::IceCode::Tls &&
             config.error() != ostrel::ice::IceCode::Resources) {
    __builtin_trap();
  }
  return 0;
}
