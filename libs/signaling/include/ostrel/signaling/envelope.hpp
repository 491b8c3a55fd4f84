#pragma once

// The signed signaling envelope: a compact token of typ "ostrel-signal+jws"
// whose payload is a Description, signed by the controller key (offers) or
// the device key (answers) that the signaling Context names. At most 16,384
// bytes, the header segment at most 512.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/crypto.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/signaling/description.hpp"

namespace ostrel::signaling {

inline constexpr std::size_t kMaxEnvelopeHeaderBytes = 512;

class VerifiedSignal;

// Checks in the fixed order: the context, the size limits, the three
// segments, the header (alg, typ, kid of the signer's key from the context),
// the signature, and only then the payload and its claims. Nothing of a
// refused envelope is handed on.
expected<VerifiedSignal, SignalError> verify_signal_envelope(std::string_view envelope,
                                                             const Context& context, Role signer,
                                                             std::string_view expected_offer_digest,
                                                             std::string_view expected_origin,
                                                             std::uint64_t now);

// A checked envelope: the context it was checked against, its claims and
// the digest of the envelope text as received (what an answer names as its
// offer_digest). Only verify_signal_envelope makes one, and nothing changes
// it afterwards (its members are read-only; copies are checked ones too), so
// holding one means the envelope was verified.
class VerifiedSignal {
 public:
  const Context context;
  const Description description;
  const std::string digest;

  VerifiedSignal(const VerifiedSignal&) = default;
  VerifiedSignal& operator=(const VerifiedSignal&) = delete;

 private:
  VerifiedSignal(Context c, Description d, std::string dg)
      : context(std::move(c)), description(std::move(d)), digest(std::move(dg)) {}
  friend expected<VerifiedSignal, SignalError> verify_signal_envelope(
      std::string_view, const Context&, Role, std::string_view, std::string_view, std::uint64_t);
};

// Writes the envelope of a description (its own role says who signs) with
// the signer's key pair, after matching the claims against the context, and
// checks the result with verify_signal_envelope before handing it out.
expected<std::string, SignalError> write_signed_description(const Description& description,
                                                            const Context& context,
                                                            std::string_view expected_origin,
                                                            std::uint64_t now,
                                                            const base::Ed25519PrivateKey& key);

}  // namespace ostrel::signaling
