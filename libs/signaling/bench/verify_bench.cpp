// Cost of checking an offer envelope and a lease token (each one Ed25519
// verification plus the readers), next to a bare Ed25519 verification, and
// of refusing a forged envelope (which must stop at the signature).
#include <benchmark/benchmark.h>

#include "../fuzz/fuzz_inputs.hpp"
#include "ostrel/base/base64.hpp"
#include "ostrel/signaling/description_signing.hpp"
#include "ostrel/signaling/envelope.hpp"
#include "ostrel/signaling/jws.hpp"
#include "ostrel/signaling/lease.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::signaling;

// Every seed byte is b, so key(1) is the private half of the controller_key in fuzz::context() and
// key(4) matches fuzz::lease_trust(); with another byte the signatures would not verify.
base::Ed25519PrivateKey key(std::uint8_t b) {
  std::uint8_t seed[32];
  for (auto& x : seed)
    x = b;
  return *base::Ed25519PrivateKey::from_seed(seed);
}

std::string fingerprint() {
  std::string f;
  // Only the first pair goes without a colon: 32 pairs and 31 colons make 95 characters.
  for (int i = 0; i < 32; ++i)
    f += (i ? ":" : "") + std::string("A9");
  return f;
}

const std::string& offer() {
  // Signed on the first call and kept, so later calls return the same text. The padding keeps the
  // SDP near 1.5 KB, below kMaxSdpBytes.
  static const std::string o = *sign_offer_description(
      ControllerKey(key(1)), fuzz::context(),
      {"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=application 9 x\r\n" +
           std::string(1'500, 'a') + "\r\n",
       fingerprint()},
      fuzz::kOrigin, fuzz::kNow);
  return o;
}

void BM_VerifyOffer(benchmark::State& state) {
  for (auto _ : state) {
    auto r = verify_signal_envelope(offer(), fuzz::context(), Role::Controller, "", fuzz::kOrigin,
                                    fuzz::kNow);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_VerifyOffer);

void BM_RefuseForgedOffer(benchmark::State& state) {
  std::string forged = offer();
  // The 64 signature bytes take 86 base64url characters, and the last one carries only two bits of
  // data. The third from the end is fully used, so swapping it still decodes to 64 bytes but
  // changes one of them, and the refusal comes from the signature check, not from decoding.
  forged[forged.size() - 3] = forged[forged.size() - 3] == 'A' ? 'B' : 'A';
  for (auto _ : state) {
    auto r = verify_signal_envelope(forged, fuzz::context(), Role::Controller, "", fuzz::kOrigin,
                                    fuzz::kNow);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RefuseForgedOffer);

void BM_VerifyLease(benchmark::State& state) {
  const auto k = key(4);
  // The times sit on the limits: iat and nbf equal kNow, and exp is 15 seconds later, the full
  // kMaxLeaseLifetime.
  const std::string claims =
      R"({"iss":"https://support.example/","aud":"ostrel-agent","iat":1900000000,)"
      R"("nbf":1900000000,"exp":1900000015,"organization_id":"org-1","session_id":"s-1",)"
      R"("controller_id":"c-1","device_id":"dev-1","session_version":2,)"
      R"("capabilities":["view_screen","control_input"],"request_nonce":")" +
      fuzz::kLeaseNonce + "\"}";
  const std::string token = *produce_token(kTypLease, fuzz::lease_trust().key_id, claims,
                                           [&](std::string_view in) { return k.sign(in); });
  for (auto _ : state) {
    auto r = parse_lease_token(token, fuzz::lease_trust(), fuzz::kLeaseNonce, fuzz::kNow);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_VerifyLease);

void BM_Ed25519Verify(benchmark::State& state) {
  const auto k = key(1);
  // Covers the whole envelope, 87 characters more than the signing input inside it, so the message
  // lengths stay comparable.
  const auto sig = k.sign(offer());
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::ed25519_verify(k.public_key(), offer(), sig));
  }
}
BENCHMARK(BM_Ed25519Verify);

}  // namespace
