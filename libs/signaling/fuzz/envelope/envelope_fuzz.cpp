// Checks arbitrary bytes as an offer and as an answer envelope against a
// fixed context, and reads them as a description payload and as SDP proof
// lines. A checked envelope must carry the digest of its own text, claims
// that match the context, and a proof (if any) that reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../fuzz_inputs.hpp"
#include "ostrel/signaling/devkey_proof.hpp"
#include "ostrel/signaling/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::signaling;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& ctx = fuzz::context();
  const std::string digest = ostrel::base::sha256_base64url("offer");
  for (const Role role : {Role::Controller, Role::Device}) {
    const std::string_view expected = role == Role::Device ? std::string_view(digest) : "";
    auto checked = verify_signal_envelope(text, ctx, role, expected, fuzz::kOrigin, fuzz::kNow);
    if (!checked)
      continue;
    if (size > 16'384 || checked->digest != ostrel::base::sha256_base64url(text))
      std::abort();
    if (!checked->description.matches_context(ctx, role, expected, fuzz::kOrigin, fuzz::kNow))
      std::abort();
    auto proof = verify_devkey_proof(*checked);
    if (proof && *proof) {
      auto again = devkey_proof_attribute(checked->description.sdp);
      if (!again || !*again || **again != **proof)
        std::abort();
    }
  }
  if (auto d = read_signed_description(text)) {
    auto written = write_signed_description_payload(*d);
    if (written) {
      auto back = read_signed_description(*written);
      if (!back || !(*back == *d))
        std::abort();
    }
  }
  (void)devkey_proof_attribute(text);
  return 0;
}
