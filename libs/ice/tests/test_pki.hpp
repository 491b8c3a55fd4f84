/*
 * Builds throwaway X.509 certificates in memory with OpenSSL and hands them out as PEM strings.
 * Constructing a TestCa creates a key and a self-signed root; issue() then makes a fresh key and a
 * leaf signed with that root's key, so a leaf verifies only against the TestCa that issued it.
 * Both follow the same order: new_cert for the bare certificate, then issuer name, public key,
 * extensions and, last, the signature.
 */
#pragma once

// Certificates made by the tests: a CA of their own and server certificates
// it signs, for chosen IP addresses and validity windows (expired, not yet
// valid, valid). Keys are ECDSA P-256. Everything is PEM text.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::ice::testing {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

inline Pkey make_key() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) {
    throw std::runtime_error("EC key");
  }
  return key;
}

inline std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The buffer still belongs to the BIO, so the text is copied out before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

inline std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key comes out as unencrypted PEM that loads without a prompt.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // For the self-signed root, issuer and cert are the same object. The "hash" value is computed
  // from the public key in cert, so that key must be set before the call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) {
    throw std::runtime_error("extension");
  }
  // X509_add_ext stores a copy at the end of the list, so this one still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

inline Cert new_cert(const std::string& cn, std::chrono::seconds not_before,
                     std::chrono::seconds not_after, long serial) {
  Cert cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Both times are offsets in seconds from now, and a negative one lies in the past: hours(-1)
  // becomes -3600, an hour ago.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(not_after.count()));
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

class TestCa {
 public:
  explicit TestCa(const std::string& name = "ostrel test CA", long serial = 1)
      : key_(make_key()),
        cert_(new_cert(name, std::chrono::hours(-24), std::chrono::hours(24 * 30), serial)) {
    X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
    X509_set_pubkey(cert_.get(), key_.get());
    add_extension(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
    // The signature covers all the fields above, so a change made after it would break
    // verification.
    X509_sign(cert_.get(), key_.get(), EVP_sha256());
  }

  std::string cert_pem() const { return pem_of(cert_.get()); }

  struct Issued {
    std::string cert_pem;
    std::string key_pem;
  };
  // A server certificate for the IP addresses, valid from now + not_before
  // to now + not_after.
  Issued issue(const std::vector<std::string>& ips,
               std::chrono::seconds not_before = std::chrono::hours(-1),
               std::chrono::seconds not_after = std::chrono::hours(24)) {
    Pkey key = make_key();
    // The increment comes first, so the leaves of one TestCa get serials 101, 102 and so on.
    Cert cert = new_cert("ostrel test relay", not_before, not_after, ++serial_);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get()));
    X509_set_pubkey(cert.get(), key.get());
    std::string san;
    for (const auto& ip : ips) {
      san += (san.empty() ? "IP:" : ",IP:") + ip;
    }
    add_extension(cert.get(), cert_.get(), NID_subject_alt_name, san.c_str());
    add_extension(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
    X509_sign(cert.get(), key_.get(), EVP_sha256());
    return {pem_of(cert.get()), pem_of(key.get())};
  }

 private:
  Pkey key_;
  Cert cert_;
  long serial_ = 100;
};

}  // namespace ostrel::ice::testing
