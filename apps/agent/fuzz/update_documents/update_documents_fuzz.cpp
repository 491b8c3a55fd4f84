// Arbitrary bytes as what the self-update and the diagnostics report read
// from outside: the service's manifest (read strictly and checked against
// the build's key), a version, the failure marker's word and a peer address.
// A version that parses prints back as the same text; a manifest whose
// checks pass has a lower-case digest of 64 characters and a size in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diagnostics/checks.hpp"
#include "ostrel/build_settings.hpp"
#include "update/manifest.hpp"
#include "update/update_handover.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::agent;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto key = update_public_key_from_setting(ostrel::build::update_signing_public_key);
  if (auto m = read_manifest(text)) {
    if (verify_update_package(*m, key)) {
      if (m->sha256.size() != 64 || m->size < 1 || m->size > kMaxPackageSize) {
        std::abort();
      }
    }
    (void)update_user_text(UpdateError::other(m->version));
  }
  if (auto v = parse_update_version(text)) {
    const std::string back =
        std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
    if (back != text) {
      std::abort();
    }
  }
  const auto meaning = update_marker_meaning(text);
  if (meaning.outcome.empty() || meaning.notice.empty()) {
    std::abort();
  }
  if (auto peer = diagnostics::parse_test_peer(text)) {
    if (peer->port == 0) {
      std::abort();
    }
  }
  return 0;
}
