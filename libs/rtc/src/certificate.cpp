/*
 * Creates a self-signed P-256 certificate for DTLS and records its SHA-256 fingerprint.
 * Certificate::generate stores the key and the X509 object in the new Certificate as soon as each
 * exists, so the destructor releases them on every later error return.
 */
#include "ostrel/rtc/certificate.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>

namespace ostrel::rtc {

std::string_view display_text(CertificateError e) {
  switch (e) {
    case CertificateError::KeyGeneration:
      return "could not make the DTLS key";
    case CertificateError::Signing:
      return "could not sign the DTLS certificate";
    case CertificateError::Random:
      return "no random bytes for the DTLS certificate";
  }
  return "certificate error";
}

Certificate::~Certificate() {
  X509_free(static_cast<X509*>(x509_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

expected<std::shared_ptr<const Certificate>, CertificateError> Certificate::generate(
    base::WallTime now, base::Random& random) {
  std::uint8_t serial_bytes[8];
  if (!random.fill(serial_bytes)) {
    return make_unexpected(CertificateError::Random);
  }
  // With the top bit clear, the DER form of the serial needs no leading zero byte and fits in
  // eight bytes.
  serial_bytes[0] &= 0x7F;
  std::shared_ptr<Certificate> cert(new Certificate());
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) {
    return make_unexpected(CertificateError::KeyGeneration);
  }
  cert->key_ = key;
  X509* x = X509_new();
  if (!x) {
    return make_unexpected(CertificateError::Signing);
  }
  cert->x509_ = x;
  BIGNUM* bn = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  const std::int64_t t =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Version 2 means X.509 v3, as the field counts from zero. The validity starts a day early, so a
  // peer whose clock is up to a day behind still finds it valid.
  bool ok = bn && X509_set_version(x, 2) == 1 && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) &&
            ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(t - 86400)) &&
            ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(t + 30 * 86400)) &&
            X509_set_pubkey(x, key) == 1;
  // The serial was copied into the certificate, so bn is released here for success and failure
  // alike.
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(x);
  // The issuer is copied from the finished subject name, which makes the two equal. Signing comes
  // last because the signature covers all the fields above; X509_sign returns the signature size,
  // hence the test for more than 0.
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("ostrel"), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(x, name) == 1 && X509_sign(x, key, EVP_sha256()) > 0;
  if (!ok) {
    return make_unexpected(CertificateError::Signing);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  // The digest covers the whole encoded certificate, signature included, so it can only be taken
  // after signing.
  if (X509_digest(x, EVP_sha256(), md, &md_len) != 1) {
    return make_unexpected(CertificateError::Signing);
  }
  cert->fingerprint_.algorithm = "sha-256";
  cert->fingerprint_.value.assign(md, md + md_len);
  return std::shared_ptr<const Certificate>(std::move(cert));
}

}  // namespace ostrel::rtc
