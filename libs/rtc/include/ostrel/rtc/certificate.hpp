#pragma once

#include <memory>

#include "ostrel/base/clock.hpp"
#include "ostrel/base/expected.hpp"
#include "ostrel/base/random.hpp"
#include "ostrel/rtc/sdp.hpp"

namespace ostrel::rtc {

enum class CertificateError : std::uint8_t { KeyGeneration, Signing, Random };
std::string_view display_text(CertificateError e);

// A self-signed ECDSA P-256 certificate for DTLS with its SHA-256
// fingerprint. Shared read-only between stacks; thread-safe once made.
class Certificate {
 public:
  // Valid from one day before `now` for 30 days; the serial number is drawn from `random`.
  static expected<std::shared_ptr<const Certificate>, CertificateError> generate(
      base::WallTime now, base::Random& random);

  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  const Fingerprint& fingerprint() const { return fingerprint_; }
  // The OpenSSL objects (X509*, EVP_PKEY*), for the DTLS layer.
  void* x509() const { return x509_; }
  void* key() const { return key_; }

 private:
  Certificate() = default;
  void* x509_ = nullptr;
  void* key_ = nullptr;
  Fingerprint fingerprint_;
};

}  // namespace ostrel::rtc
