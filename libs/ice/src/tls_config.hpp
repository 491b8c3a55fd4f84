#pragma once

// The shared TLS client settings: one OpenSSL client context with its root
// store, read-only once built, shared by every relay that connects with it.

#include <openssl/ssl.h>

#include "ostrel/base/expected.hpp"
#include "ostrel/ice/ice_code.hpp"
#include "ostrel/ice/tls_trust.hpp"

namespace ostrel::ice {

struct TlsClientConfig {
  explicit TlsClientConfig(SSL_CTX* c) : ctx(c) {}
  ~TlsClientConfig() { SSL_CTX_free(ctx); }
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  SSL_CTX* ctx;
};

// Builds the settings around a root store (taking it over, also on failure).
// An empty store, or a context that cannot be made, gives Tls.
expected<TlsConfigPtr, IceCode> build_turn_tls_config(X509_STORE* store);

}  // namespace ostrel::ice
